// stampwel beside a host that changes its listings during the run (entries
// moved, a listing grown or cut), a listing that names itself, a flush that
// fails, and a system short of threads: each through the file-system seam,
// in the test process.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <system_error>
#include <thread>

#include "system/break_signals.h"
#include "system/dos_errors.h"
#include "in_process_run.h"
#include "lookup_pool.h"
#include "refresh_dates.h"
#include "run/run.h"
#include "stampwel_fixture.h"
#include "test_file_system.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kTimeA = 1100000000;  // 2004
constexpr std::time_t kTimeB = 1270000000;  // 2010
// The date every entry holds before the run: neither file's.
const Bytes kOldDate = {0x21, 0x00, 0x21, 0x00};

// Writes `bytes` over a file's bytes from `offset`, as another process would.
void patchFile(const fs::path& path, std::size_t offset, const Bytes& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes entryNaming(const std::string& name, std::uint32_t seed) {
  Bytes entry = makeEntry(name, seed);
  std::copy(kOldDate.begin(), kOldDate.end(), entry.begin() + 17);
  return entry;
}

// One base, LIST.DIR, whose entries name A.TXT and B.TXT on drive F:.
struct TwoFileHost {
  TempDir host;
  TempDir drive;
  explicit TwoFileHost(const std::vector<std::string>& names) {
    std::vector<Bytes> entries;
    for (std::size_t i = 0; i < names.size(); ++i)
      entries.push_back(entryNaming(names[i], static_cast<std::uint32_t>(i)));
    writeFile(listing(), concat(entries));
    writeFile(host / "FBASES.DAT", makeBase({"List", "LIST", "F:\\"}, 1));
    makeFile(drive / "A.TXT", kTimeA);
    makeFile(drive / "B.TXT", kTimeB);
  }
  fs::path listing() const { return host / "LIST.DIR"; }
};

std::vector<std::string> alternating(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(i % 2 == 0 ? "A.TXT" : "B.TXT");
  return names;
}

// The date an entry must end with: its own file's, or, where the run left it
// alone, the one it held.
bool holdsItsOwnDateOrItsOld(const Bytes& listing, std::size_t i) {
  Bytes date = dateBytes(listing, i);
  bool namesA = listing[i * kEntrySize + 1] == 'A';
  return date == packedBytes(namesA ? kTimeA : kTimeB, kTestZoneOffset) || date == kOldDate;
}

struct InsideHost {
  template <typename Host>
  explicit InsideHost(const Host& setup)
      : here(setup.host.path()), drive("DOS_DRIVE_F", setup.drive.path().string()), zone("TZ", kTestZone) {
    tzset();
  }
  ChangeDirectory here;
  ScopedEnv drive;
  ScopedEnv zone;
};

std::string report(int number) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n", number);
  return text;
}

// A console that tells another thread when a break was shown.
class BreakWatchingConsole final : public support::KeyConsole {
 public:
  std::uint16_t write(std::string_view) override { return 0; }
  std::uint16_t flush() override { return 0; }
  bool showsUtf8() const override { return false; }
  void showBreak() override { breakShown.store(true); }
  int readKey(std::uint16_t& error) override {
    error = support::kGeneralFailure;
    return 0;
  }
  // Waits up to `limit` for the break; whether it came.
  bool waitForBreak(std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!breakShown.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return breakShown.load();
  }
  std::atomic<bool> breakShown{false};
};

class StampwelLiveHost : public testing::Test {
 protected:
  void SetUp() override { support::bindConsole(console_); }
  RunResult run(TestFileSystem& files, unsigned jobs,
                const stampwel::LookupPool::ThreadStarter& starter = stampwel::LookupPool::startThread) {
    return runInProcess([&] { stampwel::refreshDates(files, jobs, {}, starter); });
  }
  BreakWatchingConsole console_;
};

// The host renames entry 5 (A.TXT becomes B.TXT) at one of the moments a
// date could go astray: after a lookup thread read the entry, before the
// writer read it; or after the writer read it, before its date is stored.
struct RenameCase {
  const char* name;
  unsigned jobs;
  bool beforeTheStore;  // else as the first lookup thread's first lookup starts
};
std::ostream& operator<<(std::ostream& os, const RenameCase& c) { return os << c.name; }

class StampwelRenamedEntry : public StampwelLiveHost,
                             public testing::WithParamInterface<RenameCase> {};

TEST_P(StampwelRenamedEntry, GetsTheDateOfTheNameItHoldsAfterTheRun) {
  const RenameCase& c = GetParam();
  constexpr std::size_t kRenamed = 5;
  TwoFileHost setup(std::vector<std::string>(40, "A.TXT"));  // one claim of a thread holds them all
  InsideHost inside(setup);
  TestFileSystem files;
  std::thread::id writer = std::this_thread::get_id();
  bool renamed = false;
  auto rename = [&] {
    Bytes name(13, 0);
    putShortString(name, 0, "B.TXT");
    patchFile(setup.listing(), kRenamed * kEntrySize, name);
    renamed = true;
  };
  files.beforeCall = [&](Op op, int index, int) {
    if (renamed) return;
    bool storing = op == Op::storeToMap || op == Op::writeAt;
    if (c.beforeTheStore && storing && index == static_cast<int>(kRenamed)) rename();
    // A thread's first lookup: it read every entry, the writer at most the first.
    if (!c.beforeTheStore && op == Op::basicInfoAt && std::this_thread::get_id() != writer) rename();
  };
  RunResult result = run(files, c.jobs);
  ASSERT_EQ(result.status, 0) << result.report;
  ASSERT_TRUE(renamed);
  Bytes after = readFile(setup.listing());
  for (std::size_t i = 0; i < 40; ++i)
    EXPECT_EQ(dateBytes(after, i), packedBytes(i == kRenamed ? kTimeB : kTimeA, kTestZoneOffset))
        << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StampwelRenamedEntry,
    testing::Values(RenameCase{"AfterALookupThreadsRead_jobs2", 2, false},
                    RenameCase{"BetweenTheWritersReadAndItsStore_jobs1", 1, true},
                    RenameCase{"BetweenTheWritersReadAndItsStore_jobs2", 2, true}),
    [](const testing::TestParamInfo<RenameCase>& info) { return info.param.name; });

TEST_F(StampwelLiveHost, EntriesALookupThreadCouldNotReadAreLookedUpByTheWriter_jobs2) {
  if (!systemFileSystemMaps()) GTEST_SKIP() << "the writer's reads are positioned calls too here";
  TwoFileHost setup(alternating(40));
  InsideHost inside(setup);
  TestFileSystem files;
  // Call 0 reads FBASES.DAT; call 1 is the thread's read of the entries.
  files.failCall(Op::readAt, support::kDriveNotReady, 1);
  RunResult result = run(files, 2);
  ASSERT_EQ(result.status, 0) << result.report;
  Bytes after = readFile(setup.listing());
  for (std::size_t i = 0; i < 40; ++i)
    EXPECT_EQ(dateBytes(after, i), packedBytes(i % 2 == 0 ? kTimeA : kTimeB, kTestZoneOffset)) << i;
}

// The host shifts the whole listing up by one entry (dropping the first) in
// the middle of a run, while lookup threads are thousands of entries ahead.
TEST_F(StampwelLiveHost, AListingShiftedMidRunHoldsNoOtherFilesDate_jobs4) {
  constexpr std::size_t kEntries = 20000;
  for (unsigned jobs : {1u, 4u}) {
    TwoFileHost setup(alternating(kEntries));
    InsideHost inside(setup);
    TestFileSystem files;
    files.beforeCall = [&](Op op, int index, int) {
      if ((op == Op::storeToMap || op == Op::writeAt) && index == static_cast<int>(kEntries / 2)) {
        Bytes now = readFile(setup.listing());
        patchFile(setup.listing(), 0, Bytes(now.begin() + kEntrySize, now.end()));
      }
    };
    RunResult result = run(files, jobs);
    ASSERT_EQ(result.status, 0) << result.report;
    Bytes after = readFile(setup.listing());
    for (std::size_t i = 0; i < kEntries; ++i)
      ASSERT_TRUE(holdsItsOwnDateOrItsOld(after, i)) << "entry " << i << ", jobs " << jobs;
  }
}

// The listing grows while the writer waits for the first lookup: by a whole
// entry, or by the rest of a partial last entry. The entries counted at open
// are the run's, and a break during the wait ends it there.
struct GrowthCase {
  const char* name;
  unsigned jobs;
  bool partial;     // the listing ends in 10 bytes of an entry, completed during the run
  bool withBreak;   // a break arrives during the wait
  int status;
};
std::ostream& operator<<(std::ostream& os, const GrowthCase& c) { return os << c.name; }

class StampwelGrownListing : public StampwelLiveHost,
                             public testing::WithParamInterface<GrowthCase> {};

TEST_P(StampwelGrownListing, EndsAtTheEntriesCountedAtOpen) {
  const GrowthCase& c = GetParam();
  constexpr std::size_t kEntries = 100;
  TwoFileHost setup(alternating(kEntries));
  Bytes added = entryNaming("A.TXT", 999);
  Bytes atOpen = readFile(setup.listing());
  if (c.partial) {
    atOpen.insert(atOpen.end(), added.begin(), added.begin() + 10);
    writeFile(setup.listing(), atOpen);
  }
  InsideHost inside(setup);
  TestFileSystem files;
  std::atomic<bool> grown = false;
  bool breakSeenInTheWait = false;
  std::thread::id writer = std::this_thread::get_id();
  files.holdBeforeCall = [&](Op op) {
    // A lookup thread's first lookup: the writer waits for it. (Held on the
    // writer's own lookup, the writer could not be seen waiting.)
    if (op != Op::basicInfoAt || (c.jobs > 1 && std::this_thread::get_id() == writer) ||
        grown.exchange(true))
      return;
    patchFile(setup.listing(), kEntries * kEntrySize, added);
    if (!c.withBreak) return;
    support::requestBreak();
    // Held here, this lookup never comes: only the writer's own watch for a
    // break can end its wait.
    breakSeenInTheWait = console_.waitForBreak(std::chrono::seconds(5));
  };
  RunResult result = run(files, c.jobs);
  EXPECT_EQ(result.status, c.status) << result.report;
  EXPECT_TRUE(c.status != 100 || std::regex_match(result.report, std::regex(report(100))))
      << result.report;
  EXPECT_TRUE(!c.withBreak || breakSeenInTheWait);
  Bytes after = readFile(setup.listing());
  ASSERT_EQ(after.size(), (kEntries + 1) * kEntrySize);
  EXPECT_TRUE(std::equal(added.begin(), added.end(), after.end() - kEntrySize));  // not the run's
  for (std::size_t i = 0; i < kEntries && !c.withBreak; ++i)
    EXPECT_NE(dateBytes(after, i), kOldDate) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Growth, StampwelGrownListing,
    testing::Values(GrowthCase{"ByAWholeEntry_jobs1", 1, false, false, 0},
                    GrowthCase{"ByAWholeEntry_jobs2", 2, false, false, 0},
                    GrowthCase{"ByCompletingAPartialEntry_jobs1", 1, true, false, 100},
                    GrowthCase{"ByCompletingAPartialEntry_jobs2", 2, true, false, 100},
                    GrowthCase{"ByAWholeEntryWithABreakInTheWait_jobs2", 2, false, true, 255},
                    GrowthCase{"ByCompletingAPartialEntryWithABreakInTheWait_jobs2", 2, true, true,
                               255}),
    [](const testing::TestParamInfo<GrowthCase>& info) { return info.param.name; });

// Cut from 60 entries to 20 while entry 20's date is stored: the cut lands
// inside the view's one page, which gives no fault.
TEST_F(StampwelLiveHost, AListingCutInsideItsLastPageEndsWithReadPastEnd_jobs4) {
  for (unsigned jobs : {1u, 4u}) {
    TwoFileHost setup(alternating(60));
    InsideHost inside(setup);
    TestFileSystem files;
    files.beforeCall = [&](Op op, int index, int) {
      if ((op == Op::storeToMap || op == Op::writeAt) && index == 20)
        fs::resize_file(setup.listing(), 20 * kEntrySize);
    };
    RunResult result = run(files, jobs);
    EXPECT_EQ(result.status, 100) << "jobs " << jobs;
    EXPECT_TRUE(std::regex_match(result.report, std::regex(report(100)))) << result.report;
    Bytes after = readFile(setup.listing());
    // A positioned store after the cut can leave its bytes past the new end.
    ASSERT_GE(after.size(), 20 * kEntrySize);
    for (std::size_t i = 0; i < 20; ++i)
      EXPECT_EQ(dateBytes(after, i), packedBytes(i % 2 == 0 ? kTimeA : kTimeB, kTestZoneOffset));
  }
}

// An entry naming the listing itself gets the listing's time as the stores
// before it left it, for every number of threads: the writer looks it up.
// Positioned writes, as a store through a view moves the file's time only on
// some file systems.
TEST_F(StampwelLiveHost, AnEntryNamingItsOwnListingGetsTheSameDateForEveryJobs_jobs4) {
  {
    TempDir dir;
    writeFile(dir / "probe", Bytes(1, 0));
    support::FileInfo info;
    support::FileSystem& system = support::systemFileSystem();
    std::string probe = (dir / "probe").string();
    system.infoAt(support::FileSystem::kCurrentDirectory, probe.c_str(), info);
    system.identityAt(support::FileSystem::kCurrentDirectory, probe.c_str(), info);
    if (info.fileId == 0) GTEST_SKIP() << "this system gives no file numbers by name";
  }
  for (unsigned jobs : {1u, 2u, 8u}) {
    TwoFileHost setup({"A.TXT", "B.TXT", "LIST.DIR"});
    setModified(setup.listing(), kTimeA);
    InsideHost inside(setup);
    ScopedEnv driveIsHost("DOS_DRIVE_F", setup.host.path().string());
    fs::copy_file(setup.drive / "A.TXT", setup.host / "A.TXT");
    fs::copy_file(setup.drive / "B.TXT", setup.host / "B.TXT");
    setModified(setup.host / "A.TXT", kTimeA);
    setModified(setup.host / "B.TXT", kTimeB);
    TestFileSystem files;
    files.failCall(Op::mapFile, support::kDriveNotReady);
    RunResult result = run(files, jobs);
    ASSERT_EQ(result.status, 0) << result.report;
    // Stored after the first two dates, never the time from before the run.
    auto modified = fs::last_write_time(setup.listing());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(modified).time_since_epoch());
    Bytes after = readFile(setup.listing());
    EXPECT_NE(dateBytes(after, 2), packedBytes(kTimeA, kTestZoneOffset)) << "jobs " << jobs;
    EXPECT_EQ(dateBytes(after, 2), packedBytes(static_cast<std::time_t>(seconds.count()), kTestZoneOffset))
        << "jobs " << jobs;
  }
}

TEST_F(StampwelLiveHost, AFlushThatFailsEndsTheRunWithItsError) {
  TwoFileHost setup(alternating(10));
  InsideHost inside(setup);
  TestFileSystem files;
  files.failCall(Op::syncFile, support::kDriveNotReady);
  RunResult result = run(files, 1);
  EXPECT_EQ(result.status, support::kDriveNotReady);
  EXPECT_TRUE(std::regex_match(result.report, std::regex(report(support::kDriveNotReady)))) << result.report;
  EXPECT_EQ(files.calls(Op::syncFile), 1);
  // A listing the run leaves as it found it needs no flush.
  files.resetCounts();
  EXPECT_EQ(run(files, 1).status, 0);
  EXPECT_EQ(files.calls(Op::syncFile), 0);
}

#ifndef _WIN32
sigset_t currentMask() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}
#endif

// Lookup threads the system will not give: the run goes on with those made
// (none: all on the writer's thread), and the signal mask is as before.
class StampwelShortOfThreads : public StampwelLiveHost, public testing::WithParamInterface<int> {};

TEST_P(StampwelShortOfThreads, RunsWithTheThreadsItGot) {
  int failing = GetParam();
  TwoFileHost setup(alternating(3000));
  InsideHost inside(setup);
  TestFileSystem files;
  int started = 0;
  auto starter = [&](std::function<void()> body) {
    if (started == failing) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started;
    return std::thread(std::move(body));
  };
#ifndef _WIN32
  sigset_t before = currentMask();
#endif
  RunResult result = run(files, 4, starter);
  EXPECT_EQ(result.status, 0) << result.report;
  EXPECT_EQ(started, failing);
#ifndef _WIN32
  sigset_t mask = currentMask();
  for (int number = 1; number < 32; ++number)
    EXPECT_EQ(sigismember(&mask, number), sigismember(&before, number)) << "signal " << number;
#endif
  Bytes after = readFile(setup.listing());
  for (std::size_t i = 0; i < 3000; ++i)
    ASSERT_EQ(dateBytes(after, i), packedBytes(i % 2 == 0 ? kTimeA : kTimeB, kTestZoneOffset)) << i;
}

INSTANTIATE_TEST_SUITE_P(Failing, StampwelShortOfThreads, testing::Values(0, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? "TheFirstThread_jobs4" : "TheThirdThread_jobs4";
                         });

}  // namespace
}  // namespace testing_support
