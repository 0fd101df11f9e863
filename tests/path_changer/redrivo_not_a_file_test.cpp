// A directory where redrivo expects MYSTIC.DAT or LANGUAGE.DAT: a named
// failure, never a wait, on every system (a FIFO, a device or another
// user's link are redrivo_planted_files_test.cpp's, where POSIX has them).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>

#include "redrivo_fixture.h"
#include "run_command.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

struct NotAFileCase {
  const char* name;
  bool language;       // LANGUAGE.DAT, else MYSTIC.DAT
  const char* option;  // --show or --map
};
std::ostream& operator<<(std::ostream& os, const NotAFileCase& c) { return os << c.name; }

class RedrivoNotAFile : public testing::TestWithParam<NotAFileCase> {};

TEST_P(RedrivoNotAFile, IsANamedFailure) {
  const NotAFileCase& c = GetParam();
  RedrivoHost host;
  host.write(1);
  fs::path planted = c.language ? host.languagePath() : host.mysticPath();
  fs::remove(planted);
  fs::create_directory(planted);
  std::vector<std::string> argv = {redrivoPath(), c.option};
  if (std::string(c.option) == "--map") argv.push_back("C=D");
  CommandResult result = runCommand(argv, host.dir.path(), host.env());
  EXPECT_EQ(result.status, 5) << result.err;
  const std::regex named(std::string("cannot open .*") + (c.language ? "language" : "mystic") +
                             R"(\.dat \(.*\): Not a regular file\n)",
                         std::regex::icase);
  EXPECT_TRUE(std::regex_search(result.err, named)) << result.err;
  EXPECT_TRUE(fs::is_directory(planted));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedrivoNotAFile,
    testing::Values(NotAFileCase{"MysticShow", false, "--show"},
                    NotAFileCase{"MysticMap", false, "--map"},
                    NotAFileCase{"LanguageShow", true, "--show"},
                    NotAFileCase{"LanguageMap", true, "--map"}),
    [](const testing::TestParamInfo<NotAFileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
