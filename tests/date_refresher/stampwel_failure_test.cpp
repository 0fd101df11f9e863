// How stampwel ends when a file is missing, short or read-only, and how a
// break and a large directory are handled.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <functional>
#include <ostream>
#include <cstring>
#include <regex>
#include <sstream>

#include "system/break_signals.h"
#include "system/dos_errors.h"
#include "file_access.h"
#include "in_process_run.h"
#include "open_listing.h"
#include "pty_session.h"
#include "refresh_dates.h"
#include "run/run.h"
#include "run_command.h"
#include "stampwel_fixture.h"
#include "stampwel_main.h"
#include "test_file_system.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kFileTime = 1600000000;

// Three bases, ONE, TWO and THREE, with two entries each, all files present.
struct ThreeBases {
  TempDir host;
  TempDir drive;
  std::vector<std::string> names = {"ONE", "TWO", "THREE"};

  ThreeBases() {
    std::vector<Bytes> bases;
    for (std::size_t b = 0; b < names.size(); ++b) {
      auto seed = static_cast<std::uint32_t>(b * 10);
      bases.push_back(makeBase({names[b], names[b], "F:\\"}, seed));
      writeFile(listing(b), concat({makeEntry(names[b] + "1.TXT", seed + 1),
                                    makeEntry(names[b] + "2.TXT", seed + 2)}));
      makeFile(drive / (names[b] + "1.TXT"), kFileTime);
      makeFile(drive / (names[b] + "2.TXT"), kFileTime);
    }
    writeFile(host / "FBASES.DAT", concat(bases));
  }
  fs::path listing(std::size_t b) const { return host / (names[b] + ".DIR"); }
  EnvList env() const { return {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}}; }
};

// An in-process run's surroundings for a host: its directory current, drive
// F: on its drive directory, the test zone in force.
struct InsideHost {
  template <typename Host>
  explicit InsideHost(const Host& setup)
      : here(setup.host.path()),
        drive("DOS_DRIVE_F", setup.drive.path().string()),
        zone("TZ", kTestZone) {
    tzset();
  }
  ChangeDirectory here;
  ScopedEnv drive;
  ScopedEnv zone;
};

enum class Expect { refreshed, untouched };

struct FailureCase {
  const char* name;
  std::function<void(ThreeBases&)> spoil;
  int status;
  std::string lastLine;  // a regular expression
  std::vector<Expect> listings;
};
std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

// Each case with one thread and with lookup threads: the reports and what is
// written must not depend on them.
class StampwelFailures : public testing::TestWithParam<std::tuple<FailureCase, int>> {};

TEST_P(StampwelFailures, EndsWithTheRightReportAndLeavesLaterBasesAlone) {
  const FailureCase& c = std::get<0>(GetParam());
  int jobs = std::get<1>(GetParam());
  ThreeBases setup;
  c.spoil(setup);
  if (IsSkipped()) return;
  Bytes bases = fs::exists(setup.host / "FBASES.DAT") ? readFile(setup.host / "FBASES.DAT") : Bytes{};
  std::vector<Bytes> before;
  for (std::size_t b = 0; b < 3; ++b)
    before.push_back(fs::exists(setup.listing(b)) ? readFile(setup.listing(b)) : Bytes{});

  CommandResult result = runCommand({stampwelPath(), "--jobs", std::to_string(jobs)},
                                    setup.host.path(), setup.env());
  EXPECT_EQ(result.status, c.status) << result.out;
  auto lines = screenLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(c.lastLine))) << lines.back();
  // The banner block always comes first.
  std::vector<std::string> header = stampwelHeader();
  ASSERT_GE(lines.size(), header.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), header);

  Bytes packed = packedBytes(kFileTime, kTestZoneOffset);
  for (std::size_t b = 0; b < c.listings.size(); ++b) {
    if (!fs::exists(setup.listing(b))) continue;
    Bytes expected = before[b];
    if (c.listings[b] == Expect::refreshed)
      for (std::size_t e = 0; e < expected.size() / kEntrySize; ++e)
        std::copy(packed.begin(), packed.end(), expected.begin() + static_cast<long>(e * kEntrySize + 17));
    EXPECT_EQ(readFile(setup.listing(b)), expected) << "listing " << b;
  }
  if (!bases.empty()) {
    EXPECT_EQ(readFile(setup.host / "FBASES.DAT"), bases);
  }
}

std::string report(int number) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\\.", number);
  return text;
}

using E = Expect;

INSTANTIATE_TEST_SUITE_P(
    Failures, StampwelFailures,
    testing::Combine(testing::Values(
        FailureCase{"NoFailure", [](ThreeBases&) {}, 0, "THREE", {E::refreshed, E::refreshed, E::refreshed}},
        FailureCase{"FbasesDatMissing", [](ThreeBases& s) { fs::remove(s.host / "FBASES.DAT"); }, 2,
                    report(2), {E::untouched, E::untouched, E::untouched}},
        FailureCase{"FbasesDatReadOnlyEvenForRoot",
                    [](ThreeBases& s) { makeReadOnly(s.host / "FBASES.DAT"); }, 5,
                    report(5), {E::untouched, E::untouched, E::untouched}},
        FailureCase{"FbasesDatEmptyEndsNormally",
                    [](ThreeBases& s) { fs::resize_file(s.host / "FBASES.DAT", 0); }, 0, "",
                    {E::untouched, E::untouched, E::untouched}},
        FailureCase{"FbasesDatTrailingPartialRecord",
                    [](ThreeBases& s) { fs::resize_file(s.host / "FBASES.DAT", 204 + 100); }, 100,
                    report(100), {E::refreshed, E::untouched, E::untouched}},
        FailureCase{"ListingMissing", [](ThreeBases& s) { fs::remove(s.listing(1)); }, 2,
                    report(2), {E::refreshed, E::untouched, E::untouched}},
        FailureCase{"ListingReadOnly",
                    [](ThreeBases& s) { makeReadOnly(s.listing(1)); }, 5, report(5),
                    {E::refreshed, E::untouched, E::untouched}},
        FailureCase{"ListingReadOnlyAttribute",
                    [](ThreeBases& s) {
                      if (!setDosAttrib(s.listing(1), "0x1")) GTEST_SKIP() << kNoUserAttributes;
                    },
                    5, report(5), {E::refreshed, E::untouched, E::untouched}},
        FailureCase{"ListingShorterThanOneEntryIsSkipped",
                    [](ThreeBases& s) { fs::resize_file(s.listing(1), 59); }, 0, "THREE",
                    {E::refreshed, E::untouched, E::refreshed}},
        FailureCase{"ListingTrailingPartialEntry",
                    [](ThreeBases& s) { fs::resize_file(s.listing(1), 60 * 2 + 30); }, 100,
                    report(100), {E::refreshed, E::refreshed, E::untouched}}),
                     testing::Values(1, 4)),
    [](const testing::TestParamInfo<std::tuple<FailureCase, int>>& info) {
      return std::string(std::get<0>(info.param).name) + "_jobs" +
             std::to_string(std::get<1>(info.param));
    });

TEST(StampwelFailures, ReportNamesTheCheckSiteInTheRun) {
  // A missing FBASES.DAT is reported from the run's own source file, under
  // the segment that file's name always gives.
  ThreeBases setup;
  fs::remove(setup.host / "FBASES.DAT");
  auto lines = screenLines(runCommand({stampwelPath()}, setup.host.path(), setup.env()).out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("Runtime error 002 at BEC6:")) << lines.back();
}

TEST(StampwelFailures, MissingListingShowsTheBaseNameBeforeTheReport) {
  ThreeBases setup;
  fs::remove(setup.listing(1));
  auto lines = screenLines(
      runCommand({stampwelPath(), "--jobs", "4"}, setup.host.path(), setup.env()).out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "TWO");
}

// In-process runs on the file-system seam.
class StampwelInProcess : public testing::Test {
 protected:
  void SetUp() override { support::bindConsole(console_); }
  ScriptedConsole console_;
};

TEST_F(StampwelInProcess, BreakEndsTheRunAfterTheEntryInHand) {
  ThreeBases setup;
  ChangeDirectory here(setup.host.path());
  ScopedEnv drive("DOS_DRIVE_F", setup.drive.path().string());
  TestFileSystem files;
  // Ctrl-C arrives while the first entry of the second base is being written.
  files.beforeCall = [](Op op, int index, int) {
    // Through the mapping, or by positioned writes where there is none.
    if ((op == Op::storeToMap || op == Op::writeAt) && index == 2) support::requestBreak();
  };
  std::vector<Bytes> before;
  for (std::size_t b = 0; b < 3; ++b) before.push_back(readFile(setup.listing(b)));

  RunResult result = runInProcess([&] { stampwel::refreshDates(files, 1); });
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.report, "");
  Bytes two = readFile(setup.listing(1));
  EXPECT_NE(dateBytes(two, 0), dateBytes(before[1], 0));  // written whole
  EXPECT_EQ(dateBytes(two, 1), dateBytes(before[1], 1));  // never reached
  EXPECT_EQ(readFile(setup.listing(2)), before[2]);
}

TEST_F(StampwelInProcess, ADirectoryInAnotherCaseIsListedOnceForAllItsEntries) {
  TempDir host;
  TempDir drive;
  constexpr int kEntries = 200;
  std::vector<Bytes> entries;
  for (int i = 0; i < kEntries; ++i) {
    std::string name = "FILE" + std::to_string(i) + ".TXT";
    entries.push_back(makeEntry(name, static_cast<std::uint32_t>(i)));
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    makeFile(drive / lower, kFileTime);
  }
  writeFile(host / "BIG.DIR", concat(entries));
  writeFile(host / "FBASES.DAT", makeBase({"Big", "BIG", "F:\\"}, 1));
  ChangeDirectory here(host.path());
  ScopedEnv driveVariable("DOS_DRIVE_F", drive.path().string());
  TestFileSystem files;

  RunResult result = runInProcess([&] { stampwel::refreshDates(files, 1); });
  ASSERT_EQ(result.status, 0);
  // FBASES.DAT and BIG.DIR are found under their exact names: the one listing
  // is of the files directory. A file system that ignores case finds every
  // entry by its name and needs none.
  EXPECT_EQ(files.calls(Op::listDirectory), fileNamesIgnoreCase() ? 0 : 1);
  EXPECT_EQ(files.calls(Op::openDirectory), 1);
  // One metadata call an entry, one for the first entry's exact try, and
  // the listing's own look at its end (whether its name still leads to it).
  EXPECT_LE(files.calls(Op::basicInfoAt), kEntries + 2) << files.calls(Op::basicInfoAt);
  Bytes after = readFile(host / "BIG.DIR");
  for (int i = 0; i < kEntries; ++i)
    ASSERT_NE(dateBytes(after, static_cast<std::size_t>(i)),
              dateBytes(concat(entries), static_cast<std::size_t>(i)));
}

// Finding that a directory is not there lists each directory on the way to
// it: done once for the base, not once an entry, with one thread or several.
TEST_F(StampwelInProcess, AFilesDirectoryNotThereIsLookedForOnceForAllItsEntries) {
  TempDir host;
  TempDir drive;
  constexpr int kEntries = 300;
  std::vector<Bytes> entries;
  for (int i = 0; i < kEntries; ++i)
    entries.push_back(makeEntry("FILE" + std::to_string(i) + ".TXT", static_cast<std::uint32_t>(i)));
  fs::create_directories(drive / "files");
  writeFile(host / "GONE.DIR", concat(entries));
  writeFile(host / "FBASES.DAT", makeBase({"Gone", "GONE", "F:\\FILES\\GONE\\"}, 1));
  ChangeDirectory here(host.path());
  ScopedEnv driveVariable("DOS_DRIVE_F", drive.path().string());
  for (unsigned jobs : {1u, 4u}) {
    TestFileSystem files;
    testing::internal::CaptureStderr();
    RunResult result = runInProcess([&] { stampwel::refreshDates(files, jobs); });
    std::string notes = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result.status, 0) << jobs;
    EXPECT_NE(notes.find("is not there"), std::string::npos) << notes;
    // Each look lists the drive's root and FILES. The entries' lookups, the
    // next base's readying and the note's own check look a few times in
    // all: not twice an entry.
    EXPECT_LE(files.calls(Op::listDirectory), 16) << jobs;
    EXPECT_EQ(readFile(host / "GONE.DIR"), concat(entries)) << jobs;
  }
}

// What a run costs when most dates already stand, as on every run after the
// first: an entry whose file gives the date it holds needs no write, and
// where nothing tells a hidden file's entry from a current one (--quiet
// without --verbose) not the file's DOS attributes either (hidden or not,
// the entry stays). Where the notes tell it, they are read.
class StampwelStandingDates : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { support::bindConsole(console_); }
  struct Counts {
    int attributeReads;
    int writes;
  };
  Counts run(TestFileSystem& files, stampwel::ReportOptions options = {.quiet = true}) {
    files.resetCounts();
    RunResult result = runInProcess(
        [&] { stampwel::refreshDates(files, static_cast<unsigned>(GetParam()), options); });
    EXPECT_EQ(result.status, 0) << result.report;
    return {files.calls(Op::addDosAttributesAt), files.calls(Op::storeToMap) + files.calls(Op::writeAt)};
  }
  ScriptedConsole console_;
};

INSTANTIATE_TEST_SUITE_P(Jobs, StampwelStandingDates, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) {
                           return "jobs" + std::to_string(info.param);
                         });

TEST_P(StampwelStandingDates, AreNeitherAskedForAttributesNorWritten) {
  OneLongBase setup;  // 1000 entries naming 50 files, 20 entries each
  InsideHost inside(setup);
  TestFileSystem files;

  Counts first = run(files);
  EXPECT_EQ(first.attributeReads, 1000);  // every date changes: once for each
  EXPECT_EQ(first.writes, 1000);
  Bytes refreshed = readFile(setup.path());
  EXPECT_TRUE(refreshed == setup.refreshedPrefix(OneLongBase::kEntries));

  Counts second = run(files);
  EXPECT_EQ(second.attributeReads, 0);
  EXPECT_EQ(second.writes, 0);
  EXPECT_TRUE(readFile(setup.path()) == refreshed);
  Counts told = run(files, {});
  EXPECT_EQ(told.attributeReads, 1000);
  EXPECT_EQ(told.writes, 0);
  EXPECT_TRUE(readFile(setup.path()) == refreshed);

  // One file an hour newer (near enough to the date held that only local
  // time tells them apart) and one a year older.
  setModified(setup.drive / "F1.TXT", OneLongBase::kFileTime + 3600);
  setModified(setup.drive / "F2.TXT", OneLongBase::kFileTime - 365 * 86400);
  Counts third = run(files);
  EXPECT_EQ(third.attributeReads, 40);
  EXPECT_EQ(third.writes, 40);
  Bytes after = readFile(setup.path());
  for (std::size_t i = 0; i < OneLongBase::kEntries; ++i) {
    std::time_t when = OneLongBase::kFileTime + (i % 50 == 1 ? 3600 : i % 50 == 2 ? -365 * 86400 : 0);
    ASSERT_EQ(dateBytes(after, i), packedBytes(when, kTestZoneOffset)) << "entry " << i;
  }
}

// Faults met while stores go through the mapping, and a file system that
// gives none, with one thread and with lookup threads.
class StampwelMapped : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    support::bindConsole(console_);
    if (!systemFileSystemMaps()) GTEST_SKIP() << "this platform's file system gives no shared views yet";
  }
  RunResult run(TestFileSystem& files) {
    return runInProcess([&] { stampwel::refreshDates(files, static_cast<unsigned>(GetParam())); });
  }
  ScriptedConsole console_;
};

INSTANTIATE_TEST_SUITE_P(Jobs, StampwelMapped, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) {
                           return "jobs" + std::to_string(info.param);
                         });


TEST_P(StampwelMapped, AListingCutShortWhileMappedEndsWithReadPastEnd) {
  OneLongBase setup;
  InsideHost inside(setup);
  TestFileSystem files;
  // While entry 500 is stored, another hand cuts the listing to 150 entries:
  // the pages past its new end are gone from the mapping.
  constexpr std::size_t kKept = 150;
  files.beforeCall = [&](Op op, int index, int) {
    if (op == Op::storeToMap && index == 500) fs::resize_file(setup.path(), kKept * kEntrySize);
  };
  RunResult result = run(files);
  EXPECT_EQ(result.status, 100);
  EXPECT_TRUE(std::regex_match(result.report, std::regex(report(100) + "\r\n"))) << result.report;
  Bytes after = readFile(setup.path());
  Bytes expected = setup.refreshedPrefix(kKept);
  expected.resize(kKept * kEntrySize);
  EXPECT_TRUE(after == expected);
}

TEST_P(StampwelMapped, AStoreThatFindsNoRoomEndsWithWriteFailed) {
  OneLongBase setup;
  InsideHost inside(setup);
  TestFileSystem files;
  files.failCall(Op::storeToMap, support::kWriteFailed, 700);
  RunResult result = run(files);
  EXPECT_EQ(result.status, 101);
  EXPECT_TRUE(std::regex_match(result.report, std::regex(report(101) + "\r\n"))) << result.report;
  EXPECT_TRUE(readFile(setup.path()) == setup.refreshedPrefix(700));
}

// What was stored through the view is written to the file before its flush,
// and a failure there is the run's.
TEST_P(StampwelMapped, AViewIsWrittenBeforeTheListingsFlush) {
  OneLongBase setup;
  InsideHost inside(setup);
  TestFileSystem files;
  RunResult result = run(files);
  EXPECT_EQ(result.status, 0) << result.report;
  std::vector<Op> flushes;
  for (Op op : files.history())
    if (op == Op::syncMap || op == Op::syncFile) flushes.push_back(op);
  EXPECT_EQ(flushes, (std::vector<Op>{Op::syncMap, Op::syncFile}));

  writeFile(setup.path(), setup.listing);  // every date to change again
  TestFileSystem failing;
  failing.failCall(Op::syncMap, support::kDataError);
  result = run(failing);
  EXPECT_EQ(result.status, support::kDataError);
  EXPECT_EQ(failing.calls(Op::syncFile), 0);
}

TEST_P(StampwelMapped, AFileSystemWithoutSharedMappingsGetsPositionedWrites) {
  ThreeBases setup;
  InsideHost inside(setup);
  TestFileSystem files;
  files.failCall(Op::mapFile, support::kDriveNotReady);  // ONE.DIR's mapping
  RunResult result = run(files);
  EXPECT_EQ(result.status, 0) << result.report;
  EXPECT_EQ(files.calls(Op::writeAt), 2);     // ONE's two entries
  EXPECT_EQ(files.calls(Op::storeToMap), 4);  // TWO's and THREE's
  Bytes packed = packedBytes(kFileTime, kTestZoneOffset);
  for (std::size_t b = 0; b < 3; ++b)
    for (std::size_t e = 0; e < 2; ++e)
      EXPECT_EQ(dateBytes(readFile(setup.listing(b)), e), packed) << b << " " << e;
}

// The host replaces the listing by a rename while the run refreshes it (a
// copy put in its place): the stores went into the file let go, so the file
// under the name is refreshed anew; one replaced at every pass ends the run.
class StampwelReplaced : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { support::bindConsole(console_); }
  // Replaces the listing at every `every`th store, up to `times` times.
  RunResult runReplacing(const OneLongBase& setup, int every, int times,
                         const stampwel::ReportOptions& options = {}) {
    TestFileSystem files;
    int stores = 0;
    int replaced = 0;
    bool renames = true;
    files.beforeCall = [&](Op op, int, int) {
      if ((op != Op::storeToMap && op != Op::writeAt) || ++stores % every != 0 ||
          replaced == times || !renames)
        return;
      fs::path copy = setup.host / "LONG.NEW";
      fs::copy_file(setup.path(), copy);
      std::error_code error;
      fs::rename(copy, setup.path(), error);  // Windows: not over a file held open
      if (error) fs::remove(copy);
      renames = !error;
      if (!error) ++replaced;
    };
    testing::internal::CaptureStderr();
    RunResult result =
        runInProcess([&] { stampwel::refreshDates(files, static_cast<unsigned>(GetParam()), options); });
    notes = testing::internal::GetCapturedStderr();
    if (replaced == 0) skipped = true;
    return result;
  }
  ScriptedConsole console_;
  std::string notes;
  bool skipped = false;
};

INSTANTIATE_TEST_SUITE_P(Jobs, StampwelReplaced, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) {
                           return "jobs" + std::to_string(info.param);
                         });

// The lines of the standard error, each without the tool's name before it.
std::vector<std::string> noteLines(const std::string& notes) {
  std::vector<std::string> lines;
  std::istringstream in(notes);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(": ") + 2));
  return lines;
}

const std::string kReplacedNote =
    "Long: listing LONG.DIR was replaced while the run refreshed it; refreshing the new file";

TEST_P(StampwelReplaced, AListingReplacedMidRunIsRefreshedAnew) {
  OneLongBase setup;
  InsideHost inside(setup);
  RunResult result = runReplacing(setup, 500, 1, {.verbose = true});
  if (skipped) GTEST_SKIP() << "this system renames no file over one held open";
  EXPECT_EQ(result.status, 0) << result.report;
  EXPECT_EQ(noteLines(notes), std::vector<std::string>{kReplacedNote});
  EXPECT_TRUE(readFile(setup.path()) == setup.refreshedPrefix(OneLongBase::kEntries));
  // The summary tells of the file the name leads to: each entry once.
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(console_.screen, summary,
                                std::regex(R"(1000 entries in 1 base: (\d+) dates changed, (\d+) already current, 0 files not found)")))
      << console_.screen.substr(console_.screen.size() - 200);
  EXPECT_EQ(std::stoi(summary[1]) + std::stoi(summary[2]), 1000);
  EXPECT_GT(std::stoi(summary[2]), 0);
}

// A status of its own: 32 means a held lock, and nothing was done.
TEST_P(StampwelReplaced, AListingReplacedAtEveryPassEndsWithItsOwnStatus) {
  OneLongBase setup;
  InsideHost inside(setup);
  RunResult result = runReplacing(setup, 100, 1000);
  if (skipped) GTEST_SKIP() << "this system renames no file over one held open";
  EXPECT_EQ(result.status, 33);
  EXPECT_TRUE(std::regex_match(result.report, std::regex(report(33) + "\r\n"))) << result.report;
  std::vector<std::string> lines = noteLines(notes);
  ASSERT_EQ(lines.size(), stampwel::OpenListing::kMaxReplacements + 1u) << notes;
  for (int i = 0; i < stampwel::OpenListing::kMaxReplacements; ++i) EXPECT_EQ(lines[i], kReplacedNote);
  EXPECT_TRUE(std::regex_match(
      lines.back(),
      std::regex(
          R"(cannot finish listing LONG\.DIR \(.*LONG\.DIR\): Replaced by another process again and again)")))
      << notes;
}
// With one lookup thread, the next base's directory is readied off the
// listing's path: held there, the readying keeps the writer from nothing, so
// the run reaches its flush of the listings (at its end) while it waits. (The wait is bounded only so that a
// writer waiting for it fails the test, not hangs it.)
TEST(StampwelNextBase, IsReadiedWithoutTheWriterWaiting) {
  OneLongBase setup;  // more entries than a thread claims at once
  writeFile(setup.host / "FBASES.DAT", concat({makeBase({"Long", "LONG", "F:\\"}, 1),
                                               makeBase({"Again", "LONG", "F:\\"}, 2)}));
  InsideHost inside(setup);
  ScriptedConsole console;
  support::bindConsole(console);
  TestFileSystem files;
  const std::thread::id writer = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable flushed;
  bool listingFlushed = false;
  bool writerWaited = false;
  std::atomic<int> directories{0};
  files.beforeCall = [&](Op op, int, int) {
    if (op != Op::syncFile || std::this_thread::get_id() != writer) return;
    std::lock_guard lock(mutex);
    listingFlushed = true;
    flushed.notify_all();
  };
  // The first directory opened is the base's own, for a lookup (the
  // writer's or the thread's); the next is the next base's, readied.
  files.holdBeforeCall = [&](Op op) {
    if (op != Op::openDirectory || ++directories != 2 || std::this_thread::get_id() == writer)
      return;
    std::unique_lock lock(mutex);
    if (!flushed.wait_for(lock, std::chrono::seconds(20), [&] { return listingFlushed; }))
      writerWaited = true;
  };
  RunResult result = runInProcess([&] { stampwel::refreshDates(files, 2); });
  EXPECT_EQ(result.status, 0) << result.report;
  EXPECT_GE(directories.load(), 2);
  EXPECT_FALSE(writerWaited);
}

// A readying that comes after its base has started is left: the base has
// listed its directory itself, and the readied one must not stand in for
// the next base's (which it would keep from being readied). Three bases in
// three directories, their names in another case than the disk's; the
// readying of the second is held until the second base opened its own.
TEST(StampwelNextBase, ReadiedTooLateIsLeftAndTheBaseAfterIsReadied) {
  if (fileNamesIgnoreCase()) GTEST_SKIP() << "names in another case need no listing here";
  TempDir host;
  TempDir drive;
  std::vector<Bytes> bases;
  for (int b = 1; b <= 3; ++b) {
    std::string d = "D" + std::to_string(b);
    std::vector<Bytes> entries;
    fs::create_directory(drive / d);
    for (int i = 0; i < 100; ++i) {  // more than a thread claims at once
      entries.push_back(makeEntry("FILE" + std::to_string(i) + ".TXT", static_cast<std::uint32_t>(i)));
      makeFile(drive / d / ("file" + std::to_string(i) + ".txt"), kFileTime);
    }
    writeFile(host / (d + ".DIR"), concat(entries));
    bases.push_back(makeBase({d, d, "F:\\" + d + "\\"}, static_cast<std::uint32_t>(b)));
  }
  writeFile(host / "FBASES.DAT", concat(bases));
  ChangeDirectory here(host.path());
  ScopedEnv driveVariable("DOS_DRIVE_F", drive.path().string());
  ScopedEnv zone("TZ", kTestZone);
  tzset();
  ScriptedConsole console;
  support::bindConsole(console);
  TestFileSystem files;
  std::mutex mutex;
  std::condition_variable opened;
  int directories = 0;
  bool heldTooLong = false;
  // The first directory opened is the first base's, by a lookup; the second
  // the second base's, readied; the third the second base's, by a lookup.
  files.holdBeforeCall = [&](Op op) {
    if (op != Op::openDirectory) return;
    std::unique_lock lock(mutex);
    int number = ++directories;
    opened.notify_all();
    if (number == 2 &&
        !opened.wait_for(lock, std::chrono::seconds(20), [&] { return directories >= 3; }))
      heldTooLong = true;
  };
  RunResult result = runInProcess([&] { stampwel::refreshDates(files, 2); });
  EXPECT_EQ(result.status, 0) << result.report;
  EXPECT_FALSE(heldTooLong);
  // Each directory listed once: the late one not at all.
  EXPECT_EQ(files.calls(Op::listDirectory), 3);
  for (int b = 1; b <= 3; ++b) {
    Bytes after = readFile(host / ("D" + std::to_string(b) + ".DIR"));
    for (std::size_t i = 0; i < 100; ++i)
      ASSERT_EQ(dateBytes(after, i), packedBytes(kFileTime, kTestZoneOffset)) << b << " " << i;
  }
}

}  // namespace
}  // namespace testing_support
