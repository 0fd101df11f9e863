/*
 * Replays a tool once per possible fault and collects each outcome that breaks the rules.
 * sweepSeam makes a run with no fault, faultsFor turns its call history into faults, and the
 * caller's run function makes one run for each. judgeSeamRun then weighs the resulting SeamRun
 * against its fault and adds to one shared SweepFigures. The call indexes come from the first run,
 * so every later run has to start from the same files and a call count of zero.
 */
#include "seam_sweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "system/break_signals.h"
#include "system/dos_errors.h"
#include "in_process_run.h"
#include "run/run.h"

namespace testing_support {

std::string SeamFault::describe() const {
  std::string text = "call " + std::to_string(call) + " (" + opName(op) + ") ";
  if (breakBefore) return text + "with a break";
  if (error == 0) return text + "written short";
  return text + "failed with " + std::to_string(error);
}

// A short write carries no error number of its own, so the tool has to notice the missing bytes
// and end with kWriteFailed.
int SeamFault::expectedStatus() const {
  if (breakBefore) return 255;
  return error == 0 ? int{support::kWriteFailed} : int{error};
}

const std::vector<std::uint16_t>& sweptErrors() {
  static const std::vector<std::uint16_t> errors = {support::kDataError, support::kWriteFailed,
                                                    support::kAccessDenied, support::kFileNotFound};
  return errors;
}

// A default SeamFault has call -1 and arms nothing, which is how the run without a fault is made.
// The hook keeps its own copy of the index because it outlives this function.
void arm(TestFileSystem& files, const SeamFault& fault) {
  if (fault.call < 0) return;
  if (fault.breakBefore) {
    files.beforeCall = [at = fault.call](Op, int, int overall) {
      if (overall == at) support::requestBreak();
    };
  } else {
    files.failNthCall(fault.call, fault.error);
  }
}

// Four errors and a break per call, plus a short write for writeAt: a history of openFile and
// writeAt gives 5 + 6 = 11 faults.
std::vector<SeamFault> faultsFor(const std::vector<Op>& history) {
  std::vector<SeamFault> faults;
  for (int call = 0; call < static_cast<int>(history.size()); ++call) {
    Op op = history[static_cast<std::size_t>(call)];
    for (std::uint16_t error : sweptErrors()) faults.push_back({call, error, false, op});
    // Only writeAt gives error 0 the meaning of a short write; other operations would return 0 as
    // if they had succeeded.
    if (op == Op::writeAt) faults.push_back({call, 0, false, op});
    faults.push_back({call, 0, true, op});
  }
  return faults;
}

void SweepFigures::print(const std::string& what) const {
  std::printf("%s: %d calls, %d runs with a call failed (%zu errors each, short writes too), "
              "%d runs with a break, %zu violations (%d short writes left their record cut, "
              "reported)\n",
              what.c_str(), calls, errorRuns, sweptErrors().size(), breakRuns, violations.size(),
              cutByShortWrite);
  for (std::size_t i = 0; i < violations.size() && i < 20; ++i)
    std::printf("  %s\n", violations[i].c_str());
}

SeamRun runOnSeam(const TestFileSystem& files, const std::function<void()>& tool,
                  const std::function<std::vector<RecordState>()>& records) {
  SeamRun run;
  int descriptors = openDescriptorCount();
  try {
    run.status = runInProcess(tool).status;
  } catch (const std::exception& e) {
    // The status stays -1 after a throw, which matches no expected status.
    support::resetRunEnding();
    run.problems.push_back(std::string("the run threw: ") + e.what());
  }
  if (openDescriptorCount() != descriptors) run.problems.push_back("a handle was left open");
  run.history = files.history();
  // The records are read only now, so they show what the run left behind.
  run.progress = judge(records());
  if (!run.progress.problem.empty()) run.problems.push_back(run.progress.problem);
  return run;
}

void judgeSeamRun(const SeamFault& fault, const SeamRun& run, int mayMiss, SweepFigures& figures) {
  std::string where = fault.describe() + ": ";
  for (const auto& problem : run.problems) figures.violations.push_back(where + problem);
  // With call 7, a history of 7 entries ends at index 6. The run's own problems count even then,
  // but its status says nothing about the fault.
  if (run.history.size() <= static_cast<std::size_t>(fault.call)) return;  // never reached
  // A write that lands only partly may leave its one record cut, and must
  // be reported; nothing else may.
  bool shortWrite = !fault.breakBefore && fault.error == 0;
  if (run.progress.cut > (shortWrite ? 1 : 0))
    figures.violations.push_back(where + std::to_string(run.progress.cut) + " record(s) cut");
  if (run.progress.cut > 0) ++figures.cutByShortWrite;
  if (run.status == 0) {
    // completeBut also refuses a cut record, so a short write that left one cannot pass with
    // status 0.
    if (!run.progress.completeBut(mayMiss))
      figures.violations.push_back(where + "status 0, records missing");
  } else if (run.status != fault.expectedStatus()) {
    figures.violations.push_back(where + "status " + std::to_string(run.status));
  }
}

void sweepSeam(const std::function<SeamRun(const SeamFault&)>& run,
               const std::function<int(const SeamFault&)>& mayMiss, const std::string& what) {
  SeamRun clean = run({});
  // A failed ASSERT returns from this function, so no faults are swept on top of a run that is
  // already wrong.
  ASSERT_EQ(clean.status, 0);
  ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
  ASSERT_TRUE(clean.progress.complete());

  SweepFigures figures;
  figures.calls = static_cast<int>(clean.history.size());
  for (const SeamFault& fault : faultsFor(clean.history)) {
    (fault.breakBefore ? figures.breakRuns : figures.errorRuns)++;
    judgeSeamRun(fault, run(fault), mayMiss(fault), figures);
  }
  figures.print(what);
  // The streamed message is evaluated only on failure, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(figures.violations.empty()) << figures.violations.front();
}

}  // namespace testing_support
