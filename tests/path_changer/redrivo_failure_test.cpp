// How redrivo ends when a file is missing, short, read-only or fails to be
// written, seen through a real pseudo-terminal.
#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "system/dos_errors.h"
#include "file_access.h"
#include "pty_session.h"
#include "redrivo_fixture.h"
#include "change_paths.h"
#include "redrivo_main.h"
#include "run_command.h"
#include "test_file_system.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

struct FailureCase {
  const char* name;
  std::function<void(RedrivoHost&)> spoil;  // after the standard host is written
  std::string keys;                         // all typed after the banner
  int status;
  std::string lastLine;  // a regular expression
  bool configRewritten;
  std::string fileLine = "";  // the file named on the standard error, last (a regular expression)
};
std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

class RedrivoFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(RedrivoFailures, EndsWithTheRightMessageAndStatus) {
  const FailureCase& c = GetParam();
  RedrivoHost host;
  host.write(1);
  c.spoil(host);
  if (IsSkipped()) return;
  bool hadConfig = fs::exists(host.mysticPath());
  Bytes configBefore = hadConfig ? readFile(host.mysticPath()) : Bytes{};
  Bytes languageBefore =
      fs::exists(host.languagePath()) ? readFile(host.languagePath()) : Bytes{};

  PtySession run({redrivoPath()}, host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor(redrivo::kCopyright));
  run.type(c.keys);
  EXPECT_EQ(run.finish(), c.status) << run.screen();
  EXPECT_TRUE(run.terminalRestored());
  auto lines = screenLines(run.screen());
  ASSERT_FALSE(lines.empty());
  if (!c.fileLine.empty()) {
    // After the screen is given back, so after the screen's own last line;
    // a console of 80 columns wraps it over several rows.
    std::string fileLine;
    while (lines.size() > 1 && !std::regex_match(lines.back(), std::regex(c.lastLine))) {
      fileLine.insert(0, lines.back());
      lines.pop_back();
    }
    // The host path's case is the file system's where it ignores case.
    EXPECT_TRUE(std::regex_match(fileLine, std::regex(c.fileLine, std::regex::icase)))
        << testing::PrintToString(fileLine) << " vs " << c.fileLine;
  }
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(c.lastLine)))
      << testing::PrintToString(lines.back()) << " vs " << c.lastLine;

  if (hadConfig) {
    Bytes expected = configBefore;
    if (c.configRewritten)
      for (std::size_t i = 0; i < 9; ++i) expected[configDriveOffset(i)] = 'D';
    EXPECT_EQ(readFile(host.mysticPath()), expected);
  }
  if (c.status == 100 && fs::exists(host.languagePath()) && c.configRewritten) {
    // A trailing partial record: the whole one before it is edited, the
    // piece after it stays, and the file keeps its length.
    Bytes expected = languageBefore;
    expected[languageDriveOffset(0)] = 'E';
    expected[languageDriveOffset(1)] = 'E';
    EXPECT_EQ(readFile(host.languagePath()), expected);
  }
}

const std::string kNineD = "DDDDDDDDD";
// The report is written after the terminal is given back, so its line end
// passes through the terminal's own output translation.
const std::string kReport = R"(Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\.\r?)";
const std::string kMysticMissing =
    R"(redrivo: cannot open MYSTIC\.DAT \(.*mystic\.dat\): No such file or directory\r?)";
const std::string kMysticDenied =
    R"(redrivo: cannot open MYSTIC\.DAT \(.*MYSTIC\.DAT\): Permission denied\r?)";
const std::string kLanguageMissing =
    R"(redrivo: cannot open D:\\HOST\\DATA\\LANGUAGE\.DAT \(.*[/\\]HOST[/\\]DATA[/\\]language\.dat\): No such file or directory\r?)";
const std::string kLanguageDirectoryMissing =
    R"(redrivo: cannot open D:\\HOST\\DATA\\LANGUAGE\.DAT \(.*[/\\]HOST[/\\]DATA[/\\]language\.dat\): No such directory on the way\r?)";
const std::string kLanguageDenied =
    R"(redrivo: cannot open D:\\HOST\\DATA\\LANGUAGE\.DAT \(.*[/\\]HOST[/\\]DATA[/\\]LANGUAGE\.DAT\): Permission denied\r?)";

INSTANTIATE_TEST_SUITE_P(
    Failures, RedrivoFailures,
    testing::Values(
        FailureCase{"MysticDatMissing", [](RedrivoHost& h) { fs::remove(h.mysticPath()); }, "",
                    2, "MYSTIC\\.DAT not found!", false, kMysticMissing},
        FailureCase{"MysticDatReadOnlyEvenForRoot",
                    [](RedrivoHost& h) { makeReadOnly(h.mysticPath()); }, "", 5,
                    "MYSTIC\\.DAT not found!", false, kMysticDenied},
        FailureCase{"MysticDatReadOnlyAttribute",
                    [](RedrivoHost& h) {
                      if (!setDosAttrib(h.mysticPath(), "0x1")) GTEST_SKIP() << kNoUserAttributes;
                    },
                    "", 5, "MYSTIC\\.DAT not found!", false, kMysticDenied},
        FailureCase{"MysticDatShorterThanOneRecord",
                    [](RedrivoHost& h) { fs::resize_file(h.mysticPath(), 1466); }, "", 100, kReport,
                    false},
        FailureCase{"LanguageDatMissing", [](RedrivoHost& h) { fs::remove(h.languagePath()); },
                    kNineD, 2, R"(D:\\HOST\\DATA\\LANGUAGE\.DAT not found!)", true, kLanguageMissing},
        FailureCase{"LanguageDirectoryMissing",
                    [](RedrivoHost& h) { fs::remove_all(h.dir / "HOST"); }, kNineD, 3,
                    R"(D:\\HOST\\DATA\\LANGUAGE\.DAT not found!)", true, kLanguageDirectoryMissing},
        FailureCase{"LanguageDatReadOnly",
                    [](RedrivoHost& h) { makeReadOnly(h.languagePath()); }, kNineD, 5,
                    R"(D:\\HOST\\DATA\\LANGUAGE\.DAT not found!)", true, kLanguageDenied},
        FailureCase{"LanguageDatEmptyEndsNormally",
                    [](RedrivoHost& h) { fs::resize_file(h.languagePath(), 0); }, kNineD, 0,
                    "", true},
        FailureCase{"LanguageDatTrailingPartialRecord",
                    [](RedrivoHost& h) { fs::resize_file(h.languagePath(), 341 + 100); },
                    kNineD + "EE", 100, kReport, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A failure in the rewrite of MYSTIC.DAT, made through the file-system seam
// of redrivo_with_fault, run on a terminal of its own.
struct RewriteFault {
  const char* name;
  Op op;
  std::uint16_t error;  // 0 with writeAt: a short write
  int skip;   // calls of op to let through first, counted from the start
  int status;
};
std::ostream& operator<<(std::ostream& os, const RewriteFault& c) { return os << c.name; }

class RedrivoRewriteFaults : public testing::TestWithParam<RewriteFault> {};

TEST_P(RedrivoRewriteFaults, MysticDatIsNeverLeftEmptyOrShort) {
  const RewriteFault& c = GetParam();
  RedrivoHost host;
  host.write(1);
  // Bytes after the record, owner and permissions must survive a good
  // rewrite too; a failed one must leave everything as it was.
  Bytes tail = randomBytes(50, 9);
  Bytes original = concat({host.config, tail});
  writeFile(host.mysticPath(), original);
  setUnusualSettings(host.mysticPath(), 0640);
  unsigned settings = keptSettingsOf(host.mysticPath());
  fs::remove_all(host.dir / "HOST");

  PtySession run({redrivoWithFaultPath(), opName(c.op), std::to_string(c.error),
                  std::to_string(c.skip)},
                 host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type(kNineD);
  EXPECT_EQ(run.finish(), c.status) << run.screen();
  EXPECT_TRUE(run.terminalRestored());

  Bytes expected = original;
  if (c.status == 3)
    for (std::size_t i = 0; i < 9; ++i) expected[configDriveOffset(i)] = 'D';
  EXPECT_EQ(readFile(host.mysticPath()), expected);
  EXPECT_EQ(keptSettingsOf(host.mysticPath()), settings);
  // No copy left behind beside it.
  EXPECT_EQ(namesIn(host.dir.path()), std::vector<std::string>{"MYSTIC.DAT"});
  if (c.status != 3) {
    char report[32];
    std::snprintf(report, sizeof report, "Runtime error %03d at ", c.status);
    EXPECT_NE(run.screen().find(report), std::string::npos) << run.screen();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RedrivoRewriteFaults,
    testing::Values(
        // Without a fault the rewrite lands and the run goes on to LANGUAGE.DAT
        // (here its directory is gone, so it ends with "not found" and status 3).
        RewriteFault{"NoFault", Op::count, 0, 0, 3},
        // openFile: the first open, the reopen for the rewrite, the copy. A
        // directory that takes no new file: the record is written in place.
        RewriteFault{"CopyCannotBeCreatedWritesInPlace", Op::openFile, support::kAccessDenied, 2, 3},
        // readAt: the record, then the copying.
        RewriteFault{"ReadingTheOldFileFails", Op::readAt, support::kDataError, 1, 154},
        // writeAt: the copying, then the record.
        RewriteFault{"CopyingFailsDiskFull", Op::writeAt, support::kWriteFailed, 0, 101},
        RewriteFault{"RecordWriteShort", Op::writeAt, 0, 1, 101},
        // An owner or attribute a rename would lose: written in place instead.
        RewriteFault{"OwnerCannotBeCarriedOverWritesInPlace", Op::copyMetadata,
                     support::kAccessDenied, 0, 3},
        RewriteFault{"SyncFails", Op::syncFile, support::kDataError, 0, 154},
        RewriteFault{"RenameFails", Op::renameFile, support::kWriteProtected, 0, 150}),
    [](const testing::TestParamInfo<RewriteFault>& info) { return info.param.name; });

// LANGUAGE.DAT is flushed before the run ends: a flush that fails (the
// second; the first is MYSTIC.DAT's copy) ends it with the error, the file
// named, in the dialogue and with --map.
class RedrivoLanguageFlush : public testing::TestWithParam<bool> {};

TEST_P(RedrivoLanguageFlush, AFailedFlushEndsTheRunWithItsErrorAndNamesTheFile) {
  bool mapped = GetParam();
  RedrivoHost host;
  host.write(1);
  std::vector<std::string> argv = {redrivoWithFaultPath(), opName(Op::syncFile),
                                   std::to_string(support::kDataError), "1"};
  std::string shown;
  int status = -1;
  if (mapped) {
    argv.insert(argv.end(), {"--map", "C=D"});
    CommandResult result = runCommand(argv, host.dir.path(), host.env());
    status = result.status;
    shown = result.out + result.err;
  } else {
    PtySession run(argv, host.dir.path(), host.env());
    EXPECT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
    run.type(kNineD + "EE");
    status = run.finish();
    for (const std::string& line : screenLines(run.screen())) shown += line;  // wrapped lines joined
  }
  EXPECT_EQ(status, support::kDataError) << shown;
  EXPECT_TRUE(std::regex_search(
      shown,
      std::regex(R"(redrivo: cannot flush .:\\HOST\\DATA\\LANGUAGE\.DAT \(.*LANGUAGE\.DAT\): )",
                 std::regex::icase)))
      << shown;
  EXPECT_NE(shown.find("Runtime error 154 at "), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Runs, RedrivoLanguageFlush, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Map" : "Dialogue";
                         });

// The copy could not be moved into MYSTIC.DAT's place after the replacement
// had begun, as Windows reports while a scanner holds the copy. Three more
// moves are tried.
struct StrandedCase {
  const char* name;
  int renamesStranded;
  bool movedAside;  // the file went to its backup name first (error 1177)
};
std::ostream& operator<<(std::ostream& os, const StrandedCase& c) { return os << c.name; }

class RedrivoStrandedCopy : public testing::TestWithParam<StrandedCase> {};

TEST_P(RedrivoStrandedCopy, NeitherTheFileNorTheEditedCopyIsLost) {
  const StrandedCase& c = GetParam();
  RedrivoHost host;
  host.write(1);
  Bytes original = readFile(host.mysticPath());
  Bytes edited = original;
  for (std::size_t i = 0; i < 9; ++i) edited[configDriveOffset(i)] = 'D';
  fs::remove_all(host.dir / "HOST");

  PtySession run({redrivoWithFaultPath(), "strandRenames", std::to_string(c.renamesStranded),
                  c.movedAside ? "1" : "0"},
                 host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type(kNineD);
  int status = run.finish();
  std::map<std::string, Bytes> files;
  for (const std::string& name : namesIn(host.dir.path()))
    files[name.starts_with(".MYSTIC.DAT.new-")   ? "copy"
          : name.starts_with(".MYSTIC.DAT.old-") ? "backup"
                                                 : name] = readFile(host.dir / name);
  if (c.renamesStranded <= 3) {  // a later move worked: the run goes on as usual
    EXPECT_EQ(status, 3) << run.screen();
    EXPECT_EQ(files, (std::map<std::string, Bytes>{{"MYSTIC.DAT", edited}}));
    return;
  }
  EXPECT_EQ(status, 5) << run.screen();
  std::map<std::string, Bytes> expected = {{"copy", edited}};
  expected[c.movedAside ? "backup" : "MYSTIC.DAT"] = original;
  EXPECT_EQ(files, expected);
  // The standard error names both.
  std::string screen;
  for (const std::string& line : screenLines(run.screen())) screen += line;
  for (const std::string& name : namesIn(host.dir.path()))
    EXPECT_NE(screen.find(name), std::string::npos) << name << "\n" << run.screen();
}

INSTANTIATE_TEST_SUITE_P(
    Replacement, RedrivoStrandedCopy,
    testing::Values(StrandedCase{"KeptInPlaceThenMoved", 1, false},
                    StrandedCase{"MovedAsideThenMoved", 3, true},
                    StrandedCase{"KeptInPlaceNeverMoved", 4, false},
                    StrandedCase{"MovedAsideNeverMoved", 4, true}),
    [](const testing::TestParamInfo<StrandedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace testing_support
