// Something else than a file where stampwel expects FBASES.DAT or a
// listing: a directory on every system, and on Windows the name of one of
// the devices every directory holds (a base whose listing is CON.DIR, as
// Wine and Windows before 11 take it). A named failure, never a wait (a
// FIFO or another user's link are stampwel_planted_files_test.cpp's).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <vector>

#include "run_command.h"
#include "stampwel_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

struct NotAFileCase {
  const char* name;
  const char* listingName;  // the base's
  const char* directory;    // made where the file is expected; nullptr: none
  bool dryRun;
  const char* err;  // a part of the standard error, a regular expression
};
std::ostream& operator<<(std::ostream& os, const NotAFileCase& c) { return os << c.name; }

class StampwelNotAFile : public testing::TestWithParam<NotAFileCase> {};

TEST_P(StampwelNotAFile, IsANamedFailure) {
  const NotAFileCase& c = GetParam();
  TempDir host, drive;
  makeFile(drive / "A.TXT", 1600000000);
  writeFile(host / "FBASES.DAT", makeBase({"Files", c.listingName, "F:\\"}, 1));
  if (c.directory != nullptr) {
    fs::remove(host / c.directory);
    fs::create_directory(host / c.directory);
  }
  std::vector<std::string> argv = {stampwelPath()};
  if (c.dryRun) argv.push_back("--dry-run");
  CommandResult result = runCommand(argv, host.path(),
                                    {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}});
  EXPECT_EQ(result.status, 5) << result.err;
  EXPECT_TRUE(std::regex_search(result.err, std::regex(c.err, std::regex::icase))) << result.err;
}

const char* const kListing = R"(cannot open listing FILES\.DIR \(.*\): Not a regular file\n)";
const char* const kBases = R"(cannot open .*FBASES\.DAT.*: Not a regular file\n)";

std::vector<NotAFileCase> notAFileCases() {
  std::vector<NotAFileCase> cases = {
      {"ListingDirectory", "FILES", "FILES.DIR", false, kListing},
      {"ListingDirectoryDryRun", "FILES", "FILES.DIR", true, kListing},
      {"BasesDirectory", "FILES", "FBASES.DAT", false, kBases},
      {"BasesDirectoryDryRun", "FILES", "FBASES.DAT", true, kBases},
  };
#ifdef _WIN32
  const char* const console = R"(cannot open listing CON\.DIR \(.*\): Not a regular file\n)";
  cases.insert(cases.end(), {
      {"ListingIsTheConsole", "CON", nullptr, false, console},
      {"ListingIsTheConsoleDryRun", "CON", nullptr, true, console},
      {"ListingIsNul", "nul", nullptr, false,
       R"(cannot open listing nul\.DIR \(.*\): Not a regular file\n)"},
      {"ListingIsASerialPort", "COM1", nullptr, false,
       R"(cannot open listing COM1\.DIR \(.*\): Not a regular file\n)"},
  });
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StampwelNotAFile, testing::ValuesIn(notAFileCases()),
    [](const testing::TestParamInfo<NotAFileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
