// The run-time error report and the ends of a run.
#include <gtest/gtest.h>

#include <regex>
#include <source_location>
#include <thread>

#include "system/break_signals.h"
#include "in_process_run.h"
#include "files/file_failure.h"
#include "files/record_file.h"
#include "run/run.h"
#include "system/dos_errors.h"

namespace testing_support {
namespace {

// A failed open does not end the run by itself: its error number stays pending until ioCheck,
// which ends the run with that number as status. Error 2 is padded to 002 in the report.
TEST(RunError, ReportHasThreeDigitsAndALocation) {
  ScriptedConsole console;
  support::bindConsole(console);
  RunResult result = runInProcess([] {
    support::RecordFile file;
    file.assign("NO_SUCH_FILE.DAT");
    file.openExisting(10);
    support::ioCheck();
  });
  EXPECT_EQ(result.status, 2);
  // regex_match has to cover the whole report, so text before or after it, or a missing CR LF,
  // fails too.
  EXPECT_TRUE(std::regex_match(result.report,
                               std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << result.report;
}

// The two locations must stay on separate source lines: the digits after the colon come from the
// line number, the four before it from the file name.
TEST(RunError, EachCheckSiteHasItsOwnLocation) {
  auto first = std::source_location::current();
  auto second = std::source_location::current();
  EXPECT_NE(support::errorLocation(first), support::errorLocation(second));
  EXPECT_EQ(support::errorLocation(first).substr(0, 4), support::errorLocation(second).substr(0, 4));
}

TEST(RunError, LocationDependsOnlyOnTheFilesNameAndLine) {
  // Pinned: the same source gives the same report in every build, whatever
  // directory it was built from.
  EXPECT_EQ(support::errorLocation("refresh_dates.cpp", 0x31), "BEC6:0031");
  // Only the last path component counts, and the line is printed in hex: 0x31 gives 0031 with or
  // without the directory.
  EXPECT_EQ(support::errorLocation("/build/x/date_refresher/refresh_dates.cpp", 0x31), "BEC6:0031");
  EXPECT_EQ(support::errorLocation("change_paths.cpp", 0x102), support::errorLocation("a/change_paths.cpp", 0x102));
  EXPECT_NE(support::errorLocation("change_paths.cpp", 1).substr(0, 4),
            support::errorLocation("refresh_dates.cpp", 1).substr(0, 4));
}

TEST(RunError, ConsoleFailureEndsTheRunAtTheNextCheck) {
  ScriptedConsole console;
  // The failed write only leaves 154 pending; the ioCheck after it turns that into the exit
  // status.
  console.failWritesWith = 154;
  support::bindConsole(console);
  RunResult result = runInProcess([] {
    support::writeLine("lost");
    support::ioCheck();
  });
  EXPECT_EQ(result.status, 154);
}

TEST(Break, EndsTheRunWith255AndNoReport) {
  ScriptedConsole console;
  support::bindConsole(console);
  RunResult result = runInProcess([] {
    support::writeLine("first");
    support::requestBreak();
    support::writeLine("never shown");
  });
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.report, "");
  EXPECT_EQ(console.screen, "first\r\n^C\r\n");
}

// Registers its own address, so the destructor has to take it back before the object goes. The
// counter is a reference because it is read after the object is destroyed.
struct CountedCleanup final : support::ExitCleanup {
  explicit CountedCleanup(int& runs) : runs(runs) { support::registerExitCleanup(this); }
  ~CountedCleanup() { support::unregisterExitCleanup(this); }
  void cleanUpAtExit() override { ++runs; }
  int& runs;
};

// Within the scope a run's error is thrown, untold and with nothing cleaned
// up; what was made inside goes with the unwinding, and after the scope an
// error ends the run again, with the cleanups still registered.
// Each thread's record I/O has its own pending error: one thread's failure
// is never taken for another's, nor consumed by it.
TEST(PendingError, IsEachThreadsOwn) {
  support::ioResult();
  support::setIoError(support::kDataError);
  std::uint16_t seenThere = 1, leftThere = 1;
  std::thread other([&] {
    seenThere = support::pendingIoError();
    support::setIoError(support::kWriteFailed);
    leftThere = support::ioResult();
  });
  other.join();
  EXPECT_EQ(seenThere, 0);
  EXPECT_EQ(leftThere, support::kWriteFailed);
  EXPECT_EQ(support::ioResult(), support::kDataError);
}

// Within the scope a run's error is thrown, untold and with nothing cleaned
// up; what was made inside goes with the unwinding, and after the scope an
// error ends the run again, with the cleanups still registered.
TEST(RecoverableFailures, ThrowTheRunsErrorInsteadOfEndingIt) {
  ScriptedConsole console;
  support::bindConsole(console);
  int outerRuns = 0, innerRuns = 0;
  testing::internal::CaptureStderr();
  RunResult result = runInProcess([&] {
    CountedCleanup outer(outerRuns);
    try {
      // Declared first, so it outlives inner and file during unwinding. All three are gone before
      // the handler runs.
      support::RecoverableFailures recoverable;
      CountedCleanup inner(innerRuns);
      support::RecordFile file;
      file.assign("NO_SUCH_FILE.DAT");
      file.openExisting(10);
      support::checkFile(file, "open");
      // Without this, a checkFile that returned would skip the handler and its expectations
      // unnoticed.
      ADD_FAILURE() << "went on past the failure";
    } catch (const support::RunFailure& failure) {
      EXPECT_EQ(failure.number, 2);
      EXPECT_TRUE(std::regex_match(failure.location, std::regex("[0-9A-F]{4}:[0-9A-F]{4}")));
      // rfind from position 0 tests the prefix only, leaving the reason in parentheses open.
      EXPECT_EQ(failure.problem.rfind("cannot open NO_SUCH_FILE.DAT (", 0), 0u) << failure.problem;
    }
    EXPECT_EQ(support::pendingIoError(), 0);
    EXPECT_EQ(outerRuns + innerRuns, 0);
    // The scope has ended, so this ends the run: outer, still registered, is counted once, and
    // inner, already unregistered, stays at 0.
    support::runError(5);
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.report.rfind("Runtime error 005 at ", 0), 0u) << result.report;
  EXPECT_EQ(outerRuns, 1);
  EXPECT_EQ(innerRuns, 0);
}

}  // namespace
}  // namespace testing_support
