// redrivo with every file-system call failed in turn, and with a break at
// every call: MYSTIC.DAT and the LANGUAGE.DAT records are each old or new
// whole, in order, and the status says what happened.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "change_paths.h"
#include "in_process_run.h"
#include "redrivo_sweep_host.h"
#include "run/run.h"
#include "scripted_run.h"
#include "seam_sweep.h"

namespace testing_support {
namespace {

// The dialogue, or --map C=D (every path then gets D).
SeamRun runRedrivo(bool hardLinked, const SeamFault& fault, bool mapped = false) {
  RedrivoSweepHost host(hardLinked, mapped ? 'D' : 'E');
  ChangeDirectory here(host.dir());
  ScopedEnvList env(host.env());
  TestFileSystem files;
  arm(files, fault);
  std::string keys = RedrivoSweepHost::keys();
  ScriptedConsole console(std::deque<int>(keys.begin(), keys.end()));
  support::bindConsole(console);

  SeamRun run = runOnSeam(
      files,
      [&] {
        if (mapped)
          redrivo::mapPaths(files, {{'C', 'D'}}, false);
        else
          redrivo::changePaths(console, files);
      },
      [&] { return host.records(); });
  if (std::string problems = host.metadataProblems(); !problems.empty())
    run.problems.push_back(problems);
  return run;
}

class RedrivoSeamSweep : public testing::TestWithParam<bool> {};

TEST_P(RedrivoSeamSweep, EveryCallFailedOrBrokenLeavesRecordsWholeAndTheStatusTrue) {
  bool hardLinked = GetParam();
  // Success only with every record written.
  sweepSeam([&](const SeamFault& fault) { return runRedrivo(hardLinked, fault); },
            [](const SeamFault&) { return 0; },
            hardLinked ? "redrivo seam sweep, MYSTIC.DAT hard-linked" : "redrivo seam sweep");
}

TEST(RedrivoMapSeamSweep, EveryCallFailedOrBrokenLeavesRecordsWholeAndTheStatusTrue) {
  sweepSeam([](const SeamFault& fault) { return runRedrivo(false, fault, true); },
            [](const SeamFault&) { return 0; }, "redrivo --map seam sweep");
}

INSTANTIATE_TEST_SUITE_P(Hosts, RedrivoSeamSweep, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "HardLinkedMysticDat" : "SingleMysticDat";
                         });

}  // namespace
}  // namespace testing_support
