// The watch in process, on the fake watcher, when a listing fails: the
// failure ends that base's pass only and is said once while it holds; the
// lock is let go, and a later pass (the listing coming, a change) stores.
#include <gtest/gtest.h>

#include <ctime>

#include "files/host_lock.h"
#include "in_process_run.h"
#include "in_process_watch.h"
#include "stampwel_fixture.h"
#include "system/dos_errors.h"
#include "system/process.h"
#include "test_file_system.h"

namespace testing_support {
namespace {

constexpr std::time_t kOld = 1500000000;
constexpr std::time_t kNew = 1700000000;
using Kind = support::ChangeEvent::Kind;

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// One base, UPLOADS.DIR naming two files in F:\UP\; the test's watch works
// in the host directory.
class WatchFailure : public testing::Test {
 protected:
  WatchFailure()
      : here_(host.path()), drive_("DOS_DRIVE_F", drive.path().string()), zone_("TZ", kTestZone) {
    ::tzset();
    support::bindConsole(console_);
    std::filesystem::create_directory(drive / "UP");
    makeFile(drive / "UP" / "README.TXT", kOld);
    makeFile(drive / "UP" / "GAME.ZIP", kOld);
    writeFile(host / "FBASES.DAT", makeBase({"Uploads", "UPLOADS", "F:\\UP\\"}, 1));
  }
  void writeListing() {
    writeFile(host / "UPLOADS.DIR", concat({makeEntry("README.TXT", 2), makeEntry("game.zip", 3)}));
  }
  bool holds(std::size_t index, std::time_t when) const {
    Bytes bytes = readFile(host / "UPLOADS.DIR");
    return bytes.size() >= (index + 1) * kEntrySize &&
           dateBytes(bytes, index) == packedBytes(when, kTestZoneOffset);
  }
  // Whether another run could take the host's lock now.
  static bool lockFree() {
    support::HostLockAttempt attempt = support::lockCurrentDirectory();
    support::releaseHostLock(attempt.handle);
    return attempt.outcome != support::HostLockOutcome::busy;
  }

  TempDir host, drive;
  ChangeDirectory here_;
  ScopedEnv drive_, zone_;
  ScriptedConsole console_;
  TestFileSystem files;
};

TEST_F(WatchFailure, AListingNotThereYetGetsItsDatesWhenItComesAndIsToldOnceWhileMissing) {
  InProcessWatch watch(files);
  testing::internal::CaptureStderr();
  RunResult result = runInProcess([&] {
    watch.start();
    watch.runFor();
    // Its files change while it is still missing: tried, not told again.
    setModified(drive / "UP" / "README.TXT", kNew);
    watch.changed(watch.filesDirectory(0), "README.TXT");
    watch.runFor();
    EXPECT_TRUE(lockFree());
    writeListing();
    watch.changed(watch.listingDirectory(0), "UPLOADS.DIR", Kind::added);
    watch.runFor();
    EXPECT_TRUE(holds(0, kNew));
    EXPECT_TRUE(holds(1, kOld));
    // Gone again after it was refreshed: told again.
    std::filesystem::remove(host / "UPLOADS.DIR");
    watch.changed(watch.listingDirectory(0), "UPLOADS.DIR", Kind::removed);
    watch.runFor();
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.status, -1) << "the watch ended: " << result.report << err;
  EXPECT_EQ(result.report, "");
  const std::string base = support::programName() + ": Uploads: ";
  EXPECT_EQ(countOf(err, base + "cannot open listing UPLOADS.DIR ("), 2u) << err;
  EXPECT_EQ(countOf(err, "): " + support::describeErrorNumber(support::kFileNotFound) +
                             "; trying again when it changes"), 2u) << err;
  EXPECT_EQ(countOf(err, base + "its listing is refreshed again"), 1u) << err;
  // The first pass's lines, as a run prints them, go on while it fails.
  EXPECT_NE(console_.screen.find("Uploads\r\n"), std::string::npos);
}

// A base's notes are kept by kind: the files directory gone is told, and
// when a new one is there with files missing, that is told too (it is
// another note), once; the same note again is not.
TEST_F(WatchFailure, EachKindOfNoteIsToldWhenItStartsToHold) {
  writeListing();
  InProcessWatch watch(files);
  testing::internal::CaptureStderr();
  RunResult result = runInProcess([&] {
    watch.start();
    watch.runFor();
    std::filesystem::rename(drive / "UP", drive / "UP.OLD");
    watch.watcher.rename(watch.filesDirectory(0), watch.filesDirectory(0) + ".OLD");
    watch.runFor();
    std::filesystem::create_directory(drive / "UP");
    makeFile(drive / "UP" / "README.TXT", kNew);
    watch.watcher.makeDirectory(watch.filesDirectory(0));
    watch.runFor();
    setModified(drive / "UP" / "README.TXT", kNew + 2);
    watch.changed(watch.filesDirectory(0), "README.TXT");
    watch.runFor();
    watch.reloadAndRescan();
    watch.runFor();
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.status, -1) << result.report << err;
  EXPECT_TRUE(holds(0, kNew + 2));
  EXPECT_EQ(countOf(err, "Uploads: files directory F:\\UP\\ is not there"), 1u) << err;
  EXPECT_EQ(countOf(err, "Uploads: 1 of 2 files not found: game.zip"), 1u) << err;
}

// The host rewrites the listing from its own copy (the dates before the
// watch's store) between the watch's store and the stamp the watch takes
// of its work: the watch must take that as the host's change, not its own,
// and pass over the listing again; right after the first pass, and in a
// pass over a changed name alike.
TEST_F(WatchFailure, AHostsRewriteBetweenTheStoreAndTheStampIsTakenAsAChange) {
  for (bool inTheFirstPass : {true, false}) {
    writeListing();
    setModified(drive / "UP" / "README.TXT", kOld);
    Bytes stale = readFile(host / "UPLOADS.DIR");
    InProcessWatch watch(files);
    bool armed = inTheFirstPass, stored = false, rewritten = false;
    files.beforeCall = [&](Op op, int, int) {
      if (!armed || rewritten) return;
      if (op == Op::storeToMap || op == Op::writeAt) {
        stored = true;
      } else if (stored && op == Op::basicInfoAt) {
        rewritten = true;
        writeFile(host / "UPLOADS.DIR", stale);
        watch.changed(watch.listingDirectory(0), "UPLOADS.DIR");
      }
    };
    RunResult result = runInProcess([&] {
      watch.start();
      watch.runFor();
      if (!inTheFirstPass) {
        stale = readFile(host / "UPLOADS.DIR");  // the host's copy: the first pass's dates
        armed = true;
        setModified(drive / "UP" / "README.TXT", kNew);
        watch.changed(watch.filesDirectory(0), "README.TXT");
        watch.runFor();
      }
    });
    files.beforeCall = nullptr;
    EXPECT_EQ(result.status, -1) << result.report;
    EXPECT_TRUE(rewritten) << inTheFirstPass;
    EXPECT_TRUE(holds(0, inTheFirstPass ? kOld : kNew)) << inTheFirstPass;
    EXPECT_TRUE(holds(1, kOld)) << inTheFirstPass;
  }
}

// A pass that fails after it stored (here its look at the listing's name
// at the end) flushes what it stored before it lets the host's lock go.
TEST_F(WatchFailure, APassThatFailsAfterStoringFlushesWhatItStored) {
  writeListing();
  InProcessWatch watch(files);
  testing::internal::CaptureStderr();
  int flushesBefore = 0, flushesAfter = 0;
  RunResult result = runInProcess([&] {
    watch.start();
    watch.runFor();
    flushesBefore = files.calls(Op::syncFile);
    // The pass's look at the listing before, the changed name's lookup,
    // then the look at the listing's name at its end, which fails.
    files.failCall(Op::basicInfoAt, support::kDataError, 2);
    setModified(drive / "UP" / "README.TXT", kNew);
    watch.changed(watch.filesDirectory(0), "README.TXT");
    watch.runFor();
    flushesAfter = files.calls(Op::syncFile);
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.status, -1) << result.report << err;
  EXPECT_EQ(countOf(err, "Uploads: cannot look up listing UPLOADS.DIR ("), 1u) << err;
  EXPECT_TRUE(holds(0, kNew));
  EXPECT_EQ(flushesAfter, flushesBefore + 1);
  EXPECT_TRUE(lockFree());
}

struct OneFailure {
  const char* what;
  Op op;                 // the call that fails, once
  std::uint16_t error;
  const char* doing;     // as the failure names it
  bool quiet;
};

class WatchOneFailure : public WatchFailure, public testing::WithParamInterface<OneFailure> {};

INSTANTIATE_TEST_SUITE_P(
    Calls, WatchOneFailure,
    testing::Values(
        OneFailure{"StoreFindsNoRoom", Op::storeToMap, support::kWriteFailed, "write listing", false},
        OneFailure{"FlushFails", Op::syncFile, support::kDataError, "flush listing", false},
        OneFailure{"StoreFindsNoRoomQuietly", Op::storeToMap, support::kWriteFailed, "write listing",
                   true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_P(WatchOneFailure, LeavesTheWatchGoingAndTheNextPassStores) {
  const OneFailure& c = GetParam();
  Op op = c.op == Op::storeToMap && !systemFileSystemMaps() ? Op::writeAt : c.op;
  writeListing();
  InProcessWatch watch(files, {false, c.quiet, false});
  testing::internal::CaptureStderr();
  RunResult result = runInProcess([&] {
    watch.start();
    watch.runFor();
    files.failCall(op, c.error);
    setModified(drive / "UP" / "README.TXT", kNew);
    watch.changed(watch.filesDirectory(0), "README.TXT");
    watch.runFor();
    EXPECT_TRUE(lockFree());
    // Another name changes: the base's whole listing is passed over again.
    setModified(drive / "UP" / "GAME.ZIP", kNew + 2);
    watch.changed(watch.filesDirectory(0), "GAME.ZIP");
    watch.runFor();
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.status, -1) << "the watch ended: " << result.report << err;
  EXPECT_TRUE(holds(0, kNew));
  EXPECT_TRUE(holds(1, kNew + 2));
  const std::string base = support::programName() + ": Uploads: ";
  EXPECT_EQ(countOf(err, base + "cannot " + c.doing + " UPLOADS.DIR ("), 1u) << err;
  EXPECT_EQ(countOf(err, support::describeErrorNumber(c.error) + "; trying again when it changes"), 1u)
      << err;
  EXPECT_EQ(countOf(err, "refreshed again"), c.quiet ? 0u : 1u) << err;
}

}  // namespace
}  // namespace testing_support
