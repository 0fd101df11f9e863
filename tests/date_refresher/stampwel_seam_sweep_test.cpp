// stampwel with every file-system call failed in turn, and with a break at
// every call: each entry's date is old or new whole, the new ones in order,
// and the status says what happened.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "in_process_run.h"
#include "refresh_dates.h"
#include "run/run.h"
#include "seam_sweep.h"
#include "stampwel_sweep_host.h"

namespace testing_support {
namespace {

SeamRun runStampwel(const SeamFault& fault) {
  StampwelSweepHost host;
  ChangeDirectory here(host.dir());
  ScopedEnvList env(host.env());
  ::tzset();
  TestFileSystem files;
  arm(files, fault);
  ScriptedConsole console;
  support::bindConsole(console);

  return runOnSeam(files, [&] { stampwel::refreshDates(files, 1); },
                   [&] { return host.records(); });
}

// The calls of the lookup of an entry's file: their failure is not reported,
// by design, and costs that one entry.
bool isLookupCall(Op op) {
  return op == Op::infoAt || op == Op::basicInfoAt || op == Op::addDosAttributesAt ||
         op == Op::openDirectory || op == Op::listDirectory ||
         op == Op::canonicalPath || op == Op::closeFile;
}

TEST(StampwelSeamSweep, EveryCallFailedOrBrokenLeavesDatesWholeAndTheStatusTrue) {
  // Success only with every entry refreshed, but one where a lookup failed.
  sweepSeam(runStampwel,
            [](const SeamFault& fault) {
              return !fault.breakBefore && isLookupCall(fault.op) ? 1 : 0;
            },
            "stampwel seam sweep");
}

}  // namespace
}  // namespace testing_support
