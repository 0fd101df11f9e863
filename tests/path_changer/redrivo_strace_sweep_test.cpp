// redrivo on a real terminal with an error or SIGTERM injected into each of
// its system calls in turn (strace): the host files are old or new whole, the
// status says what happened, and the terminal is left as it was found.
#include <gtest/gtest.h>

#include <chrono>

#include "pty_session.h"
#include "redrivo_sweep_host.h"
#include "run_command.h"
#include "strace_sweep.h"

namespace testing_support {
namespace {

constexpr const char* kTerminalNotRestored = "the terminal was not given back as it was";

struct TracedRun {
  int status = -1;
  Progress progress;
  std::vector<std::string> problems;
  std::string screen;
};

EnvList runEnv(const RedrivoSweepHost& host) {
  EnvList env = host.env();
  env.push_back({"LANG", "C.UTF-8"});  // so the locale files are read, and swept
  return env;
}

TracedRun runTraced(const std::string& option, const std::string& log) {
  RedrivoSweepHost host(false);
  TracedRun run;
  {
    PtySession session(tracedCommand({redrivoPath()}, option, log), host.dir(), runEnv(host));
    session.type(RedrivoSweepHost::keys());  // all ahead: no run waits on the test
    run.status = session.finish(5000);
    if (!session.terminalRestored())
      run.problems.push_back(kTerminalNotRestored);
    run.screen = session.screen();
  }
  run.progress = judge(host.records());
  if (std::string problems = host.metadataProblems(); !problems.empty())
    run.problems.push_back(problems);
  return run;
}

using TracedRunner = TracedRun (*)(const std::string& option, const std::string& log);

// One shard of the sweep of `runOne`: a clean run, then each of its calls
// failed or signalled in turn. A run's problem is a violation unless
// `excused` says the injection accounts for it.
void sweepShard(int shard, const std::string& what, TracedRunner runOne,
                bool (*excused)(const Injection&, const TracedRun&, const std::string&)) {
  auto started = std::chrono::steady_clock::now();
  TempDir logs;
  TracedRun clean = runOne("", logs / "trace");
  ASSERT_EQ(clean.status, 0) << clean.screen;
  ASSERT_TRUE(clean.progress.complete());
  ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
  // The first thing main does is to look at the standard streams.
  std::vector<TracedCall> calls = readTrace(logs / "trace", "fcntl(0, F_GETFD)");

  StraceFigures figures;
  figures.calls = static_cast<int>(calls.size());
  int index = 0;
  for (const Injection& injection : injectionsFor(calls)) {
    if (index++ % kSweepShards != shard) continue;
    TracedRun run = runOne(injection.option(), "/dev/null");
    figures.count(injection, run.status);
    std::string where = injection.describe() + ": ";
    for (const auto& problem : run.problems)
      if (!excused(injection, run, problem)) figures.violations.push_back(where + problem);
    if (std::string problem = judgeOutcome(injection, run.status, run.progress, {1, 0});
        !problem.empty())
      figures.violations.push_back(where + problem);
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  figures.print(what + " strace sweep, shard " + std::to_string(shard + 1) + " of " +
                    std::to_string(kSweepShards),
                took.count());
  EXPECT_TRUE(figures.injectionsWorked()) << "strace injected nothing";
  EXPECT_TRUE(figures.violations.empty()) << figures.violations.front();
}

// redrivo --map C=D with no terminal: every path gets D.
TracedRun runMapTraced(const std::string& option, const std::string& log) {
  RedrivoSweepHost host(false, 'D');
  TracedRun run;
  CommandResult result =
      runCommand(tracedCommand({redrivoPath(), "--map", "C=D"}, option, log), host.dir(), runEnv(host));
  run.status = result.status;
  run.screen = result.out + result.err;
  run.progress = judge(host.records());
  if (std::string problems = host.metadataProblems(); !problems.empty())
    run.problems.push_back(problems);
  return run;
}

class RedrivoStraceSweep : public testing::TestWithParam<int> {};

TEST_P(RedrivoStraceSweep, EverySystemCallFailedOrSignalledLeavesFilesAndTerminalRight) {
  if (std::string reason = reasonNotToSweep(); !reason.empty()) GTEST_SKIP() << reason;
  // Where the terminal cannot be set back, that must be reported, and the
  // status is not 0.
  sweepShard(GetParam(), "redrivo", runTraced,
             [](const Injection& injection, const TracedRun& run, const std::string& problem) {
               return injection.call.name == "ioctl" && !injection.errorName.empty() &&
                      injection.call.line.find("TCSETS") != std::string::npos &&
                      run.status != 0 && problem == kTerminalNotRestored;
             });
}

INSTANTIATE_TEST_SUITE_P(Shards, RedrivoStraceSweep, testing::Range(0, kSweepShards));

class RedrivoMapStraceSweep : public testing::TestWithParam<int> {};

TEST_P(RedrivoMapStraceSweep, EverySystemCallFailedOrSignalledLeavesFilesRight) {
  if (std::string reason = reasonNotToSweep(); !reason.empty()) GTEST_SKIP() << reason;
  sweepShard(GetParam(), "redrivo --map", runMapTraced,
             [](const Injection&, const TracedRun&, const std::string&) { return false; });
}

INSTANTIATE_TEST_SUITE_P(Shards, RedrivoMapStraceSweep, testing::Range(0, kSweepShards));

}  // namespace
}  // namespace testing_support
