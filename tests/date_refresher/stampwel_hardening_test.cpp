// stampwel started oddly, stopped by signals, sharing its files with a live
// host, and meeting failures that must cost no more than they touch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

#include "system/break_signals.h"
#include "system/dos_errors.h"
#include "in_process_run.h"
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

// Two bases of three entries each, files on drive F: under "Files" (stored
// as FILES) in lower case (stored in upper case): every lookup goes through
// the folded listings.
struct SmallHost {
  TempDir host;
  TempDir drive;
  std::vector<Bytes> before;

  SmallHost() {
    fs::create_directories(drive / "Files");
    std::vector<Bytes> bases;
    for (int b = 0; b < 2; ++b) {
      std::string name = "BASE" + std::to_string(b);
      bases.push_back(makeBase({name, name, "F:\\FILES\\"}, static_cast<std::uint32_t>(b)));
      std::vector<Bytes> entries;
      for (int e = 0; e < 3; ++e) {
        std::string file = name + "_" + std::to_string(e) + ".TXT";
        entries.push_back(makeEntry(file, static_cast<std::uint32_t>(10 * b + e)));
        std::string onDisk = file;
        for (char& ch : onDisk) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        makeFile(drive / "Files" / onDisk, kFileTime);
      }
      writeFile(listing(b), concat(entries));
      before.push_back(readFile(listing(b)));
    }
    writeFile(host / "FBASES.DAT", concat(bases));
    before.push_back(readFile(host / "FBASES.DAT"));
  }
  fs::path listing(int b) const { return host / ("BASE" + std::to_string(b) + ".DIR"); }
  EnvList env() const { return {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}}; }
  void setEnv() const {
    for (const auto& [name, value] : env()) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The listing as it should be when entries [0, refreshed) were refreshed.
  Bytes expected(int b, std::size_t refreshed) const {
    Bytes bytes = before[static_cast<std::size_t>(b)];
    Bytes packed = packedBytes(kFileTime, kTestZoneOffset);
    for (std::size_t e = 0; e < refreshed; ++e)
      std::copy(packed.begin(), packed.end(), bytes.begin() + static_cast<long>(e * kEntrySize + 17));
    return bytes;
  }
  Bytes bases() const { return before.back(); }
};

// --- Started with closed or failing standard streams -------------------------

struct StreamCase {
  const char* name;
  ChildSetup setup;
  bool listingMissing;
  int status;
  const char* errorText;  // in the standard error; "" for none
  bool needsFullDevice = false;  // /dev/full: Linux and FreeBSD, not macOS
};
std::ostream& operator<<(std::ostream& os, const StreamCase& c) { return os << c.name; }

void pointAt(int fd, const char* path) {
  int opened = ::open(path, O_WRONLY);
  ::dup2(opened, fd);
  ::close(opened);
}

class StampwelStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(StampwelStreams, NoConsoleTextLandsInAHostFile) {
  const StreamCase& c = GetParam();
  if (c.needsFullDevice && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  SmallHost setup;
  if (c.listingMissing) fs::remove(setup.listing(1));
  CommandResult result = runCommand({stampwelPath()}, setup.host.path(), setup.env(), c.setup);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(readFile(setup.host / "FBASES.DAT"), setup.bases());
  EXPECT_EQ(readFile(setup.listing(0)), setup.expected(0, 3));
  if (!c.listingMissing) {
    EXPECT_EQ(readFile(setup.listing(1)), setup.expected(1, 3));
  } else {
    EXPECT_FALSE(fs::exists(setup.listing(1)));
  }
  if (*c.errorText != '\0') {
    EXPECT_NE(result.err.find(c.errorText), std::string::npos) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StampwelStreams,
    testing::Values(
        // FBASES.DAT would take descriptor 1 and receive the banner and report.
        StreamCase{"StdoutClosedListingMissing", [] { ::close(1); }, true, 2, ""},
        StreamCase{"AllStreamsClosed", [] { ::close(0); ::close(1); ::close(2); }, false, 0, ""},
        // Every line lost: the work is done, the run still fails, and says why.
        StreamCase{"StdoutFull", [] { pointAt(1, "/dev/full"); }, false, 101,
                   "stampwel: write error on the standard output: No space left on device", true},
        StreamCase{"StdoutFullAndAReport", [] { pointAt(1, "/dev/full"); }, true, 2,
                   "write error on the standard output", true}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(StampwelStreams, FullStdoutReportsOnceOnly) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  SmallHost setup;
  fs::remove(setup.listing(1));
  CommandResult result = runCommand({stampwelPath()}, setup.host.path(), setup.env(),
                                    [] { pointAt(1, "/dev/full"); });
  EXPECT_EQ(screenLines(result.err).size(), 1u) << result.err;
}

// --- The time zone ----------------------------------------------------------

struct ZoneCase {
  const char* name;
  std::function<std::string(const fs::path& scratch)> tz;  // TZ's value
  int status;
};
std::ostream& operator<<(std::ostream& os, const ZoneCase& c) { return os << c.name; }

class StampwelZones : public testing::TestWithParam<ZoneCase> {};

TEST_P(StampwelZones, AZoneThatDidNotLoadRefusesTheRun) {
  const ZoneCase& c = GetParam();
  SmallHost setup;
  TempDir scratch;
  EnvList env = setup.env();
  env.back().second = c.tz(scratch.path());
  CommandResult result = runCommand({stampwelPath()}, setup.host.path(), env);
  EXPECT_EQ(result.status, c.status) << result.err;
  if (c.status == 2) {
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("time zone"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(setup.listing(0)), setup.before[0]);
    EXPECT_EQ(readFile(setup.listing(1)), setup.before[1]);
  } else {
    EXPECT_EQ(result.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, StampwelZones,
    testing::Values(
        ZoneCase{"ZoneFileIsNotAZone", [](const fs::path& d) {
                   writeFile(d / "Broken", {'n', 'o', 'p', 'e', '\n'});
                   return (d / "Broken").string();
                 }, 2},
        ZoneCase{"ZoneFileCannotBeRead", [](const fs::path& d) {
                   fs::create_directories(d / "Zone");  // reading it fails
                   return ":" + (d / "Zone").string();
                 }, 2},
        ZoneCase{"UnknownZoneName", [](const fs::path&) { return std::string("Nowhere/City"); }, 2},
        ZoneCase{"RuleNeedsNoFile", [](const fs::path&) { return std::string("CET-1CEST,M3.5.0,M10.5.0/3"); }, 0},
        ZoneCase{"EmptyIsUtc", [](const fs::path&) { return std::string(""); }, 0}),
    [](const testing::TestParamInfo<ZoneCase>& info) { return info.param.name; });

// --- Signals, raised at a chosen entry ---------------------------------------

struct SignalCase {
  const char* name;
  int number;
  bool ignoredAtStart;  // as under nohup, or a background job of a script
  int status;
};
std::ostream& operator<<(std::ostream& os, const SignalCase& c) { return os << c.name; }

class StampwelSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(StampwelSignals, StopBetweenEntriesUnlessIgnoredAtStart) {
  const SignalCase& c = GetParam();
  SmallHost setup;
  // The signal arrives while the second entry of the first base is written.
  CommandResult result = runInChild(
      [&] {
        setup.setEnv();
        TestFileSystem files;
        files.beforeCall = [&](Op op, int index, int) {
          if (op == Op::storeToMap && index == 1) ::raise(c.number);
        };
        char name[] = "stampwel";
        char* argv[] = {name, nullptr};
        return stampwel::stampwelMain(1, argv, files);
      },
      setup.host.path(), [&] {
        if (c.ignoredAtStart) ::signal(c.number, SIG_IGN);
      });
  EXPECT_EQ(result.status, c.status) << result.err;
  bool stopped = c.status == 255;
  EXPECT_EQ(readFile(setup.listing(0)), setup.expected(0, stopped ? 2 : 3));
  EXPECT_EQ(readFile(setup.listing(1)), stopped ? setup.before[1] : setup.expected(1, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StampwelSignals,
    testing::Values(SignalCase{"Interrupt", SIGINT, false, 255},
                    SignalCase{"Terminate", SIGTERM, false, 255},
                    SignalCase{"HangUp", SIGHUP, false, 255},
                    SignalCase{"HangUpUnderNohup", SIGHUP, true, 0},
                    SignalCase{"InterruptInABackgroundJob", SIGINT, true, 0}),
    [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// --- In-process runs on the seam ---------------------------------------------

class StampwelOnTheSeam : public testing::Test {
 protected:
  void SetUp() override {
    support::bindConsole(console_);
    tzset();
  }
  void TearDown() override {
    zone_.reset();
    tzset();
  }
  ScriptedConsole console_;
  std::optional<ScopedEnv> zone_{std::in_place, "TZ", kTestZone};
};

TEST_F(StampwelOnTheSeam, AChangeTheHostMadeToAnEntryMeanwhileSurvives) {
  SmallHost setup;
  ChangeDirectory here(setup.host.path());
  ScopedEnv drive("DOS_DRIVE_F", setup.drive.path().string());
  TestFileSystem files;
  // Between our read of the first entry and our write of its date, the host
  // raises a download count (byte 40) and edits the description (byte 50).
  files.beforeCall = [&](Op op, int index, int) {
    if (op != Op::storeToMap || index != 0) return;
    int fd = ::open(setup.listing(0).c_str(), O_WRONLY);
    const std::uint8_t count = 0x42, text = 'x';
    ASSERT_EQ(::pwrite(fd, &count, 1, 40), 1);
    ASSERT_EQ(::pwrite(fd, &text, 1, 50), 1);
    ::close(fd);
  };
  RunResult result = runInProcess([&] { stampwel::refreshDates(files, 1); });
  ASSERT_EQ(result.status, 0);
  Bytes expected = setup.expected(0, 3);
  expected[40] = 0x42;
  expected[50] = 'x';
  EXPECT_EQ(readFile(setup.listing(0)), expected);
}

struct TransientCase {
  const char* name;
  Op op;
  int skip;  // calls of op let through first
  std::size_t staleEntry;
};
std::ostream& operator<<(std::ostream& os, const TransientCase& c) { return os << c.name; }

class StampwelTransientFailures : public StampwelOnTheSeam,
                                  public testing::WithParamInterface<TransientCase> {};

TEST_P(StampwelTransientFailures, OneFailureCostsOneEntry) {
  const TransientCase& c = GetParam();
  SmallHost setup;
  ChangeDirectory here(setup.host.path());
  ScopedEnv drive("DOS_DRIVE_F", setup.drive.path().string());
  TestFileSystem files;
  files.failCall(c.op, support::kDataError, c.skip);
  RunResult result = runInProcess([&] { stampwel::refreshDates(files, 1); });
  EXPECT_EQ(result.status, 0);
  Bytes expected = setup.expected(0, 3);
  Bytes before = setup.before[0];
  std::copy_n(before.begin() + static_cast<long>(c.staleEntry * kEntrySize + 17), 4,
              expected.begin() + static_cast<long>(c.staleEntry * kEntrySize + 17));
  EXPECT_EQ(readFile(setup.listing(0)), expected);
  EXPECT_EQ(readFile(setup.listing(1)), setup.expected(1, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StampwelTransientFailures,
    testing::Values(
        // FBASES.DAT and the listing are found under their own names; the
        // files directory (stored FILES, "Files" on disk) needs a listing of
        // the drive's directory to be found, then one of its own.
        TransientCase{"ResolvingTheDirectory", Op::listDirectory, 0, 0},
        TransientCase{"OpeningTheDirectory", Op::openDirectory, 1, 0},
        TransientCase{"ListingTheDirectory", Op::listDirectory, 1, 0},
        // The lookups' metadata: the first entry's exact name (missing),
        // the first entry, the second entry.
        TransientCase{"LookingUpOneFile", Op::basicInfoAt, 2, 1}),
    [](const testing::TestParamInfo<TransientCase>& info) { return info.param.name; });

// --- A listing that is FBASES.DAT itself ------------------------------------

TEST(StampwelRecordReads, ABaseRecordReadAfterTheRunWroteThereShowsTheWrite) {
  // The first base's listing name is "FBASES.DAT" and a zero byte, so its
  // listing is FBASES.DAT read as 60-byte entries. Its entry 4 (bytes 240 on)
  // names B.TX, whose date lands in bytes 257-260: inside the second base's
  // listing name. The second base must be read with those new bytes, or its
  // listing is not found.
  TempDir host;
  TempDir drive;
  std::time_t when = kFileTime;
  Bytes packed;
  for (;; when += 2) {  // a date whose bytes can stand in a file name
    packed = packedBytes(when, kTestZoneOffset);
    bool usable = true;
    for (std::uint8_t b : packed) usable = usable && b != 0 && b != '/' && b != '\\';
    if (usable) break;
  }
  makeFile(drive / "B.TX", when);
  Bytes bases(5 * kBaseSize, 0);
  putShortString(bases, 0, "Self");
  putShortString(bases, 41, std::string("FBASES.DAT\0", 11));
  putShortString(bases, 143, "D:\\");
  putShortString(bases, 204, "Two");
  putShortString(bases, 240, "B.TX");
  putShortString(bases, 245, "TWOLISTING_XXXX");
  putShortString(bases, 347, "D:\\");
  for (std::size_t b = 2; b < 5; ++b) putShortString(bases, b * kBaseSize + 41, "E");
  writeFile(host / "FBASES.DAT", bases);
  writeFile(host / "E.DIR", {});
  std::string fresh = "TWOLISTING_" + std::string(packed.begin(), packed.end()) + ".DIR";
  writeFile(host / fresh, {});

  CommandResult result = runCommand({stampwelPath()}, host.path(),
                                    {{"DOS_DRIVE_D", drive.path().string()}, {"TZ", kTestZone}});
  EXPECT_EQ(result.status, 0) << result.out;
  Bytes expected = bases;
  std::copy(packed.begin(), packed.end(), expected.begin() + 257);
  EXPECT_EQ(readFile(host / "FBASES.DAT"), expected);
}

}  // namespace
}  // namespace testing_support
