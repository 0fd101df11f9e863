// How stored DOS paths find files here: drives, separators, case.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>

#include "system/dos_errors.h"
#include "files/dos_path.h"
#include "fixtures.h"

namespace testing_support {
namespace {

struct ResolveCase {
  const char* name;
  std::string dosPath;
  std::uint16_t error;
  std::string found;  // relative to the drive directory; "" when not checked
  bool needsCaseVariants = false;  // names that differ only in case, side by side
};
std::ostream& operator<<(std::ostream& os, const ResolveCase& c) { return os << c.name; }

class DosPathResolution : public testing::TestWithParam<ResolveCase> {};

TEST_P(DosPathResolution, FindsTheEntry) {
  const ResolveCase& c = GetParam();
  if (c.needsCaseVariants && fileNamesIgnoreCase())
    GTEST_SKIP() << "names that differ only in case cannot both exist on this file system";
  TempDir drive;
  TempDir cwd;
  std::filesystem::create_directories(drive / "Host" / "Data");
  writeFile(drive / "Host" / "Data" / "Mixed.Dat", {});
  // Two entries that fold alike: the byte-wise smallest is taken.
  writeFile(drive / "Host" / "Data" / "twin.dat", {});
  writeFile(drive / "Host" / "Data" / "TWIN.dat", {});
  writeFile(drive / "Host" / "Data" / "Exact.dat", {});
  writeFile(drive / "Host" / "Data" / "EXACT.DAT", {});
  writeFile(cwd / "LOCAL.DAT", {});
  ScopedEnv driveX("DOS_DRIVE_X", drive.path().string());
  ChangeDirectory here(cwd.path());

  std::string host;
  EXPECT_EQ(support::resolveDosPath(support::systemFileSystem(), c.dosPath, host), c.error);
  if (!c.found.empty()) {
    std::filesystem::path expected =
        c.found.starts_with("./") ? std::filesystem::path(c.found.substr(2)) : drive / c.found;
    EXPECT_TRUE(sameHostPath(host, expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosPathResolution,
    testing::Values(
        ResolveCase{"ExactCase", "X:\\Host\\Data\\Mixed.Dat", 0, "Host/Data/Mixed.Dat"},
        ResolveCase{"FoldedEverySegment", "x:\\HOST\\DATA\\MIXED.DAT", 0, "Host/Data/Mixed.Dat"},
        ResolveCase{"SlashAccepted", "X:/host/data/mixed.dat", 0, "Host/Data/Mixed.Dat"},
        ResolveCase{"DriveRelativeCountsAsRooted", "X:HOST\\DATA\\MIXED.DAT", 0,
                    "Host/Data/Mixed.Dat"},
        ResolveCase{"SmallestOfSeveralMatches", "X:\\HOST\\DATA\\Twin.Dat", 0,
                    "Host/Data/TWIN.dat", true},
        ResolveCase{"ExactMatchWins", "X:\\HOST\\DATA\\EXACT.DAT", 0, "Host/Data/EXACT.DAT",
                    true},
        ResolveCase{"RelativeToCurrentDirectory", "local.dat", 0, "./LOCAL.DAT"},
        ResolveCase{"DigitAndColonIsAName", "1:local.dat", support::kFileNotFound, "./1:local.dat"},
        ResolveCase{"MissingFileKeepsTheGivenName", "X:\\HOST\\DATA\\NEW.DAT",
                    support::kFileNotFound, "Host/Data/NEW.DAT"},
        ResolveCase{"MissingDirectory", "X:\\HOST\\NONE\\MIXED.DAT", support::kPathNotFound, ""},
        ResolveCase{"FileOnTheWay", "X:\\HOST\\DATA\\MIXED.DAT\\X", support::kPathNotFound, ""}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return info.param.name; });

// Without DOS_DRIVE_X a drive is the root directory on POSIX, where any
// letter does, and that drive itself on Windows. A rooted path without a
// drive starts at the current drive's root.
TEST(DosPathResolution, DriveWithoutVariableIsTheRootDirectory) {
  TempDir dir;
  writeFile(dir / "FILE.DAT", {});
  std::string rooted = "\\" + dir.path().relative_path().string();  // "\tmp\..." or "\users\..."
  std::replace(rooted.begin(), rooted.end(), '/', '\\');
  rooted += "\\file.dat";
  std::string driveName = dir.path().root_name().string();  // "C:" on Windows
  std::string drive = driveName.empty() ? "Q:" : driveName;
  ScopedEnv unset(std::string("DOS_DRIVE_") + drive[0], "");
  ChangeDirectory here(dir.path());  // on the same drive
  std::string host;
  EXPECT_EQ(support::resolveDosPath(support::systemFileSystem(), drive + rooted, host), 0);
  EXPECT_TRUE(sameHostPath(host, dir / "FILE.DAT"));
  EXPECT_EQ(support::resolveDosPath(support::systemFileSystem(), rooted, host), 0);
  // Windows keeps it without the drive ("/users/..."), for the current one.
  EXPECT_TRUE(sameHostPath(host, dir.path().root_directory() / dir.path().relative_path() /
                                     "FILE.DAT"));
}

// A stored name is code page 437 text. POSIX takes its bytes as they are;
// Windows, whose names are text, its UTF-8 (and UTF-16 at the calls), so a
// national letter in a directory on the way or in a name not there yet keeps
// its meaning.
TEST(DosPathResolution, NationalLettersAsThisSystemSpellsThem) {
#ifdef _WIN32
  const std::string spelt = "N\u00c9W";
#else
  const std::string spelt = "N\x90W";
#endif
  TempDir drive;
  std::filesystem::create_directories(drive.path() / utf8Path(spelt));
  ScopedEnv driveX("DOS_DRIVE_X", drive.path().string());
  std::string host;
  EXPECT_EQ(support::resolveDosDirectory(support::systemFileSystem(), "X:\\N\x90W", host), 0);
  EXPECT_EQ(host.substr(host.size() - spelt.size()), spelt);
  EXPECT_EQ(support::resolveDosPath(support::systemFileSystem(), "X:\\N\x90W\\N\x90W.DAT", host),
            support::kFileNotFound);
  EXPECT_EQ(host.substr(host.size() - 2 * spelt.size() - 5), spelt + "/" + spelt + ".DAT");
}

TEST(DosPathSplit, CutsBeforeTheLastSegment) {
  struct Row {
    std::string path, directory, name;
  };
  for (const Row& row : std::vector<Row>{{"D:\\FILES\\NEW\\README.TXT", "D:\\FILES\\NEW\\", "README.TXT"},
                                        {"D:\\FILES\\NEWREADME.TXT", "D:\\FILES\\", "NEWREADME.TXT"},
                                        {"C:README.TXT", "C:", "README.TXT"},
                                        {"README.TXT", "", "README.TXT"},
                                        // Only a letter and a colon make a drive.
                                        {"1:README.TXT", "", "1:README.TXT"},
                                        {"\xC4:X", "", "\xC4:X"},
                                        {"D:\\FILES\\", "D:\\FILES\\", ""}}) {
    auto split = support::splitLastSegment(row.path);
    EXPECT_EQ(split.directory, row.directory) << row.path;
    EXPECT_EQ(split.name, row.name) << row.path;
  }
}

// A path of this system is whole by this system's rule alone: a name whose
// second byte is ':' is no drive on POSIX.
TEST(HostPath, WholeByThisSystemsRule) {
  struct Row {
    std::string path;
    bool wholeOnPosix, wholeOnWindows;
  };
  for (const Row& row : std::vector<Row>{{"/srv/host/UP.DIR", true, true},
                                         {"UP.DIR", false, false},
                                         {"1:M.DIR", false, false},
                                         {"C:M.DIR", false, true},
                                         {"c:\\HOST\\UP.DIR", false, true},
                                         {"\\HOST\\UP.DIR", false, true},
                                         {"HOST/1:M.DIR", false, false},
                                         {"", false, false}}) {
#ifdef _WIN32
    EXPECT_EQ(support::isWholeHostPath(row.path), row.wholeOnWindows) << row.path;
#else
    EXPECT_EQ(support::isWholeHostPath(row.path), row.wholeOnPosix) << row.path;
#endif
  }
}

}  // namespace
}  // namespace testing_support
