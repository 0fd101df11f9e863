// stampwel with every file-system call failed in turn, and with a break at
// every call: each entry's date is old or new whole, the new ones in order,
// and the status says what happened.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <stdexcept>

#include "in_process_run.h"
#include "refresh_dates.h"
#include "run.h"
#include "seam_sweep.h"
#include "stampwel_sweep_host.h"

namespace testing_support {
namespace {

struct SeamRun {
  int status = -1;
  std::vector<Op> history;
  std::vector<std::string> problems;
  Progress progress;
};

SeamRun runStampwel(const SeamFault& fault) {
  StampwelSweepHost host;
  ChangeDirectory here(host.dir());
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : host.env()) env.push_back(std::make_unique<ScopedEnv>(name, value));
  ::tzset();
  TestFileSystem files;
  arm(files, fault);
  ScriptedConsole console;
  support::bindConsole(console);

  SeamRun run;
  int descriptors = openDescriptorCount();
  try {
    run.status = runInProcess([&] { stampwel::refreshDates(files); }).status;
  } catch (const std::exception& e) {
    support::resetRunEnding();
    run.problems.push_back(std::string("the run threw: ") + e.what());
  }
  if (openDescriptorCount() != descriptors) run.problems.push_back("a handle was left open");
  run.history = files.history();
  run.progress = judge(host.records());
  if (!run.progress.problem.empty()) run.problems.push_back(run.progress.problem);
  return run;
}

// The calls of the lookup of an entry's file: their failure is not reported,
// by design, and costs that one entry.
bool isLookupCall(Op op) {
  return op == Op::infoAt || op == Op::openDirectory || op == Op::listDirectory ||
         op == Op::canonicalPath || op == Op::closeFile;
}

TEST(StampwelSeamSweep, EveryCallFailedOrBrokenLeavesDatesWholeAndTheStatusTrue) {
  SeamRun clean = runStampwel({});
  ASSERT_EQ(clean.status, 0);
  ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
  ASSERT_TRUE(clean.progress.complete());

  SweepFigures figures;
  figures.calls = static_cast<int>(clean.history.size());
  for (const SeamFault& fault : faultsFor(clean.history)) {
    (fault.breakBefore ? figures.breakRuns : figures.errorRuns)++;
    SeamRun run = runStampwel(fault);
    std::string where = fault.describe() + ": ";
    for (const auto& problem : run.problems) figures.violations.push_back(where + problem);
    if (run.history.size() <= static_cast<std::size_t>(fault.call)) continue;  // never reached
    // A write that lands only partly may leave its one record cut, and must
    // be reported; nothing else may.
    bool shortWrite = !fault.breakBefore && fault.error == 0;
    if (run.progress.cut > (shortWrite ? 1 : 0))
      figures.violations.push_back(where + std::to_string(run.progress.cut) + " record(s) cut");
    if (run.progress.cut > 0) ++figures.cutByShortWrite;
    if (run.status == 0) {
      // Success only with every entry refreshed, but one where a lookup failed.
      int missed = !fault.breakBefore && isLookupCall(fault.op) ? 1 : 0;
      if (!run.progress.completeBut(missed))
        figures.violations.push_back(where + "status 0, entries missing");
    } else if (run.status != fault.expectedStatus()) {
      figures.violations.push_back(where + "status " + std::to_string(run.status));
    } else if (run.progress.skipped > 0) {
      figures.violations.push_back(where + "entries skipped before the failure");
    }
  }
  figures.print("stampwel seam sweep");
  EXPECT_TRUE(figures.violations.empty()) << figures.violations.front();
}

}  // namespace
}  // namespace testing_support
