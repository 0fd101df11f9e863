// Both tools read their command lines as a GNU tool built on glibc's
// getopt_long does: each line is given to the real getopt_long (in a child,
// with the tool's options) and to the tool, and both must come to the same
// end: the help, the version, a run, or the same mistake in the same words.
#include <getopt.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run_command.h"

namespace testing_support {
namespace {

constexpr int kVersion = 256;  // getopt_long's value for --version, which has no letter

// The tools' option tables, in their order, help and version last.
const std::vector<option> kStampwelOptions = {{"jobs", required_argument, nullptr, 'j'},
                                              {"verbose", no_argument, nullptr, 'v'},
                                              {"quiet", no_argument, nullptr, 'q'},
                                              {"dry-run", no_argument, nullptr, 'n'},
                                              {"help", no_argument, nullptr, 'h'},
                                              {"version", no_argument, nullptr, kVersion},
                                              {nullptr, 0, nullptr, 0}};
const std::vector<option> kRedrivoOptions = {{"show", no_argument, nullptr, 's'},
                                             {"map", required_argument, nullptr, 'm'},
                                             {"dry-run", no_argument, nullptr, 'n'},
                                             {"help", no_argument, nullptr, 'h'},
                                             {"version", no_argument, nullptr, kVersion},
                                             {nullptr, 0, nullptr, 0}};

bool goodJobs(const char* text) {
  std::string_view value = text;
  unsigned n = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  return error == std::errc{} && end == value.data() + value.size() && n >= 1 && n <= 256;
}
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool goodMap(const char* text) {
  std::string_view v = text;
  return v.size() == 3 && v[1] == '=' && (isLetter(v[0]) || v[0] == '*') && isLetter(v[2]);
}

// A GNU tool's option loop: acts on each option as getopt_long returns it;
// help, version and the first mistake end it. Says on the standard output
// how it ended: "help", "version", "value" (a bad value), "mistake" or "run".
int referenceTool(const std::string& tool, std::vector<std::string> words) {
  bool stampwel = tool == "stampwel";
  const char* shortOptions = stampwel ? "j:vqnh" : "nh";
  const option* longOptions = stampwel ? kStampwelOptions.data() : kRedrivoOptions.data();
  std::vector<char*> argv;
  std::string name = tool;
  argv.push_back(name.data());
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  auto ending = [&](const char* how, bool tryHelp) {
    std::printf("%s", how);
    if (tryHelp) std::fprintf(stderr, "Try '%s --help' for more information.\n", tool.c_str());
    std::fflush(stdout);  // the child ends with _exit
    return tryHelp ? 2 : 0;
  };
  optind = 0;  // a fresh start
  int c;
  int argc = static_cast<int>(argv.size()) - 1;
  while ((c = getopt_long(argc, argv.data(), shortOptions, longOptions, nullptr)) != -1) {
    if (c == 'h') return ending("help", false);
    if (c == kVersion) return ending("version", false);
    if (c == '?' || c == ':') return ending("mistake", true);
    if ((c == 'j' && !goodJobs(optarg)) || (c == 'm' && !goodMap(optarg)))
      return ending("value", true);
  }
  if (optind < argc) {
    std::fprintf(stderr, "%s: extra operand '%s'\n", tool.c_str(), argv[optind]);
    return ending("mistake", true);
  }
  return ending("run", false);
}

struct AgreementCase {
  const char* name;
  std::string tool;
  std::vector<std::string> words;
};
std::ostream& operator<<(std::ostream& os, const AgreementCase& c) { return os << c.name; }

class GetoptLongAgreement : public testing::TestWithParam<AgreementCase> {};

TEST_P(GetoptLongAgreement, SameEndSameWords) {
  const AgreementCase& c = GetParam();
  TempDir dir;  // nothing in it: a run ends at its first file
  CommandResult reference = runInChild([&] { return referenceTool(c.tool, c.words); }, dir.path());
  std::vector<std::string> argv = {c.tool == "stampwel" ? STAMPWEL_PATH : REDRIVO_PATH};
  argv.insert(argv.end(), c.words.begin(), c.words.end());
  CommandResult tool = runCommand(argv, dir.path());

  std::string tryHelp = "Try '" + c.tool + " --help' for more information.\n";
  std::string how;
  if (tool.status == 0 && tool.out.starts_with("Usage: " + c.tool))
    how = "help";
  else if (tool.status == 0 && tool.out.starts_with(c.tool + " (hosttools) "))
    how = "version";
  else if (tool.status == 2 && tool.err.ends_with(tryHelp))
    how = reference.out == "value" ? "value" : "mistake";
  else
    how = "run";
  EXPECT_EQ(how, reference.out) << tool.err;
  if (how == "mistake" && reference.out == "mistake") {
    EXPECT_EQ(tool.err, reference.err);
  }
  if (how == "value") {  // the tool's own words, on one line before the hint
    EXPECT_TRUE(tool.err.starts_with(c.tool + ": ")) << tool.err;
    EXPECT_EQ(tool.err.find('\n'), tool.err.size() - tryHelp.size() - 1) << tool.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GetoptLongAgreement,
    testing::Values(
        AgreementCase{"Unknown", "stampwel", {"--bogus"}},
        AgreementCase{"UnknownWithValue", "stampwel", {"--bogus=1"}},
        AgreementCase{"ValueMissing", "stampwel", {"--jobs"}},
        AgreementCase{"VersionBeforeHelp", "stampwel", {"--version", "--help"}},
        AgreementCase{"HelpBeforeUnknown", "stampwel", {"--help", "--bogus"}},
        AgreementCase{"HelpBeforeBadValue", "stampwel", {"--help", "--jobs", "0"}},
        AgreementCase{"WordBeforeHelp", "stampwel", {"foo", "--help"}},
        AgreementCase{"UnknownBeforeHelp", "stampwel", {"--bogus", "--help"}},
        AgreementCase{"BadValueBeforeHelp", "stampwel", {"--jobs", "0", "--help"}},
        AgreementCase{"BadValueBeforeVersion", "stampwel", {"--jobs=-1", "--version"}},
        AgreementCase{"WordBeforeUnknown", "stampwel", {"foo", "--bogus"}},
        AgreementCase{"Word", "stampwel", {"foo"}},
        AgreementCase{"Ambiguous", "stampwel", {"--ver"}},
        AgreementCase{"AmbiguousWithValue", "stampwel", {"--ver=1"}},
        AgreementCase{"ValueNotTaken", "stampwel", {"--verbose=yes"}},
        AgreementCase{"HelpValueNotTaken", "stampwel", {"--help=x"}},
        AgreementCase{"ShortUnknown", "stampwel", {"-x"}},
        AgreementCase{"ShortValueMissing", "stampwel", {"-vj"}},
        AgreementCase{"ShortHelpInBundle", "stampwel", {"-hx"}},
        AgreementCase{"ValueLooksLikeHelp", "stampwel", {"--jobs", "--help"}},
        AgreementCase{"HelpAfterDoubleDash", "stampwel", {"--", "--help"}},
        AgreementCase{"RunWithBundles", "stampwel", {"-nqj2", "--verb", "--"}},
        AgreementCase{"MapValueMissing", "redrivo", {"--map"}},
        AgreementCase{"MapThenHelp", "redrivo", {"--map", "C=D", "--help"}},
        AgreementCase{"BadMapBeforeVersion", "redrivo", {"--map", "C=1", "--version"}},
        AgreementCase{"ShowThenWord", "redrivo", {"--show", "foo"}},
        AgreementCase{"PrefixesToHelp", "redrivo", {"--sh", "--he"}},
        AgreementCase{"RedrivoShortUnknown", "redrivo", {"-z"}}),
    [](const testing::TestParamInfo<AgreementCase>& info) { return info.param.name; });

}  // namespace
}  // namespace testing_support
