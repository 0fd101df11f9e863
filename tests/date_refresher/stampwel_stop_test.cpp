// A break signal sent to the process at a random entry, many times, with
// lookup threads running: POSIX signals, so not on Windows.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "run_command.h"
#include "stampwel_fixture.h"
#include "stampwel_main.h"
#include "test_file_system.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// A break signal at a random entry, many times, with lookup threads running
// ahead: the run ends with 255 right after the entry in hand, so exactly the
// entries up to it are refreshed, each whole, and nothing after them.
TEST(StampwelStops, ASignalAtAnyEntryLeavesExactlyTheEntriesBeforeItRefreshed) {
  OneLongBase setup;
  std::mt19937 random(20261222);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int round = 0; round < 24; ++round) {
    writeFile(setup.path(), setup.listing);
    int stopAt = static_cast<int>(random() % OneLongBase::kEntries);
    int number = signals[round % 3];
    CommandResult result = runInChild(
        [&] {
          ::setenv("DOS_DRIVE_F", setup.drive.path().c_str(), 1);
          ::setenv("TZ", kTestZone, 1);
          TestFileSystem files;
          // To the process, as a terminal or kill(1) sends it: only the
          // writing thread takes it.
          files.beforeCall = [&](Op op, int index, int) {
            if (op == Op::storeToMap && index == stopAt) ::kill(::getpid(), number);
          };
          char name[] = "stampwel", option[] = "--jobs", jobs[] = "4";
          char* argv[] = {name, option, jobs, nullptr};
          return stampwel::stampwelMain(3, argv, files);
        },
        setup.host.path());
    EXPECT_EQ(result.status, 255) << "round " << round << ", signal " << number << result.err;
    EXPECT_TRUE(readFile(setup.path()) == setup.refreshedPrefix(static_cast<std::size_t>(stopAt) + 1))
        << "round " << round << ", stop at entry " << stopAt;
  }
}

}  // namespace
}  // namespace testing_support
