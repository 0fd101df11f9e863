// common/run: one run of a tool: its command line, its pending error, its
// end and exit status, and what it tells a service manager.
//
// The life of one run: the pending error number, console lines, and the three
// ways a run ends (terminate, runError, a break).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>

#include "terminal/console.h"

namespace support {

// The pending error number: set by a failed operation, consumed by ioResult
// or ioCheck before the next one. It is the calling thread's own: each
// thread that does record I/O (RecordFile, FileReplacement) sets and
// consumes its own, and one thread never sees another's. Code that is not
// a run's own check of a record operation returns error numbers instead
// (as FileSystem's calls do) rather than setting the pending one.
std::uint16_t ioResult();
void setIoError(std::uint16_t number);
// The pending error number, left pending; inline, for the checks that stand
// after every record.
namespace detail {
extern thread_local std::uint16_t pendingError;
}
inline std::uint16_t pendingIoError() { return detail::pendingError; }
void ioCheck(std::source_location where = std::source_location::current());

// The run's console, bound once at start-up.
void bindConsole(Console& console);
Console& boundConsole();

// Console lines end in CR LF; a pending break is acted on first.
void writeLine(std::string_view text);
void writeBlankLine();
// A line already made safe to show on the bound console (display.h), for a
// line that joins host text of several kinds.
void writeShownLine(std::string shown);
// Ends the run when a break is pending: the console shows it, exit status 255.
void checkBreak();

// The lines a tool opens its run with, each checked as every line is: the
// banner (its name and version), the copyright line and a blank line, then
// `more` (a blank line where one is empty).
void writeOpening(std::string_view banner, std::string_view copyright,
                  std::initializer_list<std::string_view> more = {});

// A line for the standard error held until the console is given back at the
// end of the run, so it is not drawn into a screen in raw mode.
void reportProblemAtEnd(std::string message);

[[noreturn]] void terminate(int status);
[[noreturn]] void runError(std::uint16_t number,
                           std::source_location where = std::source_location::current());
// runError with the failure named first on the standard error (`problem`,
// without the tool's name).
[[noreturn]] void runErrorNamed(std::uint16_t number, std::string problem,
                                std::source_location where = std::source_location::current());

// A run's error within a RecoverableFailures scope: what it would have
// ended the run with, thrown instead.
struct RunFailure {
  std::uint16_t number = 0;
  std::string location;  // errorLocation of the check site
  std::string problem;   // what runErrorNamed would have said; "" when nothing
};
// While one is alive, runError and runErrorNamed on this thread throw a
// RunFailure, untold, and nothing is cleaned up: the one that catches it
// has destructors close what was open. For a long-lived service whose one
// piece of work must not end it; a run's own checks stay as they are.
class RecoverableFailures {
 public:
  RecoverableFailures();
  ~RecoverableFailures();
  RecoverableFailures(const RecoverableFailures&) = delete;
  RecoverableFailures& operator=(const RecoverableFailures&) = delete;
};

// "SSSS:OOOO": a number for the source file and the line of a check site.
std::string errorLocation(const std::source_location& where);
std::string errorLocation(std::string_view file, std::uint32_t line);

// Something to undo when a run ends early (a half-written file, for one).
class ExitCleanup {
 public:
  virtual void cleanUpAtExit() = 0;

 protected:
  ~ExitCleanup() = default;
};
void registerExitCleanup(ExitCleanup* cleanup);
void unregisterExitCleanup(ExitCleanup* cleanup);

// How a run leaves the process; tests replace both to stay in-process.
struct RunEnding {
  std::function<void(std::string_view)> writeReport;  // the run-time error report
  std::function<void(int)> endProcess;                // must not return
};
void setRunEnding(RunEnding ending);
void resetRunEnding();

}  // namespace support
