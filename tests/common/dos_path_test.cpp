// How stored DOS paths find files here: drives, separators, case.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>

#include "dos_errors.h"
#include "dos_path.h"
#include "fixtures.h"

namespace testing_support {
namespace {

// Builds a small drive directory and a current directory, resolves stored DOS paths against them
// through support::resolveDosPath, and compares the error number and the host path. The drive
// letter is tied to its directory by an environment variable, which has to be set before the path
// is resolved. A second test covers a drive without a directory of its own, and a third the
// cutting of a path before its last segment, which needs no files.
struct ResolveCase {
  const char* name;
  std::string dosPath;
  std::uint16_t error;
  std::string found;  // relative to the drive directory; "" when not checked
};
std::ostream& operator<<(std::ostream& os, const ResolveCase& c) { return os << c.name; }

class DosPathResolution : public testing::TestWithParam<ResolveCase> {};

TEST_P(DosPathResolution, FindsTheEntry) {
  const ResolveCase& c = GetParam();
  TempDir drive;
  TempDir cwd;
  std::filesystem::create_directories(drive / "Host" / "Data");
  writeFile(drive / "Host" / "Data" / "Mixed.Dat", {});
  // Two entries that fold alike: the byte-wise smallest is taken.
  writeFile(drive / "Host" / "Data" / "twin.dat", {});
  // 'T' (0x54) sorts before 't' (0x74), so "Twin.Dat", which matches neither name exactly, leads
  // to TWIN.dat. Both pairs of names need a file system that tells case apart.
  writeFile(drive / "Host" / "Data" / "TWIN.dat", {});
  writeFile(drive / "Host" / "Data" / "Exact.dat", {});
  writeFile(drive / "Host" / "Data" / "EXACT.DAT", {});
  writeFile(cwd / "LOCAL.DAT", {});
  ScopedEnv driveX("DOS_DRIVE_X", drive.path().string());
  // Rows without a drive are looked up from here, where LOCAL.DAT is the one file.
  ChangeDirectory here(cwd.path());

  std::string host;
  EXPECT_EQ(support::resolveDosPath(support::systemFileSystem(), c.dosPath, host), c.error);
  // The host path is checked after a failure too: for a missing NEW.DAT it must still be
  // Host/Data/NEW.DAT, with the directories as spelt on disk and the last name as given. Rows for
  // a missing directory leave it unchecked.
  if (!c.found.empty()) {
    // A leading "./" marks a row found in the current directory, and the result is expected
    // without it: "./LOCAL.DAT" is compared as "LOCAL.DAT". Other rows get the drive directory in
    // front.
    std::string expected = c.found.starts_with("./") ? c.found.substr(2)
                                                     : (drive.path() / c.found).string();
    EXPECT_EQ(host, expected);
  }
}

// A missing last name and a missing directory give different errors, and a file standing where a
// directory is needed counts as the latter. "1:" is no drive, so "1:local.dat" is looked for whole
// in the current directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosPathResolution,
    testing::Values(
        ResolveCase{"ExactCase", "X:\\Host\\Data\\Mixed.Dat", 0, "Host/Data/Mixed.Dat"},
        ResolveCase{"FoldedEverySegment", "x:\\HOST\\DATA\\MIXED.DAT", 0, "Host/Data/Mixed.Dat"},
        ResolveCase{"SlashAccepted", "X:/host/data/mixed.dat", 0, "Host/Data/Mixed.Dat"},
        ResolveCase{"DriveRelativeCountsAsRooted", "X:HOST\\DATA\\MIXED.DAT", 0,
                    "Host/Data/Mixed.Dat"},
        ResolveCase{"SmallestOfSeveralMatches", "X:\\HOST\\DATA\\Twin.Dat", 0,
                    "Host/Data/TWIN.dat"},
        ResolveCase{"ExactMatchWins", "X:\\HOST\\DATA\\EXACT.DAT", 0, "Host/Data/EXACT.DAT"},
        ResolveCase{"RelativeToCurrentDirectory", "local.dat", 0, "./LOCAL.DAT"},
        ResolveCase{"DigitAndColonIsAName", "1:local.dat", support::kFileNotFound, "./1:local.dat"},
        ResolveCase{"MissingFileKeepsTheGivenName", "X:\\HOST\\DATA\\NEW.DAT",
                    support::kFileNotFound, "Host/Data/NEW.DAT"},
        ResolveCase{"MissingDirectory", "X:\\HOST\\NONE\\MIXED.DAT", support::kPathNotFound, ""},
        ResolveCase{"FileOnTheWay", "X:\\HOST\\DATA\\MIXED.DAT\\X", support::kPathNotFound, ""}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return info.param.name; });

TEST(DosPathResolution, DriveWithoutVariableIsTheRootDirectory) {
  TempDir dir;
  writeFile(dir / "FILE.DAT", {});
  std::string dos = dir.path().string();  // "/tmp/..." as "\tmp\..."
  std::replace(dos.begin(), dos.end(), '/', '\\');
  // The file is FILE.DAT on disk, so the lookup has to fold case here as well.
  dos += "\\file.dat";
  ScopedEnv unset("DOS_DRIVE_Q", "");
  std::string host;
  EXPECT_EQ(support::resolveDosPath(support::systemFileSystem(), "Q:" + dos, host), 0);
  EXPECT_EQ(host, (dir / "FILE.DAT").string());
  // A rooted path without a drive must lead to the same file as the one with "Q:" before it.
  EXPECT_EQ(support::resolveDosPath(support::systemFileSystem(), dos, host), 0);
  EXPECT_EQ(host, (dir / "FILE.DAT").string());
}

// The directory part keeps its closing separator or colon, so directory and name joined give the
// path back in each row: "C:" and "README.TXT" make "C:README.TXT".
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
    // The row with byte 0xC4 before the colon guards the letter test against characters beyond
    // ASCII: it must come back whole as a name.
    auto split = support::splitLastSegment(row.path);
    EXPECT_EQ(split.directory, row.directory) << row.path;
    EXPECT_EQ(split.name, row.name) << row.path;
  }
}

}  // namespace
}  // namespace testing_support
