// What stampwel tells beyond its lines: notes on the standard error on what
// it did not do, the file behind a failure, --verbose, --quiet and
// --dry-run, on one host with a changed, a current and a missing entry and a
// base whose files directory is not there.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>

#include "file_access.h"
#include "run_command.h"
#include "stampwel_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kFileTime = 1579000000;       // 2020-01-14, an even second
// Four hundred days back is 2018-12-10 16:36:40 in the test zone. The second is even like that of
// kFileTime, so a packed DOS date, which counts in steps of two seconds, holds it exactly and
// --verbose can show it again unchanged.
constexpr std::time_t kOldTime = kFileTime - 400 * 86400;

// "2020-01-14 16:36:40": a moment in the test zone, as the lines show it.
std::string shown(std::time_t when) {
  // The zone's offset is added first and the sum broken down as UTC, so the text does not depend
  // on the zone the test process itself runs in.
  std::time_t local = when + kTestZoneOffset;
  std::tm broken{};
#ifdef _WIN32
  // Microsoft's gmtime_s takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&broken, &local);
#else
  gmtime_r(&local, &broken);
#endif
  char text[32];
  // The text takes 19 characters and a NUL, well within the buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &broken);
  return text;
}

// An entry whose stored date is known, so that a test can tell a date that was kept from one that
// was refreshed. The date's four bytes start at offset 17, after the length byte and the 16
// characters of room for the name; the other bytes stay as makeEntry made them.
Bytes entryDated(const std::string& name, std::time_t when, std::uint32_t seed) {
  Bytes entry = makeEntry(name, seed);
  Bytes packed = packedBytes(when, kTestZoneOffset);
  std::copy(packed.begin(), packed.end(), entry.begin() + 17);
  return entry;
}

struct ReportHost {
  TempDir host;
  TempDir drive;
  Bytes uploads;
  Bytes elsewhere;

  ReportHost() {
    fs::create_directories(drive / "FILES");
    makeFile(drive / "FILES" / "CHANGED.TXT", kFileTime);
    makeFile(drive / "FILES" / "SAME.TXT", kFileTime);
    writeFile(host / "FBASES.DAT", concat({makeBase({"Uploads", "UP", "D:\\FILES\\"}, 1),
                                           makeBase({"Elsewhere", "ELSE", "E:\\NOWHERE\\"}, 2)}));
    // One entry for each outcome: CHANGED.TXT holds an older date than its file, SAME.TXT already
    // holds its file's date, and GONE.TXT has no file.
    uploads = concat({entryDated("CHANGED.TXT", kOldTime, 3), entryDated("SAME.TXT", kFileTime, 4),
                      entryDated("GONE.TXT", kOldTime, 5)});
    elsewhere = concat({entryDated("A.TXT", kOldTime, 6), entryDated("B.TXT", kOldTime, 7)});
    writeFile(host / "UP.DIR", uploads);
    writeFile(host / "ELSE.DIR", elsewhere);
  }
  // The listing after a run that changed CHANGED.TXT's date.
  Bytes uploadsRefreshed() const {
    Bytes after = uploads;
    Bytes packed = packedBytes(kFileTime, kTestZoneOffset);
    std::size_t at = 0;
    // The entry is searched for by name, since a row may put another before it: with an empty name
    // in front, its length byte of 0 gives "", and the match comes at kEntrySize instead of 0. The
    // listing must hold CHANGED.TXT, as nothing else ends the loop.
    while (std::string(after.begin() + static_cast<long>(at) + 1,
                       after.begin() + static_cast<long>(at) + 1 + after[at]) != "CHANGED.TXT")
      at += kEntrySize;
    std::copy(packed.begin(), packed.end(), after.begin() + static_cast<long>(at) + 17);
    return after;
  }
};

struct ReportCase {
  const char* name;
  std::vector<std::string> arguments;
  bool driveD;  // false: the cron mistake, DOS_DRIVE_D not set
  // Alters the finished host before the run; an empty function leaves it as it is.
  std::function<void(ReportHost&)> spoil;
  int status;
  std::vector<std::string> lines;  // after the header; a regular expression each
  std::vector<std::string> notes;  // the standard error's lines, likewise
  bool refreshed;                  // CHANGED.TXT has its new date
};
std::ostream& operator<<(std::ostream& os, const ReportCase& c) { return os << c.name; }

// Makes literal text usable within a regular expression: "$&" stands for the matched character and
// the backslash before it is kept, so "A.TXT" becomes "A\.TXT".
std::string escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

const std::string kUploadsNote = "stampwel: Uploads: 1 of 3 files not found: GONE\\.TXT";
// In these raw strings a doubled backslash matches a single one, as the DOS path is shown. The
// host path in the parentheses may end in either separator or in none, so one pattern serves
// Windows too.
const std::string kElsewhereNote =
    R"(stampwel: Elsewhere: files directory E:\\NOWHERE\\ is not there \(.*NOWHERE[/\\]?: No such file or directory\); its 2 entries keep their dates)";
// Here NOWHERE exists as a regular file, so the lookup fails for another reason than a missing
// name, and the note has to say which.
const std::string kThroughAFileNote =
    R"(stampwel: Elsewhere: files directory E:\\NOWHERE\\ is not there \(.*NOWHERE[/\\]?: Not a directory\); its 2 entries keep their dates)";
// The whole base is passed over with one note that counts all 3 entries, instead of a "not found"
// count for its files.
const std::string kCronNote =
    R"(stampwel: Uploads: files directory D:\\FILES\\ is not there \(.*FILES[/\\]?: No such file or directory; DOS_DRIVE_D is not set\); its 3 entries keep their dates)";
// SAME.TXT has no line, since entries that are already current only show up in the summary's
// count.
const std::vector<std::string> kVerboseLines = {
    "Uploads",
    escaped("  CHANGED.TXT: " + shown(kOldTime) + " -> " + shown(kFileTime)),
    escaped("  GONE.TXT: not found, keeps " + shown(kOldTime)),
    "Elsewhere",
    escaped("  A.TXT: not found, keeps " + shown(kOldTime)),
    escaped("  B.TXT: not found, keeps " + shown(kOldTime))};
// The 3 not found are GONE.TXT and both entries of Elsewhere: entries under a missing directory
// count here as well, though the standard error reports them in a note of another kind.
const std::string kSummary =
    "5 entries in 2 bases: 1 date changed, 1 already current, 3 files not found";

// Takes the lines by value, so the shared kVerboseLines stays unchanged for the next row.
std::vector<std::string> with(std::vector<std::string> lines, const std::string& last) {
  lines.push_back(last);
  return lines;
}

class StampwelReport : public testing::TestWithParam<ReportCase> {};

TEST_P(StampwelReport, TellsWhatItDidAndDidNot) {
  const ReportCase& c = GetParam();
  ReportHost h;
  if (c.spoil) c.spoil(h);
  // Read after the spoil function has run, so the last check compares with what the program was
  // really given.
  Bytes bases = readFile(h.host / "FBASES.DAT");
  std::vector<std::string> argv = {stampwelPath()};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  // DOS_DRIVE_E is set in every row; only DOS_DRIVE_D may be left out, which is why the cron row
  // still expects the ordinary note on Elsewhere.
  EnvList env = {{"TZ", kTestZone}, {"DOS_DRIVE_E", h.drive.path().string()}};
  if (c.driveD) env.emplace_back("DOS_DRIVE_D", h.drive.path().string());
  CommandResult result = runCommand(argv, h.host.path(), env);
  EXPECT_EQ(result.status, c.status) << result.out << result.err;

  std::vector<std::string> out = screenLines(result.out);
  std::vector<std::string> header = stampwelHeader();
  ASSERT_GE(out.size(), header.size()) << result.out;
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + header.size()), header);
  out.erase(out.begin(), out.begin() + static_cast<long>(header.size()));
  // The counts must agree before the loop below indexes both lists. regex_match has to cover a
  // whole line, so extra text at either end fails the row as well.
  ASSERT_EQ(out.size(), c.lines.size()) << result.out;
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_TRUE(std::regex_match(out[i], std::regex(c.lines[i]))) << out[i] << " vs " << c.lines[i];

  std::vector<std::string> notes;
  // Takes only lines that end in a newline; an unfinished last line would not be counted as a
  // note.
  for (std::size_t at = 0, end; (end = result.err.find('\n', at)) != std::string::npos; at = end + 1)
    notes.push_back(result.err.substr(at, end - at));
  ASSERT_EQ(notes.size(), c.notes.size()) << result.err;
  for (std::size_t i = 0; i < notes.size(); ++i)
    EXPECT_TRUE(std::regex_match(notes[i], std::regex(c.notes[i]))) << notes[i] << " vs " << c.notes[i];

  // The row on a missing listing has removed UP.DIR, so there is nothing to compare.
  if (fs::exists(h.host / "UP.DIR")) {
    EXPECT_EQ(readFile(h.host / "UP.DIR"), c.refreshed ? h.uploadsRefreshed() : h.uploads);
  }
  EXPECT_EQ(readFile(h.host / "ELSE.DIR"), h.elsewhere);
  EXPECT_EQ(readFile(h.host / "FBASES.DAT"), bases);
}

// Serves two rows: with -n the run ends with 0 and reports as usual, without it the run stops with
// 5 at FBASES.DAT, before any base name is shown.
void readOnlyCopy(ReportHost& h) {
  for (const char* name : {"FBASES.DAT", "UP.DIR", "ELSE.DIR"}) makeReadOnly(h.host / name);
}

// A failure's exit status is the number in its "Runtime error" line, 5 or 2. --quiet drops the
// notes but not the message on a failure. A missing files directory is no failure: the status
// stays 0 and the other base is still refreshed.
INSTANTIATE_TEST_SUITE_P(
    Rows, StampwelReport,
    testing::Values(
        ReportCase{"Plain", {}, true, {}, 0, {"Uploads", "Elsewhere"},
                   {kUploadsNote, kElsewhereNote}, true},
        ReportCase{"CronMistake", {}, false, {}, 0, {"Uploads", "Elsewhere"},
                   {kCronNote, kElsewhereNote}, false},
        ReportCase{"Quiet", {"--quiet"}, true, {}, 0, {"Uploads", "Elsewhere"}, {}, true},
        ReportCase{"Verbose", {"-v"}, true, {}, 0, with(kVerboseLines, kSummary),
                   {kUploadsNote, kElsewhereNote}, true},
        ReportCase{"DryRunOnAReadOnlyCopy", {"-nv"}, true, readOnlyCopy, 0,
                   with(kVerboseLines, kSummary + " \\(dry run: nothing written\\)"),
                   {kUploadsNote, kElsewhereNote}, false},
        ReportCase{"ReadOnlyCopyWithoutDryRun", {"-q"}, true, readOnlyCopy, 5,
                   {"Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\."},
                   {R"(stampwel: cannot open FBASES\.DAT \(.*FBASES\.DAT\): Permission denied)"},
                   false},
        ReportCase{"FilesDirectoryThroughARegularFile", {}, true,
                   [](ReportHost& h) { makeFile(h.drive / "NOWHERE", kFileTime); }, 0,
                   {"Uploads", "Elsewhere"}, {kUploadsNote, kThroughAFileNote}, true},
        ReportCase{"AnEmptyNameFirstAmongTheMissing", {}, true,
                   [](ReportHost& h) {
                     // The kept copy grows along with the file. The empty name counts as missing,
                     // making 2 of 4, and takes its place in the list as nothing before the comma.
                     h.uploads = concat({entryDated("", kOldTime, 8), h.uploads});
                     writeFile(h.host / "UP.DIR", h.uploads);
                   },
                   0, {"Uploads", "Elsewhere"},
                   {"stampwel: Uploads: 2 of 4 files not found: , GONE\\.TXT", kElsewhereNote}, true},
        ReportCase{"MissingListing", {}, true,
                   [](ReportHost& h) { fs::remove(h.host / "UP.DIR"); }, 2,
                   {"Uploads", "Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\."},
                   {R"(stampwel: cannot open listing UP\.DIR \(.*[/\\]UP\.DIR\): No such file or directory)"},
                   false}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

#ifndef _WIN32
// Host paths in notes and failures as the disk spells them under a UTF-8
// locale, the missing rest as stored; an empty drive variable is "empty".
TEST(StampwelNotes, ShowHostPathsAsOnDiskAndAnEmptyDriveVariableAsEmpty) {
  TempDir top;
  TempDir drive;
  fs::path host = top.path() / "hôte";
  fs::create_directories(host);
  fs::create_directories(drive / "DONNÉES");
  // The string is split after \x90 because the E that follows is a hexadecimal digit and would be
  // read as part of the escape. NEU is not created, so the path exists only as far as DONNÉES.
  writeFile(host / "FBASES.DAT", concat({makeBase({"Nowhere", "NOWHERE", "D:\\DONN\x90" "ES\\NEU\\"}, 1),
                                         makeBase({"Missing", "MISSING", "D:\\"}, 2)}));
  writeFile(host / "NOWHERE.DIR", makeEntry("A.TXT", 3));
  std::string lead = drive.path().string() + "/DONNÉES/NEU/";
  // Each expected text carries the note's closing parenthesis, because the remark on an empty
  // variable stands inside it. With an empty value the path starts at the root.
  const std::pair<std::string, std::string> cases[] = {
      {drive.path().string(), lead + ": No such file or directory)"},
      {"", "/DONNÉES/NEU/: No such file or directory; DOS_DRIVE_D is empty)"}};
  for (const auto& [value, where] : cases) {
    CommandResult result =
        runCommand({stampwelPath()}, host, {{"DOS_DRIVE_D", value}, {"LC_ALL", "C.UTF-8"}});
    // The missing directory of the first base is only noted and the run goes on; the status of 2
    // comes from the second base, for which no MISSING.DIR was written.
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_EQ(result.err,
              "stampwel: Nowhere: files directory D:\\DONNÉES\\NEU\\ is not there (" + where +
                  "; its 1 entry keeps its date\n"
                  "stampwel: cannot open listing MISSING.DIR (" + host.string() +
                  "/MISSING.DIR): No such file or directory\n");
  }
}

// A listing whose name has ':' for its second byte after a non-letter (no
// drive, as DOS reads it) is named by its whole path, as any other: no name
// of this system makes a path whole but one from '/'.
TEST(StampwelNotes, AListingNamedLikeADriveIsShownByItsWholePath) {
  TempDir host;
  // No 1:M.DIR is written, so opening it fails and the message has to name its path. Were "1:"
  // taken for a drive, the host directory would be absent from that path.
  writeFile(host / "FBASES.DAT", makeBase({"Colon", "1:M", "C:\\"}, 1));
  CommandResult result = runCommand({stampwelPath()}, host.path(), {{"DOS_DRIVE_C", "/etc"}});
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_EQ(result.err, "stampwel: cannot open listing 1:M.DIR (" + host.path().string() +
                            "/1:M.DIR): No such file or directory\n");
}

// A right-to-left override in the host's path would show the rest of the
// line reversed in a terminal or a log viewer: it shows as a C1 control does.
TEST(StampwelNotes, AFormatCharacterInAHostPathShowsAsAControlDoes) {
  TempDir top;
  fs::path host = top.path() / "h\u202Eost";
  fs::create_directories(host);
  writeFile(host / "FBASES.DAT", makeBase({"Gone", "GONE", "C:\\"}, 1));
  CommandResult result =
      runCommand({stampwelPath()}, host, {{"DOS_DRIVE_C", "/etc"}, {"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(result.status, 2) << result.out;
  // The override takes three bytes in UTF-8 but shows as a single question mark, so it is replaced
  // as one character and not byte by byte.
  EXPECT_EQ(result.err, "stampwel: cannot open listing GONE.DIR (" + top.path().string() +
                            "/h?ost/GONE.DIR): No such file or directory\n");
}
#endif

}  // namespace
}  // namespace testing_support
