// The options, and a run without a terminal: none of them touches a file.
#include <gtest/gtest.h>

#include <ostream>

#include "redrivo_fixture.h"
#include "run_command.h"

namespace testing_support {
namespace {

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string outStart;  // the start of the standard output
  bool errorMessage;     // something on the standard error
};
std::ostream& operator<<(std::ostream& os, const OptionCase& c) { return os << c.name; }

class RedrivoOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(RedrivoOptions, AnswerWithoutTouchingTheHostFiles) {
  const OptionCase& c = GetParam();
  RedrivoHost host;
  host.write(1);
  std::vector<std::string> argv = {redrivoPath()};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  CommandResult result = runCommand(argv, host.dir.path(), host.env());
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart);
  EXPECT_EQ(result.err.empty(), !c.errorMessage) << result.err;
  EXPECT_EQ(readFile(host.mysticPath()), host.config);
  EXPECT_EQ(readFile(host.languagePath()), host.language);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RedrivoOptions,
    testing::Values(OptionCase{"Help", {"--help"}, 0, "Usage: redrivo", false},
                    OptionCase{"ShortHelp", {"-h"}, 0, "Usage: redrivo", false},
                    OptionCase{"Version", {"--version"}, 0, "Redrivo v0.12\n", false},
                    OptionCase{"UnknownOption", {"--force"}, 2, "", true},
                    OptionCase{"StrayArgument", {"C:"}, 2, "", true},
                    OptionCase{"HelpWithMore", {"--help", "x"}, 2, "", true},
                    // No controlling terminal, as under cron or CI.
                    OptionCase{"NoTerminal", {}, 1, "", true}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace testing_support
