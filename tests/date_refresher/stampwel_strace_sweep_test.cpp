// stampwel with an error or SIGTERM injected into each of its system calls in
// turn (strace), the zone and locale files included: every entry's date is
// old or new whole, the status says what happened, and exit 0 means every
// line of the output was delivered.
#include <gtest/gtest.h>

#include <chrono>

#include "run_command.h"
#include "stampwel_sweep_host.h"
#include "strace_sweep.h"

namespace testing_support {
namespace {

// A zone read from its file, so those reads are swept too; +5:30 all year,
// as the host's expected dates assume.
std::string sweepZone() {
  return std::filesystem::exists("/usr/share/zoneinfo/Asia/Kolkata") ? "Asia/Kolkata" : kTestZone;
}

struct TracedRun {
  CommandResult result;
  Progress progress;
};

TracedRun runTraced(const std::string& option, const std::string& log = "/dev/null") {
  StampwelSweepHost host(sweepZone());
  EnvList env = host.env();
  env.push_back({"LANG", "C.UTF-8"});  // so the locale files are read, and swept
  TracedRun run;
  run.result = runCommand(tracedCommand({stampwelPath()}, option, log), host.dir(), env);
  run.progress = judge(host.records());
  return run;
}

class StampwelStraceSweep : public testing::TestWithParam<int> {};

TEST_P(StampwelStraceSweep, EverySystemCallFailedOrSignalledLeavesDatesWholeAndTheStatusTrue) {
  if (std::string reason = reasonNotToSweep(); !reason.empty()) GTEST_SKIP() << reason;
  const int shard = GetParam();
  auto started = std::chrono::steady_clock::now();
  TempDir logs;
  TracedRun clean = runTraced("", logs / "trace");
  ASSERT_EQ(clean.result.status, 0) << clean.result.err;
  ASSERT_TRUE(clean.progress.complete()) << clean.progress.problem;
  // The first thing main does is to look at the standard streams.
  std::vector<TracedCall> calls = readTrace(logs / "trace", "fcntl(0, F_GETFD)");

  StraceFigures figures;
  figures.calls = static_cast<int>(calls.size());
  // An entry whose lookup fails is left as it is, unreported: one entry.
  const ToolRules rules{2, 1};
  int index = 0;
  for (const Injection& injection : injectionsFor(calls)) {
    if (index++ % kSweepShards != shard) continue;
    TracedRun run = runTraced(injection.option());
    figures.count(injection, run.result.status);
    std::string where = injection.describe() + ": ";
    if (std::string problem = judgeOutcome(injection, run.result.status, run.progress, rules);
        !problem.empty())
      figures.violations.push_back(where + problem);
    if (run.result.status == 0 && run.result.out != clean.result.out)
      figures.violations.push_back(where + "status 0, output lost");
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  figures.print("stampwel strace sweep, shard " + std::to_string(shard + 1) + " of " +
                    std::to_string(kSweepShards),
                took.count());
  EXPECT_TRUE(figures.injectionsWorked()) << "strace injected nothing";
  EXPECT_TRUE(figures.violations.empty()) << figures.violations.front();
}

INSTANTIATE_TEST_SUITE_P(Shards, StampwelStraceSweep, testing::Range(0, kSweepShards));

}  // namespace
}  // namespace testing_support
