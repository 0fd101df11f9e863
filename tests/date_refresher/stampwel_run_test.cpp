// stampwel run as a program in a temporary host directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>

#include "environment.h"
#include "file_access.h"
#include "platform_rows.h"
#include "run_command.h"
#include "stampwel_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Packed DOS times count seconds in steps of two, so an even start loses nothing. Later offsets
// are even too, except the 3601 in the first test.
constexpr std::time_t kJan2020 = 1579000000;  // 2020-01-14, an even second

// Every run here is made with each --jobs value of the suite: one thread,
// and lookup threads ahead of the writer. The results must not differ.
class StampwelRun : public testing::TestWithParam<int> {
 protected:
  // The directory becomes the working directory, where the program finds FBASES.DAT and the
  // listings. TZ is added to a copy of the caller's list, so one list can serve several runs. It
  // must match kTestZoneOffset, which the expected bytes are computed with, because entries hold
  // local time.
  CommandResult runStampwel(const fs::path& dir, EnvList env = {}) {
    env.emplace_back("TZ", kTestZone);
    return runCommand({stampwelPath(), "--jobs", std::to_string(GetParam())}, dir, env);
  }
};

// Builds the test name suffix, such as "jobs5". Both suites with a thread count use it. gtest
// takes only letters, digits and underscores here, and the names within a suite must differ.
std::string jobsName(const testing::TestParamInfo<int>& info) {
  return "jobs" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Jobs, StampwelRun, testing::Values(1, 2, 5), jobsName);

TEST_P(StampwelRun, OneBaseChangesOnlyTheEntrysDateBytes) {
  TempDir host;
  TempDir drive;
  fs::create_directories(drive / "FILES" / "NEW");
  // The three strings are the name shown on screen, the stem of the .DIR listing and the DOS path
  // of the base's files. Here NEWFILES leads to NEWFILES.DIR.
  writeFile(host / "FBASES.DAT", makeBase({"New files", "NEWFILES", "D:\\FILES\\NEW\\"}, 1));
  Bytes listing = makeEntry("README.TXT", 2);
  writeFile(host / "NEWFILES.DIR", listing);
  makeFile(drive / "FILES" / "NEW" / "README.TXT", kJan2020 + 3601);
  // Taken before the run, so the last check can show that the program only reads FBASES.DAT.
  Bytes bases = readFile(host / "FBASES.DAT");

  // DOS_DRIVE_D maps drive D: to the temporary directory, so D:\FILES\NEW\README.TXT is looked up
  // as FILES/NEW/README.TXT below it.
  CommandResult result = runStampwel(host.path(), {{"DOS_DRIVE_D", drive.path().string()}});
  // An assertion, not an expectation: after a failed run the byte comparisons would only add
  // noise. The program's own output goes into the message.
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out,
            "Stampwel v0.17\r\nCopyright (C) 2026 the Stampwel authors. No warranty.\r\n\r\n"
            "Processing FBASES.DAT\r\n\r\nNew files\r\n");
  Bytes after = readFile(host / "NEWFILES.DIR");
  // An entry's packed date fills offsets 17 to 20. This loop also passes when nothing changed at
  // all, so the comparison with the expected bytes below is what proves that the date was written.
  for (std::size_t offset : differingOffsets(listing, after)) {
    EXPECT_GE(offset, 17u);
    EXPECT_LE(offset, 20u);
  }
  Bytes expected = listing;
  Bytes packed = packedBytes(kJan2020 + 3601, kTestZoneOffset);
  std::copy(packed.begin(), packed.end(), expected.begin() + 17);
  EXPECT_EQ(after, expected);
  EXPECT_EQ(readFile(host / "FBASES.DAT"), bases);
}

TEST_P(StampwelRun, TwoBasesWithThreeAndZeroEntries) {
  TempDir host;
  TempDir drive;
  fs::create_directories(drive / "FILES");
  writeFile(host / "FBASES.DAT", concat({makeBase({"Games", "GAMES", "G:\\FILES\\"}, 1),
                                         makeBase({"Empty", "EMPTY", "G:\\FILES\\"}, 2)}));
  // The files made for these entries are a day apart, so a date written to the wrong entry shows
  // up.
  Bytes games = concat({makeEntry("A.ZIP", 3), makeEntry("B.ZIP", 4), makeEntry("C.ZIP", 5)});
  writeFile(host / "GAMES.DIR", games);
  // A listing of zero bytes is valid: the base is still named on screen and the file must stay
  // empty.
  writeFile(host / "EMPTY.DIR", {});
  for (int i = 0; i < 3; ++i)
    makeFile(drive / "FILES" / (std::string(1, char('A' + i)) + ".ZIP"), kJan2020 + i * 86400);

  CommandResult result = runStampwel(host.path(), {{"DOS_DRIVE_G", drive.path().string()}});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  auto lines = screenLines(result.out);
  std::vector<std::string> expectedLines = stampwelHeader();
  expectedLines.insert(expectedLines.end(), {"Games", "Empty"});
  EXPECT_EQ(lines, expectedLines);
  Bytes after = readFile(host / "GAMES.DIR");
  // The size must hold before dateBytes picks entries out by index.
  ASSERT_EQ(after.size(), games.size());
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(dateBytes(after, i), packedBytes(kJan2020 + static_cast<int>(i) * 86400, kTestZoneOffset));
  EXPECT_EQ(readFile(host / "EMPTY.DIR"), Bytes{});
}

// One row gives one entry in a shared listing. The row's position is also its entry's index, so
// the order of rows decides the order of lookups.
struct LookupCase {
  const char* name;
  std::string fileName;  // as stored in the entry
  std::string expectFrom;  // the file whose time the entry takes; "" when it stays
  bool needsAttributes = false;  // the case is about user.DOSATTRIB
};
// Lets a failed expectation name the row instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const LookupCase& c) { return os << c.name; }

TEST_P(StampwelRun, EachEntryTakesTheTimeOfTheFileItNames) {
  // The base's files are X:\FILES\ (stored upper case, "Files" on disk).
  const std::vector<LookupCase> cases = {
      // First, while the directory is not listed yet.
      {"HiddenAttribute", "attr1-hidden.txt", "", true},
      {"ExactName", "Exact.txt", "Exact.txt"},
      {"OtherCase", "MIXED.TXT", "Mixed.Txt"},
      {"WildcardTakesTheFirstInByteOrder", "*.ZIP", "a.zip"},
      {"QuestionMarkIsOneCharacter", "?.ZIP", "a.zip"},
      {"HiddenFile", ".HIDDEN", ""},
      {"WildcardSkipsHiddenFiles", "*.CFG", "visible.cfg"},
      {"Directory", "SUBDIR", ""},
      {"WildcardSkipsDirectories", "SUB*", "subfile"},
      {"MissingFile", "NONE.TXT", ""},
      {"ReadOnlyFile", "RO.TXT", "ro.txt"},
      {"SymbolicLinkToAFile", "LINK.TXT", "Exact.txt"},
      {"PathInTheName", "SUBDIR\\INNER.TXT", "SubDir/inner.txt"},
      {"SystemAttributeInAnotherCase", "ATTR2-SYSTEM.TXT", "", true},
      {"HiddenInASambaValue", "ATTR3-SAMBA.TXT", "", true},
      {"ArchiveAttribute", "ATTR4-ARCHIVE.TXT", "attr4-archive.txt", true},
      {"ReadOnlyAttribute", "ATTR5-READONLY.TXT", "attr5-readonly.txt", true},
      {"AttributeWithout0xIsNone", "ATTR6-TEXT.TXT", "attr6-text.txt", true},
      {"WildcardSkipsHiddenAndSystemAttributes", "ATTR?-*.TXT", "attr4-archive.txt", true},
  };
  TempDir host;
  TempDir drive;
  fs::path files = drive / "Files";
  fs::create_directories(files / "SubDir");
  // Each file gets its own time, 7202 seconds after the one before, so the date in an entry tells
  // which file was taken. With a.zip at +21606 and b.zip at +28808, a wildcard that picked the
  // wrong one is seen at once.
  std::time_t when = kJan2020;
  std::map<std::string, std::time_t> times;
  // Some names are decoys that sort ahead of the right answer: .a.cfg comes before visible.cfg,
  // and SubDir before subfile because capitals sort first in byte order. A wildcard that failed to
  // skip them would take the wrong file or none.
  for (const char* name : {"Exact.txt", "Mixed.Txt", "a.zip", "b.zip", ".hidden", ".a.cfg",
                           "visible.cfg", "subfile", "ro.txt", "SubDir/inner.txt"}) {
    when += 7200 + 2;
    makeFile(files / name, when);
    times[name] = when;
  }
  // Done last for this file, since its content and time have to be set while it can still be
  // written.
  makeReadOnly(files / "ro.txt");
  // DOS attributes as Samba keeps them: hidden 0x02, system 0x04, archive
  // 0x20, read-only 0x01; Samba's own values go on with a NUL and binary.
  const std::pair<const char*, std::string> attributed[] = {
      {"attr1-hidden.txt", "0x2"},
      {"attr2-system.txt", "0x4"},
      {"attr3-samba.txt", std::string("0x22\0\x05\0\x05\0\xff\x01", 10)},
      {"attr4-archive.txt", "0x20"},
      {"attr5-readonly.txt", "0x1"},
      {"attr6-text.txt", "2"},
  };
  // Turns false at the first attribute that cannot be stored. After that no more are tried, but
  // the files and their times are still made, as the wildcard and plain rows share the directory.
  bool attributesKept = true;
  // The files are numbered so that ATTR?-*.TXT meets hidden, system and hidden-plus-archive (0x22
  // is 0x20 + 0x02) before attr4-archive.txt, the first one it may take.
  for (const auto& [name, value] : attributed) {
    when += 7200 + 2;
    makeFile(files / name, when);
    times[name] = when;
    attributesKept = attributesKept && setDosAttrib(files / name, value);
  }
  // Wine makes no symbolic links (Windows only with a privilege): that row
  // then has nothing to look at.
  std::error_code linkError;
  // The overload with an error code does not throw, so a platform without links only loses its one
  // row. The link's own time is the moment of its creation; the row expects the time of Exact.txt
  // behind it.
  fs::create_symlink(files / "Exact.txt", files / "LINK.TXT", linkError);
  // A path over 79 characters: a 60-character filesPath and a name whose
  // length byte runs on into the date bytes ("XYZ!"). Its first 79
  // characters name "...XYZ", not "...XYZ!".
  std::string longDir(50, 'L');
  // Both candidate files exist, 4000 seconds apart, so the date shows whether the path was cut or
  // used whole.
  fs::create_directories(files / longDir);
  makeFile(files / longDir / "ABCDEFGHIJKLMNOPXYZ", when + 4000);
  makeFile(files / longDir / "ABCDEFGHIJKLMNOPXYZ!", when + 8000);
  std::vector<Bytes> entries;
  // Entry i belongs to row i; the checks after the run rely on this.
  for (std::size_t i = 0; i < cases.size(); ++i)
    entries.push_back(makeEntry(cases[i].fileName, static_cast<std::uint32_t>(10 + i)));
  Bytes listing = concat(entries);
  // The name has 20 characters: A to P fill offsets 1 to 16 and "XYZ!" falls on the date at 17 to
  // 20. A successful lookup therefore overwrites the end of the name it was made with.
  Bytes longListing = makeEntry("ABCDEFGHIJKLMNOPXYZ!", 99);
  writeFile(host / "FILES.DIR", listing);
  writeFile(host / "LONG.DIR", longListing);
  // "X:\FILES\" is 9 characters, the directory 50 and the last backslash 1. With the 20-character
  // name the path has 80, one more than is used.
  std::string longPath = "X:\\FILES\\" + longDir + "\\";  // 60 characters
  writeFile(host / "FBASES.DAT", concat({makeBase({"Files", "FILES", "X:\\FILES\\"}, 1),
                                         makeBase({"Long", "LONG", longPath}, 2)}));

  CommandResult result = runStampwel(host.path(), {{"DOS_DRIVE_X", drive.path().string()}});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  Bytes after = readFile(host / "FILES.DIR");
  ASSERT_EQ(after.size(), listing.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (linkError && std::string_view(cases[i].name) == "SymbolicLinkToAFile") continue;
    if (cases[i].needsAttributes && !attributesKept) continue;
    // An empty expectFrom means that no file may be taken, so the entry must keep the date bytes
    // it had before the run.
    Bytes expected = cases[i].expectFrom.empty()
                         ? dateBytes(listing, i)
                         : packedBytes(times.at(cases[i].expectFrom), kTestZoneOffset);
    EXPECT_EQ(dateBytes(after, i), expected) << cases[i];
  }
  // The file without the "!" was made at when + 4000; the date of the other one would mean that
  // the 80th character was used.
  EXPECT_EQ(dateBytes(readFile(host / "LONG.DIR"), 0), packedBytes(when + 4000, kTestZoneOffset));
  // Comes last so that every other row has been checked by now. A failure already recorded still
  // fails the test; the skip only reports that some rows were passed over.
  if (!attributesKept) GTEST_SKIP() << "attribute cases left out: " << kNoUserAttributes;
}

// Hidden and system files are never an entry's file, by name or by wildcard.
TEST_P(StampwelRun, HiddenAndSystemFilesAreNeverTaken) {
  TempDir host;
  TempDir drive;
  struct File {
    const char* name;
    unsigned attributes;
  };
  // The numbers are DOS attribute bits: 1 read-only, 2 hidden, 4 system. A.DOC is hidden and B.DOC
  // is not, so *.DOC still has a file to find.
  for (File file : {File{"SECRET.TXT", 2}, File{"CORE.SYS", 4}, File{"A.DOC", 2}, File{"B.DOC", 0},
                    File{"KEPT.TXT", 1}}) {
    makeFile(drive / file.name, kJan2020);
    if (!setDosAttributes(drive / file.name, file.attributes))
      GTEST_SKIP() << "this build sets no DOS attributes here";
  }
  Bytes listing = concat({makeEntry("SECRET.TXT", 1), makeEntry("CORE.SYS", 2),
                          makeEntry("*.DOC", 3), makeEntry("KEPT.TXT", 4)});
  writeFile(host / "FILES.DIR", listing);
  writeFile(host / "FBASES.DAT", makeBase({"Files", "FILES", "D:\\"}, 1));

  CommandResult result = runStampwel(host.path(), {{"DOS_DRIVE_D", drive.path().string()}});
  // Runs before the first assertion, since a failed assertion leaves the test at once and the
  // cleanup of the directory would then meet the attributes.
  for (const char* name : {"SECRET.TXT", "CORE.SYS", "A.DOC", "B.DOC", "KEPT.TXT"})
    setDosAttributes(drive / name, 0);  // so the directory can be removed
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  Bytes after = readFile(host / "FILES.DIR");
  EXPECT_EQ(dateBytes(after, 0), dateBytes(listing, 0));
  EXPECT_EQ(dateBytes(after, 1), dateBytes(listing, 1));
  EXPECT_EQ(dateBytes(after, 2), packedBytes(kJan2020, kTestZoneOffset));  // B.DOC
  EXPECT_EQ(dateBytes(after, 3), packedBytes(kJan2020, kTestZoneOffset));  // read-only is still read
}

// A hidden or system file gives no date, whatever date its entry held: the
// file's own (nothing to change either way), one near it, or one far off;
// and it is not found, also where the date would stand.
TEST_P(StampwelRun, AHiddenFileGivesNoDateWhateverTheEntryHeld) {
  TempDir host;
  TempDir drive;
  struct Held {
    const char* name;
    std::time_t apart;  // the entry's date, from the file's time
  };
  // The offsets cover an entry that is already right, one off by an hour, one off by the smallest
  // step a packed time can hold, and one off by a year.
  const Held helds[] = {{"Same", 0}, {"AnHourOn", 3600}, {"TwoSecondsBack", -2},
                        {"AYearBack", -365 * 86400}};
  const unsigned attributes[] = {0, 2, 4};  // none, hidden, system
  std::vector<Bytes> entries;
  std::vector<Bytes> expected;
  // Attributes form the outer loop and held dates the inner one, so entry i has attribute i / 4
  // and held date i % 4. Entry 6, for instance, is hidden and two seconds back. The failure
  // message below uses the same arithmetic.
  for (unsigned attribute : attributes)
    for (const Held& held : helds) {
      // The number of entries so far serves as the file's number, its day offset and the entry's
      // number, so the push_back has to come after all three uses. The names run from F0.TXT to
      // F11.TXT.
      std::string name = "F" + std::to_string(entries.size()) + ".TXT";
      std::time_t when = kJan2020 + static_cast<std::time_t>(entries.size()) * 86400;
      makeFile(drive / name, when);
      if (!setDosAttributes(drive / name, attribute))
        GTEST_SKIP() << "this file system keeps no DOS attributes";
      Bytes entry = makeEntry(name, static_cast<std::uint32_t>(entries.size()));
      Bytes date = packedBytes(when + held.apart, kTestZoneOffset);
      std::copy(date.begin(), date.end(), entry.begin() + 17);
      entries.push_back(entry);
      // Only a file without attributes passes its time on; for hidden and system files the planted
      // date must survive.
      expected.push_back(attribute == 0 ? packedBytes(when, kTestZoneOffset) : date);
    }
  Bytes listing = concat(entries);
  writeFile(host / "FILES.DIR", listing);
  writeFile(host / "FBASES.DAT", makeBase({"Files", "FILES", "D:\\"}, 1));

  CommandResult result = runStampwel(host.path(), {{"DOS_DRIVE_D", drive.path().string()}});
  for (const auto& file : fs::directory_iterator(drive.path())) setDosAttributes(file.path(), 0);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  Bytes after = readFile(host / "FILES.DIR");
  ASSERT_EQ(after.size(), listing.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(dateBytes(after, i), expected[i])
        << "attributes " << attributes[i / std::size(helds)] << ", " << helds[i % std::size(helds)].name;
  // Two attributes times four held dates make 8 files not found, starting at F4.TXT. Those whose
  // date was already right count too, which the date bytes alone could not show. Three names are
  // listed before the dots.
  EXPECT_NE(result.err.find("Files: 8 of 12 files not found: F4.TXT, F5.TXT, F6.TXT, ..."),
            std::string::npos)
      << result.err;
}

TEST_P(StampwelRun, RunningTwiceChangesNothingMore) {
  TempDir host;
  TempDir drive;
  writeFile(host / "FBASES.DAT", concat({makeBase({"One", "ONE", "D:\\"}, 1),
                                         makeBase({"Two", "TWO", "D:\\"}, 2)}));
  writeFile(host / "ONE.DIR", concat({makeEntry("A.TXT", 3), makeEntry("B.TXT", 4)}));
  writeFile(host / "TWO.DIR", concat({makeEntry("C.TXT", 5)}));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) makeFile(drive / name, kJan2020);
  Bytes bases = readFile(host / "FBASES.DAT");
  EnvList env = {{"DOS_DRIVE_D", drive.path().string()}};

  ASSERT_EQ(runStampwel(host.path(), env).status, 0);
  // Taken after the first run, not before it: the second run has to reproduce the refreshed bytes,
  // not the original ones.
  Bytes one = readFile(host / "ONE.DIR");
  Bytes two = readFile(host / "TWO.DIR");
  ASSERT_EQ(runStampwel(host.path(), env).status, 0);
  EXPECT_EQ(readFile(host / "ONE.DIR"), one);
  EXPECT_EQ(readFile(host / "TWO.DIR"), two);
  EXPECT_EQ(readFile(host / "FBASES.DAT"), bases);
}

// A length byte of 20 makes the entry's name its 16 characters of room and
// then its four date bytes: a store changes the name's last characters. The
// entry is still the one it was, refreshed once from the file its name
// named as read: no lookup of what the store made of the name (a file of
// that name stands there too), and it is counted once, as changed.
TEST_P(StampwelRun, AnEntryWhoseNameRunsIntoItsDateIsRefreshedOnce) {
  TempDir host;
  TempDir drive;
  const std::string room = "ABCDEFGHIJKL.TXT";
  std::time_t named = kJan2020;
  auto valid = [](const Bytes& bytes) {
    return std::none_of(bytes.begin(), bytes.end(),
                        [](std::uint8_t b) { return b == 0 || b == '/'; });
  };
  while (!valid(packedBytes(named, kTestZoneOffset))) named += 2;
  Bytes newDate = packedBytes(named, kTestZoneOffset);
  Bytes entry = makeEntry(room, 3);
  entry[0] = 20;
  const std::string oldDate = "WXYZ";
  std::copy(oldDate.begin(), oldDate.end(), entry.begin() + 17);
  writeFile(host / "FBASES.DAT", makeBase({"Long", "LONG", "D:\\"}, 1));
  writeFile(host / "LONG.DIR", entry);
  makeFile(drive / (room + oldDate), named);
  makeFile(drive / (room + std::string(newDate.begin(), newDate.end())), named + 86400);

  EnvList env = {{"DOS_DRIVE_D", drive.path().string()}, {"TZ", kTestZone}};
  CommandResult result = runCommand(
      {stampwelPath(), "--verbose", "--jobs", std::to_string(GetParam())}, host.path(), env);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  Bytes expected = entry;
  std::copy(newDate.begin(), newDate.end(), expected.begin() + 17);
  EXPECT_EQ(readFile(host / "LONG.DIR"), expected);
  EXPECT_NE(
      result.out.find("1 entry in 1 base: 1 date changed, 0 already current, 0 files not found"),
      std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "");
}

// A collection with what makes the threads' work uneven: more entries than
// the ring holds, names in another case than on disk, entries spread over
// more directories than are kept open, wildcards, missing and hidden files,
// an empty listing between two others. Every --jobs value must leave the very
// bytes a run on one thread leaves, and show the same lines.
struct MixedCollection {
  TempDir host;
  TempDir drive;

  // Everything is built from loop counters and fixed times, so two objects hold equal listings and
  // the results of two runs can be compared byte for byte.
  MixedCollection() {
    fs::create_directories(drive / "big");
    std::vector<Bytes> big;
    for (int i = 0; i < 5000; ++i) {
      std::string name = "F" + std::to_string(i) + ".TXT";
      // Every 97th entry, from 0 to 4947, names a file that does not exist: 52 misses spread among
      // 5000 entries. The file without the GONE prefix is still made.
      big.push_back(makeEntry(i % 97 == 0 ? "GONE" + name : name, static_cast<std::uint32_t>(i)));
      std::string lower = "f" + std::to_string(i) + ".txt";
      // Two seconds per file gives neighbouring entries different packed dates, so results written
      // in the wrong order are noticed.
      makeFile(drive / "big" / lower, kJan2020 + i * 2);
    }
    std::vector<Bytes> spread;
    for (int d = 0; d < 80; ++d) {
      std::string dir = "D" + std::to_string(d);
      fs::create_directories(drive / "spread" / dir);
      makeFile(drive / "spread" / dir / "a.zip", kJan2020 + d * 3600);
      makeFile(drive / "spread" / dir / ".hid", kJan2020);
      // Each of the 80 directories gets five entries. The first three lead to a.zip, while the
      // hidden and the missing name find nothing, so of 400 entries 240 take a date and 160 keep
      // theirs.
      for (const char* name : {"\\A.ZIP", "\\*.ZIP", "\\?.ZIP", "\\.HID", "\\NONE.ZIP"})
        spread.push_back(makeEntry(dir + name, static_cast<std::uint32_t>(d)));
    }
    writeFile(host / "BIG.DIR", concat(big));
    writeFile(host / "EMPTY.DIR", {});
    writeFile(host / "SPREAD.DIR", concat(spread));
    writeFile(host / "FBASES.DAT", concat({makeBase({"Big", "BIG", "X:\\BIG\\"}, 1),
                                           makeBase({"Empty", "EMPTY", "X:\\BIG\\"}, 2),
                                           makeBase({"Spread", "SPREAD", "X:\\SPREAD\\"}, 3)}));
  }

  // Takes the thread count as an argument, because the test needs a run on one thread beside the
  // one under test. TZ is set here since the StampwelRun helper is not involved.
  CommandResult run(int jobs) {
    return runCommand({stampwelPath(), "--jobs", std::to_string(jobs)}, host.path(),
                      {{"DOS_DRIVE_X", drive.path().string()}, {"TZ", kTestZone}});
  }
  std::vector<Bytes> listings() {
    return {readFile(host / "BIG.DIR"), readFile(host / "EMPTY.DIR"), readFile(host / "SPREAD.DIR")};
  }
};

class StampwelJobs : public testing::TestWithParam<int> {};

TEST_P(StampwelJobs, LeaveTheBytesOfARunOnOneThread) {
  // A run rewrites its listings, so each of the two runs needs a collection of its own.
  MixedCollection serial;
  std::vector<Bytes> before = serial.listings();
  CommandResult serialResult = serial.run(1);
  ASSERT_EQ(serialResult.status, 0) << serialResult.out << serialResult.err;
  std::vector<Bytes> expected = serial.listings();
  // Guards against a program that changes nothing, which would make both runs agree trivially.
  // Listing 1 is the empty one and cannot change.
  ASSERT_NE(expected[0], before[0]);
  ASSERT_NE(expected[2], before[2]);

  MixedCollection threaded;
  CommandResult result = threaded.run(GetParam());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, serialResult.out);
  std::vector<Bytes> after = threaded.listings();
  // A plain truth check keeps gtest from printing whole listings. The streamed part is evaluated
  // only on failure, so front() is not called on the empty list that equal bytes give.
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_TRUE(after[i] == expected[i]) << "listing " << i << " differs at offset "
                                         << differingOffsets(after[i], expected[i]).front();
}

INSTANTIATE_TEST_SUITE_P(Jobs, StampwelJobs, testing::Values(2, 3, 9), jobsName);

TEST(StampwelDisplay, BaseNamesCannotReachTheTerminalRaw) {
  // Not even BEL, BS, CR or LF: a name cannot ring, overwrite or fake a line.
  TempDir host;
  writeFile(host / "FBASES.DAT",
            makeBase({"Evil\x1b]0;x\a\x1b[2J\x01\b\r\nFAKE", "EVIL", "C:\\"}, 1));
  // With no entries there is nothing to look up, so drive C: needs no mapping and no time zone
  // matters.
  writeFile(host / "EVIL.DIR", {});
  CommandResult result = runCommand({stampwelPath()}, host.path(), {{"LC_ALL", "C"}});
  ASSERT_EQ(result.status, 0);
  auto lines = screenLines(result.out);
  // One line more than the header: the CR and LF inside the name did not start a new one.
  EXPECT_EQ(lines.size(), stampwelHeader().size() + 1);
  // Each control byte becomes one question mark. The last four stand for 0x01, BS, CR and LF, and
  // the printable rest of the escape sequences stays as harmless text.
  EXPECT_EQ(lines.back(), "Evil?]0;x??[2J????FAKE");
  // In a UTF-8 locale the same bytes appear as the old PC character set's glyphs, for example ESC
  // as a left arrow and BEL as a bullet.
  result = runCommand({stampwelPath()}, host.path(), {{"LC_ALL", "C.UTF-8"}});
  // Windows reads no LC_ALL: a file gets the glyphs only where the system's
  // code page is UTF-8, which Wine's is not.
  EXPECT_EQ(screenLines(result.out).back(),
            !localeComesFromTheEnvironment() ? "Evil?]0;x??[2J????FAKE" : "Evil←]0;x•←[2J☺◘♪◙FAKE");
}

// outStart is only a prefix of standard output, so an empty one accepts any output; the rows with
// status 2 rest on the status and the error text instead.
struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string outStart;
};
std::ostream& operator<<(std::ostream& os, const OptionCase& c) { return os << c.name; }

class StampwelOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(StampwelOptions, AnswerWithoutTouchingAFile) {
  const OptionCase& c = GetParam();
  TempDir host;
  writeFile(host / "FBASES.DAT", makeBase({"One", "ONE", "C:\\"}, 1));
  Bytes listing = makeEntry("HOSTNAME", 2);
  writeFile(host / "ONE.DIR", listing);
  std::vector<std::string> argv = {stampwelPath()};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  CommandResult result = runCommand(argv, host.path(), {{"DOS_DRIVE_C", "/etc"}});
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart);
  EXPECT_EQ(result.err.empty(), c.status != 2) << result.err;
  // Every mistake in the arguments ends with the hint the README promises.
  if (c.status == 2) {
    EXPECT_TRUE(result.err.ends_with("Try 'stampwel --help' for more information.\n"))
        << result.err;
  }
  // Help and version text; a run's own lines keep the console's CR LF.
  bool helpOrVersion = c.outStart.starts_with("Usage") ||
                       c.outStart.find("(hosttools)") != std::string::npos;
  if (c.status == 0 && helpOrVersion) {
    EXPECT_TRUE(linesEndIn(result.out, helpLineEnd()));
  }
  EXPECT_EQ(readFile(host / "ONE.DIR"), listing);
  if (c.name == std::string("Help")) {  // every option, long and short
    for (const char* option : {"-j, --jobs N", "-n, --dry-run", "-q, --quiet", "-v, --verbose",
                               "-h, --help", "--version"})
      EXPECT_NE(result.out.find(option), std::string::npos) << option;
    // Which version is which, so a report quotes the program's.
    EXPECT_NE(result.out.find("banner \"Stampwel v0.17\""), std::string::npos);
    EXPECT_NE(result.out.find("--version names this program's own version"), std::string::npos);
    // The manual where it is: a man page, or the text beside the .exe.
#ifdef _WIN32
    EXPECT_NE(result.out.find("See stampwel.txt beside stampwel.exe."), std::string::npos);
    EXPECT_NE(result.out.find("is that drive, or the folder"), std::string::npos);
    for (const char* option :
         {"--service", "--chdir DIR", "--env NAME=VALUE", "--service-log FILE"})
      EXPECT_NE(result.out.find(option), std::string::npos) << option;
#else
    EXPECT_NE(result.out.find("See stampwel(1)."), std::string::npos);
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, StampwelOptions,
    testing::Values(
        OptionCase{"Help", {"--help"}, 0, "Usage: stampwel"},
        OptionCase{"ShortHelp", {"-h"}, 0, "Usage: stampwel"},
        OptionCase{"Version", {"--version"}, 0, "stampwel (hosttools) " HOSTTOOLS_VERSION},
        OptionCase{"UnknownOption", {"--force"}, 2, ""},
        OptionCase{"StrayArgument", {"FBASES.DAT"}, 2, ""},
        OptionCase{"JobsWithoutNumber", {"--jobs"}, 2, ""},
        OptionCase{"JobsZero", {"--jobs", "0"}, 2, ""},
        OptionCase{"JobsNegative", {"--jobs=-1"}, 2, ""},
        OptionCase{"JobsNotANumber", {"--jobs", "many"}, 2, ""},
        OptionCase{"JobsTrailingText", {"--jobs", "4x"}, 2, ""},
        OptionCase{"JobsEmpty", {"--jobs="}, 2, ""},
        OptionCase{"JobsTooMany", {"--jobs", "257"}, 2, ""},
        OptionCase{"JobsOverflow", {"--jobs", "99999999999999999999"}, 2, ""},
        OptionCase{"JobsThenStray", {"--jobs", "2", "FBASES.DAT"}, 2, ""},
        OptionCase{"HelpWithJobs", {"--help", "--jobs", "2"}, 0, "Usage: stampwel"},
        // The first of help, version and a mistake decides.
        OptionCase{"HelpBeforeBadJobs", {"--help", "--jobs", "0"}, 0, "Usage: stampwel"},
        OptionCase{"BadJobsBeforeHelp", {"--jobs", "0", "--help"}, 2, ""},
        OptionCase{"BadJobsBeforeVersion", {"--jobs=-1", "--version"}, 2, ""},
        OptionCase{"WordBeforeHelp", {"FBASES.DAT", "--help"}, 0, "Usage: stampwel"},
        OptionCase{"PrefixesAndBundles", {"--verb", "-nqj2", "--"}, 0, "Stampwel v0.17"},
        OptionCase{"JobsJoined", {"--jobs=2", "-nq"}, 0, "Stampwel v0.17"},
        OptionCase{"ShortJobsBad", {"-n", "-j0"}, 2, ""},
        OptionCase{"AmbiguousPrefix", {"--ver"}, 2, ""},
        OptionCase{"AfterDoubleDash", {"--", "-n"}, 2, ""},
        OptionCase{"PollIntervalWithoutWatch", {"--poll-interval", "5"}, 2, ""},
        OptionCase{"PollIntervalZero", {"--watch", "--poll-interval=0"}, 2, ""},
        // The service mode's options, on Windows refused outside a service
        // the manager started; unknown elsewhere. No abbreviation changes.
        OptionCase{"ServiceNotStartedByTheManager", {"--watch", "--service"}, 2, ""},
        OptionCase{"ServiceWithoutWatch", {"--service"}, 2, ""},
        OptionCase{"ChdirWithoutService", {"--watch", "--chdir", "."}, 2, ""},
        OptionCase{"EnvWithoutAName", {"--watch", "--service", "--env", "=C:\\"}, 2, ""},
        OptionCase{"ShortPrefixesKeepTheirOptions", {"--d", "--q"}, 0, "Stampwel v0.17"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace testing_support
