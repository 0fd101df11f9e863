// stampwel --list: what the listings hold beside what a run would store,
// read only: no file touched, no lock taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "file_access.h"
#include "files/host_lock.h"
#include "run_command.h"
#include "stampwel_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Builds a small host with two bases, runs stampwel --list on it as a separate process, and checks
// the printed text, the exit status and that the files stay as they were. Each test constructs its
// own ListHost, changes it if needed, then calls list(). Expected dates go through the same
// packing as the stored ones, so both sides share the test zone and the two-second steps.
constexpr std::time_t kFileTime = 1600000000;  // 2020-09-13
constexpr std::time_t kOldTime = 1100939410;   // 2004-11-20

// The packed date takes the four bytes from offset 17; the rest of the entry stays as makeEntry
// filled it from the name and seed.
Bytes entryDated(const std::string& name, std::time_t when, std::uint32_t seed) {
  Bytes entry = makeEntry(name, seed);
  Bytes packed = packedBytes(when, kTestZoneOffset);
  std::copy(packed.begin(), packed.end(), entry.begin() + 17);
  return entry;
}

std::string shownDate(std::time_t when) {
  Bytes packed = packedBytes(when, kTestZoneOffset);
  // Low byte first. The top byte is made unsigned before its shift, since a value of 128 or more
  // would reach the sign bit of an int.
  unsigned value = packed[0] | packed[1] << 8 | packed[2] << 16 | unsigned(packed[3]) << 24;
  char text[32];
  // Years count from 1980 in the top seven bits, so 2020 is held as 40. Seconds are held halved:
  // 10 is held as 5 and doubled again here.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (value >> 25) + 1980u,
                (value >> 21) & 15u, (value >> 16) & 31u, (value >> 11) & 31u, (value >> 5) & 63u,
                (value & 31u) * 2);
  return text;
}

// Uploads: a file whose date differs, one current, one named in another
// case than on disk, one gone, one hidden and one that is a directory;
// Elsewhere: a files directory that is not there.
struct ListHost {
  TempDir host, drive;
  bool hidden = false;

  ListHost() {
    fs::create_directories(drive / "FILES" / "SUB.TXT");
    makeFile(drive / "FILES" / "CHANGED.TXT", kFileTime);
    makeFile(drive / "FILES" / "SAME.TXT", kFileTime);
    makeFile(drive / "FILES" / "lower.txt", kFileTime);
    makeFile(drive / "FILES" / "HIDDEN.TXT", kFileTime);
    // Stays false where the attribute cannot be set, which lets a test that depends on it skip.
    hidden = setDosAttributes(drive / "FILES" / "HIDDEN.TXT", 0x02);
    writeFile(host / "FBASES.DAT", concat({makeBase({"Uploads", "UP", "D:\\FILES\\"}, 1),
                                           makeBase({"Elsewhere", "ELSE", "D:\\NOWHERE\\"}, 2)}));
    writeFile(host / "UP.DIR",
              concat({entryDated("CHANGED.TXT", kOldTime, 3), entryDated("SAME.TXT", kFileTime, 4),
                      entryDated("LOWER.TXT", kFileTime, 5), entryDated("GONE.TXT", kOldTime, 6),
                      entryDated("HIDDEN.TXT", kOldTime, 7), entryDated("SUB.TXT", kOldTime, 8)}));
    writeFile(host / "ELSE.DIR", entryDated("A.TXT", kOldTime, 9));
  }
  CommandResult list(std::vector<std::string> options = {}) const {
    // The program and --list go in front, so a caller passes only the further options.
    options.insert(options.begin(), {stampwelPath(), "--list"});
    // The host directory is the working directory, and D: in the base records leads to the
    // temporary drive.
    return runCommand(options, host.path(),
                      {{"DOS_DRIVE_D", drive.path().string()}, {"TZ", kTestZone}});
  }
};

TEST(StampwelList, ShowsEveryEntryBesideItsFileAndTouchesNothing) {
  ListHost h;
  if (!h.hidden) GTEST_SKIP() << "this file system keeps no DOS attributes";
  // Taken after the setup has written its files and before the run, so only the run's own changes
  // would show.
  FileSnapshot up(h.host / "UP.DIR"), elsewhere(h.host / "ELSE.DIR"), bases(h.host / "FBASES.DAT");
  CommandResult result = h.list();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string old = shownDate(kOldTime), now = shownDate(kFileTime);
  // Patterns for whole lines, with .* standing for the temporary paths. The totals add up as
  // CHANGED differing, SAME and LOWER the same, and GONE, HIDDEN, SUB and A not found: 1 + 2 + 4 =
  // 7.
  std::vector<std::string> expected = {
      R"(Uploads \(UP\.DIR, files in D:\\FILES\\ = .*FILES[/\\]\))",
      "  CHANGED\\.TXT   " + old + "   " + now + "   differs  .*CHANGED\\.TXT",
      "  SAME\\.TXT      " + now + "   " + now + "   same     .*SAME\\.TXT",
      "  LOWER\\.TXT     " + now + "   " + now + "   same     .*lower\\.txt",
      "  GONE\\.TXT      " + old + "   not found: no such file in .*FILES",
      "  HIDDEN\\.TXT    " + old + "   not found: .*HIDDEN\\.TXT is a hidden or system file",
      "  SUB\\.TXT       " + old + "   not found: .*SUB\\.TXT is not a regular file",
      R"(Elsewhere \(ELSE\.DIR, files in D:\\NOWHERE\\ = .*NOWHERE[/\\]\))",
      "  A\\.TXT         " + old + R"(   not found: D:\\NOWHERE\\ is not there \(.*NOWHERE[/\\]\))",
      "7 entries in 2 bases: 1 differs, 2 the same, 4 not found"};
  std::vector<std::string> lines = screenLines(result.out);
  // Must stop the test on a mismatch, as the loop indexes both vectors by the same i.
  ASSERT_EQ(lines.size(), expected.size()) << result.out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i], std::regex::icase)))
        << lines[i] << "\n" << expected[i];
  EXPECT_TRUE(up.untouched());
  EXPECT_TRUE(elsewhere.untouched());
  EXPECT_TRUE(bases.untouched());
  EXPECT_FALSE(fs::exists(h.host / support::kHostLockName));  // no lock taken
}

TEST(StampwelList, QuietShowsOnlyWhatWouldChange) {
  ListHost h;
  CommandResult result = h.list({"--quiet"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = screenLines(result.out);
  // One heading and one entry: entries that are the same or not found, the heading of Elsewhere
  // and the totals all drop out.
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_TRUE(lines[0].starts_with("Uploads (UP.DIR")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("  CHANGED.TXT")) << lines[1];
}

// A listing that cannot be read is named, the other bases still shown, and
// the status is its error's.
TEST(StampwelList, AMissingListingIsNamedAndTheRestShown) {
  ListHost h;
  // The record in FBASES.DAT stays, so the run still looks for this listing.
  fs::remove(h.host / "UP.DIR");
  CommandResult result = h.list();
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(std::regex_search(result.err, std::regex(R"(stampwel: cannot open listing UP\.DIR \(.*\): No such file or directory)")))
      << result.err;
  // A.TXT belongs to the second base, so its line shows that the run went on after the first one
  // failed.
  EXPECT_NE(result.out.find("  A.TXT"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace testing_support
