// The fault sweep through the file-system seam: a run is made once to count
// its file-system calls, then again for every call with that call failed by
// each error that matters, made short (writes), or a break requested just
// before it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "record_progress.h"
#include "test_file_system.h"

namespace testing_support {

struct SeamFault {
  int call = -1;               // overall call index; -1: no fault
  std::uint16_t error = 0;     // the error number injected (0: a short write)
  bool breakBefore = false;    // a break is requested just before the call
  Op op = Op::count;           // the operation of that call
  std::string describe() const;
  // The status a run that fails through this fault must end with.
  int expectedStatus() const;
};

// The errors every call is failed with: EIO, ENOSPC, EACCES, ENOENT as the
// platform layer maps them.
const std::vector<std::uint16_t>& sweptErrors();

// Makes `files` carry out `fault`.
void arm(TestFileSystem& files, const SeamFault& fault);

// Every fault for a run whose calls were `history`.
std::vector<SeamFault> faultsFor(const std::vector<Op>& history);

struct SweepFigures {
  int calls = 0;
  int errorRuns = 0;
  int breakRuns = 0;
  int cutByShortWrite = 0;  // runs where a short write left its record cut
  std::vector<std::string> violations;
  // Prints the figures and the first violations to the test log.
  void print(const std::string& what) const;
};

// What one run of a tool on the seam came to.
struct SeamRun {
  int status = -1;
  std::vector<Op> history;
  std::vector<std::string> problems;
  Progress progress;
};

// Runs `tool` in process on `files` and gathers what a sweep judges: its
// status, a throw, a handle left open, the calls made, and what `records`
// says of the host's records afterwards.
SeamRun runOnSeam(const TestFileSystem& files, const std::function<void()>& tool,
                  const std::function<std::vector<RecordState>()>& records);

// Adds what is wrong with `run`, made with `fault`, to the figures' violations:
// its own problems; a record cut other than by a short write that was then
// reported; status 0 without all but `mayMiss` records new; another status
// than the fault's.
void judgeSeamRun(const SeamFault& fault, const SeamRun& run, int mayMiss, SweepFigures& figures);

// The whole sweep of a tool: `run` once with no fault, which must end with
// status 0 and every record new, then once for every fault of its calls,
// each judged with `mayMiss(fault)` (judgeSeamRun); prints the figures as
// `what` and fails the test on a violation.
void sweepSeam(const std::function<SeamRun(const SeamFault&)>& run,
               const std::function<int(const SeamFault&)>& mayMiss, const std::string& what);

// The number of open descriptors of this process, to catch a handle leaked.
int openDescriptorCount();

}  // namespace testing_support
