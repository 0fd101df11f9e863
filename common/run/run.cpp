#include "run/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "system/break_signals.h"
#include "text/display.h"
#include "system/dos_errors.h"
#include "system/process.h"

namespace support {

thread_local std::uint16_t detail::pendingError = 0;

namespace {
Console* console = nullptr;
std::vector<ExitCleanup*> cleanups;
std::vector<std::string> problemsAtEnd;
// Counts nested scopes, so an inner one ending does not switch off an outer one; kept per thread,
// so a scope on one thread leaves errors on the others fatal.
thread_local int recoverableDepth = 0;

void writeReportToStandardOutput(std::string_view text) {
  if (int error = writeStandardOutput(text)) reportOutputFailure(error);
}

// Output that could not be delivered is a failure, down to the last close.
[[noreturn]] void exitProcess(int status) {
  // A failure may show only at the close, so a status of 0 becomes the error's number here, while
  // a status that already tells of a failure is kept.
  if (int error = closeStandardOutput()) {
    reportOutputFailure(error);
    if (status == 0) status = dosErrorFromSystem(error);
  }
  std::exit(status);
}

RunEnding defaultEnding() { return {writeReportToStandardOutput, exitProcess}; }

RunEnding ending = defaultEnding();

// Returns 0, or the error number of a console that could not be flushed or
// given back.
std::uint16_t exitTimeCleanUp() {
  // Newest first, so a file half written is undone before the console goes.
  std::vector<ExitCleanup*> pendingCleanups;
  // Taken out first: a cleanup that unregisters itself then edits the emptied list, not the one
  // being walked.
  pendingCleanups.swap(cleanups);
  for (auto it = pendingCleanups.rbegin(); it != pendingCleanups.rend(); ++it)
    (*it)->cleanUpAtExit();
  std::uint16_t error = console != nullptr ? console->shutDown() : std::uint16_t{kNoError};
  restoreBreakHandlers();
  for (const std::string& problem : problemsAtEnd) reportProblem(problem);
  problemsAtEnd.clear();
  return error;
}

[[noreturn]] void endRun(int status) {
  ending.endProcess(status);
  std::abort();  // endProcess must not return
}

void writeShown(std::string shown, bool lineEnd) {
  // A pending break ends the run here, before the line is written.
  checkBreak();
  if (lineEnd) shown += "\r\n";
  if (std::uint16_t error = boundConsole().write(shown)) setIoError(error);
}

}  // namespace

std::uint16_t ioResult() {
  std::uint16_t result = detail::pendingError;
  detail::pendingError = 0;
  return result;
}

void setIoError(std::uint16_t number) { detail::pendingError = number; }

void ioCheck(std::source_location where) {
  if (detail::pendingError != 0) runError(ioResult(), where);
}

void bindConsole(Console& bound) { console = &bound; }

Console& boundConsole() { return *console; }

void writeLine(std::string_view text) {
  std::string shown;
  shown.reserve(text.size() + 2);
  appendForDisplay(shown, text, boundConsole().showsUtf8(), boundConsole().drawsLineControls());
  writeShown(std::move(shown), true);
}

void writeShownLine(std::string shown) { writeShown(std::move(shown), true); }

void writeBlankLine() { writeShown({}, true); }

void checkBreak() {
  if (!breakPending()) return;
  if (console != nullptr) console->showBreak();
  terminate(255);
}

void writeOpening(std::string_view banner, std::string_view copyright,
                  std::initializer_list<std::string_view> more) {
  for (std::string_view line : {banner, copyright, std::string_view()}) {
    writeLine(line);
    ioCheck();
  }
  for (std::string_view line : more) {
    writeLine(line);
    ioCheck();
  }
}

void reportProblemAtEnd(std::string message) { problemsAtEnd.push_back(std::move(message)); }

void terminate(int status) {
  std::uint16_t error = exitTimeCleanUp();
  if (status > 0 && status <= 0xFFFF) status = reportedNumber(static_cast<std::uint16_t>(status));
  endRun(status == 0 ? error : status);
}

void runError(std::uint16_t number, std::source_location where) {
  if (recoverableDepth > 0) throw RunFailure{number, errorLocation(where), {}};
  exitTimeCleanUp();
  number = reportedNumber(number);
  char report[64];
  std::snprintf(report, sizeof report, "Runtime error %03u at %s.\r\n", unsigned{number},
                errorLocation(where).c_str());
  ending.writeReport(report);
  endRun(number);
}

void runErrorNamed(std::uint16_t number, std::string problem, std::source_location where) {
  if (recoverableDepth > 0) throw RunFailure{number, errorLocation(where), std::move(problem)};
  reportProblem(problem);
  // No scope is open on this thread past the test above, so this call ends the run rather than
  // throwing.
  runError(number, where);
}

RecoverableFailures::RecoverableFailures() { ++recoverableDepth; }

RecoverableFailures::~RecoverableFailures() { --recoverableDepth; }

std::string errorLocation(const std::source_location& where) {
  return errorLocation(where.file_name(), where.line());
}

std::string errorLocation(std::string_view file, std::uint32_t line) {
  // The segment is a hash of the file's own name, so it stays the same from
  // build to build whatever directory the source sits in.
  if (std::size_t slash = file.find_last_of("/\\"); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  // FNV-1a, its two halves folded together to fit four hex digits.
  std::uint32_t hash = 2166136261u;
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", unsigned((hash ^ (hash >> 16)) & 0xFFFF),
                unsigned(line & 0xFFFF));
  return text;
}

void registerExitCleanup(ExitCleanup* cleanup) { cleanups.push_back(cleanup); }

void unregisterExitCleanup(ExitCleanup* cleanup) {
  cleanups.erase(std::remove(cleanups.begin(), cleanups.end(), cleanup), cleanups.end());
}

void setRunEnding(RunEnding replacement) { ending = std::move(replacement); }

void resetRunEnding() { ending = defaultEnding(); }

}  // namespace support
