// The options, and a run without a terminal: none of them touches a file.
#include <gtest/gtest.h>

#include <ostream>

#include "platform_rows.h"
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
  // Help and version text; a run's own lines keep the console's CR LF.
  bool helpOrVersion = c.outStart.starts_with("Usage") ||
                       c.outStart.find("(hosttools)") != std::string::npos;
  if (c.status == 0 && helpOrVersion) {
    EXPECT_TRUE(linesEndIn(result.out, helpLineEnd()));
  }
  EXPECT_EQ(readFile(host.mysticPath()), host.config);
  EXPECT_EQ(readFile(host.languagePath()), host.language);
  if (c.name == std::string("Help")) {  // every option, long and short
    for (const char* option : {"--show", "--map FROM=TO", "-n, --dry-run", "-h, --help", "--version"})
      EXPECT_NE(result.out.find(option), std::string::npos) << option;
    // Which version is which, so a report quotes the program's.
    EXPECT_NE(result.out.find("banner \"Redrivo v0.12\""), std::string::npos);
    EXPECT_NE(result.out.find("--version names this program's own version"), std::string::npos);
  }
}

// The message names the first bad word, whatever follows it.
TEST(RedrivoOptionMessages, NameTheFirstBadArgument) {
  RedrivoHost host;
  host.write(1);
  CommandResult result =
      runCommand({redrivoPath(), "--show", "--froce", "-z", "stray"}, host.dir.path(), host.env());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "redrivo: unrecognized option '--froce'\nTry 'redrivo --help' for more information.\n");
  result = runCommand({redrivoPath(), "--map", "C=D", "--map", "c=E"}, host.dir.path(), host.env());
  EXPECT_EQ(result.err,
            "redrivo: '--map' gives drive C twice\nTry 'redrivo --help' for more information.\n");
  result = runCommand({redrivoPath(), "--map", "C=d:"}, host.dir.path(), host.env());
  EXPECT_NE(result.err.find("not 'C=d:'"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, RedrivoOptions,
    testing::Values(OptionCase{"Help", {"--help"}, 0, "Usage: redrivo", false},
                    OptionCase{"ShortHelp", {"-h"}, 0, "Usage: redrivo", false},
                    OptionCase{"Version", {"--version"}, 0, "redrivo (hosttools) " HOSTTOOLS_VERSION, false},
                    OptionCase{"UnknownOption", {"--force"}, 2, "", true},
                    OptionCase{"StrayArgument", {"C:"}, 2, "", true},
                    OptionCase{"HelpBeforeAWord", {"--help", "x"}, 0, "Usage: redrivo", false},
                    OptionCase{"HelpByPrefix", {"--he"}, 0, "Usage: redrivo", false},
                    OptionCase{"ShowByPrefix", {"--sh", "--"}, 0, "MYSTIC.DAT path 1: ", false},
                    OptionCase{"DryRunMapTogether", {"-n", "--map=C=D"}, 0, "MYSTIC.DAT path 1: C:", false},
                    OptionCase{"DryRunMapSpaced", {"--dry", "--map", "C=D"}, 0, "MYSTIC.DAT path 1: C:", false},
                    OptionCase{"MapWithShow", {"--map", "C=D", "--show"}, 2, "", true},
                    OptionCase{"MapDriveTwice", {"--map", "C=D", "--map=c=E"}, 2, "", true},
                    OptionCase{"MapToNoLetter", {"--map", "C=1"}, 2, "", true},
                    OptionCase{"MapFromNoLetter", {"--map", "CD=E"}, 2, "", true},
                    OptionCase{"MapWithoutValue", {"--map"}, 2, "", true},
                    OptionCase{"DryRunAlone", {"-n"}, 2, "", true},
                    OptionCase{"AfterDoubleDash", {"--", "--show"}, 2, "", true},
                    // No controlling terminal, as under cron or CI.
                    OptionCase{"NoTerminal", {}, 1, "", true}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// The project's version, then the copyright, the licence and the warranty, as
// GNU tools give them; the banner's own "v0.12" is not the version.
TEST(RedrivoVersion, NamesThePackageVersionAndTerms) {
  RedrivoHost host;
  CommandResult result = runCommand({redrivoPath(), "--version"}, host.dir.path(), host.env());
  std::string end = helpLineEnd();
  EXPECT_EQ(result.out, "redrivo (hosttools) " HOSTTOOLS_VERSION + end +
                            "Copyright (C) 2026 the hosttools authors" + end +
                            "License MIT <https://opensource.org/license/mit>." + end +
                            "There is NO WARRANTY, to the extent permitted by law." + end);
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace testing_support
