// Names with national letters: a listing holds code page 437, the disk UTF-8
// (composed or not) or, on POSIX, any bytes. Each row is a base of its own,
// one entry in a directory of its own, all in one run.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <utility>

#include "environment.h"
#include "run_command.h"
#include "stampwel_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif
constexpr std::time_t kFirst = 1579000000;  // an even second
constexpr const char* kResume = "R\x90SUM\x90.TXT";  // RÉSUMÉ.TXT in code page 437

struct NameRow {
  const char* name;
  std::string stored;
  std::vector<std::string> onDisk;  // made in this order, each 2 h after the one before
  int expected;                     // the index in onDisk whose time the entry takes; -1 none
  bool bytesOnly = false;           // names that are not UTF-8: POSIX alone can make them
};
std::ostream& operator<<(std::ostream& os, const NameRow& row) { return os << row.name; }

TEST(StampwelNationalNames, EachRowFindsItsFile) {
  const std::vector<NameRow> rows = {
      {"Utf8Composed", kResume, {"R\u00c9SUM\u00c9.TXT"}, 0},
      {"Utf8OtherCase", kResume, {"r\u00e9sum\u00e9.txt"}, 0},
      {"Utf8Decomposed", kResume, {"RE\u0301SUME\u0301.TXT"}, 0},
      {"RawBytes", kResume, {kResume}, 0, true},
      {"RawBytesWinOverUtf8", kResume, {"R\u00c9SUM\u00c9.TXT", kResume}, 1, true},
      // The same text wins over text that only folds alike, though byte-wise larger.
      {"SameTextBeforeFolded", kResume, {"RE\u0301SUME\u0301.txt", "R\u00c9SUM\u00c9.TXT"}, 1},
      {"SharpSFoldsOnlyToItself", "STRA\xe1" "E.TXT", {"strasse.txt", "stra\u00dfe.txt"}, 1},
      {"QuestionMarkIsOneLetter", "NA?VE.TXT", {"NA\u00cfVE.TXT"}, 0},
      {"StarOverLetters", "*\x90.TXT", {"cafe.txt", "caf\u00e9.txt"}, 1},
      {"StarAndQuestionMarkOverDecomposed", "?L*.TXT", {"E\u0301L\u00c8VE.TXT"}, 0},
      {"NotUtf8ReadAsCodePage437", "\x82T\x82.TXT", {"\x90T\x90.txt"}, 0, true},
      {"NotUtf8IsNotLatin1", "\x90T\x90.TXT", {"\xc9T\xc9.TXT"}, -1, true},
      // Found before by folding ASCII letters byte by byte, so still found.
      {"FoundByAsciiFoldingOfTheBytes", "\xc3\x89T\xc3\x89.TXT", {"\u00c9t\u00c9.txt"}, 0},
      {"OtherLetterNotFound", kResume, {"R\u00c8SUM\u00c8.TXT"}, -1},
  };
  TempDir host;
  TempDir drive;
  std::vector<Bytes> bases;
  std::vector<Bytes> listings;
  std::vector<std::time_t> expected;
  std::time_t when = kFirst;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const NameRow& row = rows[r];
    std::string dir = "ROW" + std::to_string(r);
    bases.push_back(makeBase({row.name, dir, "X:\\" + dir + "\\"}, static_cast<std::uint32_t>(r + 1)));
    listings.push_back(makeEntry(row.stored, static_cast<std::uint32_t>(100 + r)));
    writeFile(host / (dir + ".DIR"), listings.back());
    fs::create_directories(drive / dir);
    expected.push_back(0);
    if (row.bytesOnly && kWindows) continue;
    for (std::size_t i = 0; i < row.onDisk.size(); ++i) {
      when += 7200;
      makeFile(drive / dir / utf8Path(row.onDisk[i]), when);
      if (static_cast<int>(i) == row.expected) expected.back() = when;
    }
  }
  // A listing name and a files directory with national letters: ÉTÉ.DIR and
  // X:\ÉTÉ\ in the record, été.dir and été/ on disk.
  bases.push_back(makeBase({"National", "\x90T\x90", "X:\\\x90T\x90\\"}, 99));
  Bytes nationalListing = makeEntry(kResume, 199);
  writeFile(host.path() / utf8Path("\u00e9t\u00e9.dir"), nationalListing);
  fs::create_directories(drive.path() / utf8Path("\u00e9t\u00e9"));
  makeFile(drive.path() / utf8Path("\u00e9t\u00e9/r\u00e9sum\u00e9.txt"), when + 7200);
  writeFile(host / "FBASES.DAT", concat(bases));

  CommandResult result = runCommand({stampwelPath()}, host.path(),
                                    {{"DOS_DRIVE_X", drive.path().string()}, {"TZ", kTestZone}});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].bytesOnly && kWindows) continue;
    Bytes after = readFile(host / ("ROW" + std::to_string(r) + ".DIR"));
    EXPECT_EQ(dateBytes(after, 0), expected[r] != 0 ? packedBytes(expected[r], kTestZoneOffset)
                                                    : dateBytes(listings[r], 0))
        << rows[r];
  }
  EXPECT_EQ(dateBytes(readFile(host.path() / utf8Path("\u00e9t\u00e9.dir")), 0),
            packedBytes(when + 7200, kTestZoneOffset));
}

}  // namespace
}  // namespace testing_support
