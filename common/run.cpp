/*
 * Keeps the process-wide state of one run: the pending error number, the bound console, the
 * cleanups to perform and the way to leave the process. A failed operation stores its number with
 * setIoError, and ioCheck later turns it into a runError at the caller's position. terminate and
 * runError both run exitTimeCleanUp before they hand the status to the installed ending.
 * bindConsole has to come before the first line is written, because boundConsole dereferences the
 * pointer as it stands.
 */
#include "run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "break_signals.h"
#include "display.h"
#include "write_all.h"

namespace support {
namespace {

std::uint16_t pendingError = 0;
Console* console = nullptr;
std::vector<ExitCleanup*> cleanups;

// Nothing is left to report a failure of the report to.
void writeToStandardOutput(std::string_view text) { writeAll(STDOUT_FILENO, text); }

RunEnding defaultEnding() {
  return {writeToStandardOutput, [](int status) { std::exit(status); }};
}

RunEnding ending = defaultEnding();

void exitTimeCleanUp() {
  // Newest first, so a file half written is undone before the console goes.
  std::vector<ExitCleanup*> pendingCleanups;
  // Emptying the shared list first lets a cleanup unregister itself without disturbing this loop,
  // and a second call finds nothing to repeat.
  pendingCleanups.swap(cleanups);
  for (auto it = pendingCleanups.rbegin(); it != pendingCleanups.rend(); ++it)
    (*it)->cleanUpAtExit();
  if (console != nullptr) console->shutDown();
  restoreBreakHandlers();
}

[[noreturn]] void endRun(int status) {
  ending.endProcess(status);
  std::abort();  // endProcess must not return
}

void writeConsole(std::string_view text, bool lineEnd) {
  checkBreak();
  std::string shown;
  shown.reserve(text.size() + 2);
  appendForDisplay(shown, text, boundConsole().showsUtf8());
  if (lineEnd) shown += "\r\n";
  // Only a failure is stored, so a successful write leaves an earlier pending error in place.
  if (std::uint16_t error = boundConsole().write(shown)) setIoError(error);
}

}  // namespace

std::uint16_t ioResult() {
  std::uint16_t result = pendingError;
  pendingError = 0;
  return result;
}

void setIoError(std::uint16_t number) { pendingError = number; }

void ioCheck(std::source_location where) {
  if (pendingError != 0) runError(ioResult(), where);
}

void bindConsole(Console& bound) { console = &bound; }

Console& boundConsole() { return *console; }

void writeLine(std::string_view text) { writeConsole(text, true); }

void writeBlankLine() { writeConsole({}, true); }

void checkBreak() {
  if (!breakPending()) return;
  if (console != nullptr) console->showBreak();
  terminate(255);
}

void terminate(int status) {
  exitTimeCleanUp();
  endRun(status);
}

void runError(std::uint16_t number, std::source_location where) {
  exitTimeCleanUp();
  char report[64];
  // The number takes at least three digits: 5 is reported as 005.
  std::snprintf(report, sizeof report, "Runtime error %03u at %s.\r\n", unsigned{number},
                errorLocation(where).c_str());
  ending.writeReport(report);
  endRun(number);
}

std::string errorLocation(const std::source_location& where) {
  // The segment is a hash of the file's own name, so it stays the same from
  // build to build whatever directory the source sits in.
  std::string_view file = where.file_name();
  if (std::size_t slash = file.find_last_of('/'); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  // FNV-1a over the bare file name; the upper 16 bits are then folded onto the lower, and a line
  // past 65535 wraps, so 65537 prints as 0001.
  std::uint32_t hash = 2166136261u;
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", unsigned((hash ^ (hash >> 16)) & 0xFFFF),
                unsigned(where.line() & 0xFFFF));
  return text;
}

void registerExitCleanup(ExitCleanup* cleanup) { cleanups.push_back(cleanup); }

void unregisterExitCleanup(ExitCleanup* cleanup) {
  cleanups.erase(std::remove(cleanups.begin(), cleanups.end(), cleanup), cleanups.end());
}

void setRunEnding(RunEnding replacement) { ending = std::move(replacement); }

void resetRunEnding() { ending = defaultEnding(); }

}  // namespace support
