// The fault sweep on the real binaries, for the calls the file-system seam
// cannot reach (the terminal, the C library's locale and zone files, the
// standard streams): strace lists a run's system calls, then injects an
// error or a signal into each occurrence in turn.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "record_progress.h"

namespace testing_support {

// strace's path, or "" when it is not installed.
std::string stracePath();
// Why the sweep cannot run here, or "": strace is missing or may not trace,
// or the programs are built with a sanitizer, whose run-time's own calls
// would swamp it.
std::string reasonNotToSweep();

// The sweep is split into this many tests, which ctest runs side by side;
// shard k takes every k-th injection.
inline constexpr int kSweepShards = 4;

// One system call of a traced run.
struct TracedCall {
  std::string name;
  int occurrence = 0;     // 1 for the first call of that name, as strace counts
  bool inMain = false;    // made after the program's own start-up began
  std::string line;       // the log line, for messages
};

// The calls in a log written by "strace -f -qq -o LOG", in order. The exec
// itself and the process's end are left out: failing them tests nothing of
// ours. A call counts as inMain from the first one matching `mainMarker`
// (a prefix of the log line, as "fcntl(0, F_GETFD)") on.
std::vector<TracedCall> readTrace(const std::filesystem::path& log, const std::string& mainMarker);

// What is injected into one call.
struct Injection {
  TracedCall call;
  std::string errorName;  // "EIO", "ENOSPC", "EINTR", or "" for the signal
  std::string option() const;  // "inject=read:error=EIO:when=3"
  std::string describe() const;
};

// The injections of the sweep: EIO into every call but futex, ENOSPC into the write
// calls, EINTR into the calls the tools retry (only those of the program's
// own start-up and run), and SIGTERM at every call.
std::vector<Injection> injectionsFor(const std::vector<TracedCall>& calls);

// "" when a run that ended with `status`, leaving the records as `progress`
// says, is one the injection allows; otherwise what is wrong. Only a
// complete run may end with 0; a run that stops ends with the error's number
// (EIO 154, ENOSPC 101) or as a break (255, or killed by SIGTERM before or
// after the work on the files, where no break handling is in place); EINTR
// must be retried, so the run completes.
// A failure before the program's own start-up may stop the start, and so may
// a refusal at start-up; neither may write. When the C library's memory or
// thread calls fail it may crash; the files must still be whole.
struct ToolRules {
  int refusal = 0;        // the status of the tool's refusal at start-up
  int missedOnError = 0;  // records an unreported error may cost (a lookup)
};
std::string judgeOutcome(const Injection& injection, int status, const Progress& progress,
                         const ToolRules& rules);

// "strace -f -qq -o /dev/null -e <option> <program>...": the command line
// for one run.
std::vector<std::string> tracedCommand(const std::vector<std::string>& program,
                                       const std::string& option,
                                       const std::string& log = "/dev/null");

// Figures for the test log.
struct StraceFigures {
  int calls = 0;
  int errorRuns = 0;
  int interruptRuns = 0;
  int signalRuns = 0;
  std::map<int, int> statuses;  // how many runs ended with each status
  std::vector<std::string> violations;
  void count(const Injection& injection, int status);
  // Whether the injections took effect at all: some runs stopped with an
  // I/O error and some by the signal.
  bool injectionsWorked() const { return statuses.count(154) != 0 && statuses.count(255) != 0; }
  void print(const std::string& what, double seconds) const;
};

}  // namespace testing_support
