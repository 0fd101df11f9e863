// The command line read as GNU getopt_long reads it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

// Puts each row's words behind a program name, hands them to support::readOptions with this one
// table, and flattens the options given back into a string that is compared with the row. The
// names overlap, and rows depend on it: "--ver" fits verbose and version, "--ma" fits map and
// mapping, yet "--map" is itself a name and wins over the longer one. A new name that begins like
// one of these can turn a prefix row ambiguous.
constexpr support::OptionDefinition kTable[] = {
    {"verbose", 'v', false}, {"version", 0, false}, {"dry-run", 'n', false},
    {"jobs", 'j', true},     {"map", 0, true},      {"mapping", 0, false}};

// The problem member picks the branch: when it is not empty, a refusal is expected and read is not
// compared.
struct ReadCase {
  const char* name;
  std::vector<std::string> words;
  std::string read;     // each option as "spelled=value;", or "" when refused
  std::string problem;  // a part of the message when refused
};
std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.name; }

class ReadOptions : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadOptions, AsGetoptLongWould) {
  const ReadCase& c = GetParam();
  // Takes the place of argv[0]; the Nothing row shows that it is not reported as a stray word.
  std::vector<std::string> words = {"tool"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so words must not grow or change once this loop
  // has run.
  for (std::string& word : words) argv.push_back(word.data());
  std::vector<support::GivenOption> given;
  std::string problem;
  bool ok = support::readOptions(static_cast<int>(argv.size()), argv.data(), kTable, given, problem);
  std::string read;
  // An option without a value leaves nothing after the "=", so "-nj4" becomes "-n=;-j=4;". A
  // prefix is expected under its full name: "--verb" becomes "--verbose=;".
  for (const auto& option : given) read += option.spelled + "=" + option.value + ";";
  if (c.problem.empty()) {
    EXPECT_TRUE(ok) << problem;
    EXPECT_EQ(read, c.read);
  } else {
    EXPECT_FALSE(ok);
    // A part is enough, so the words around it may change without touching the rows.
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadOptions,
    testing::Values(
        ReadCase{"Nothing", {}, "", ""},
        ReadCase{"UniquePrefix", {"--verb", "--dry"}, "--verbose=;--dry-run=;", ""},
        ReadCase{"ExactNameBeatsLongerOnes", {"--map", "C=D"}, "--map=C=D;", ""},
        ReadCase{"AmbiguousPrefix", {"--ver"}, "", "'--ver' is ambiguous (--verbose, --version)"},
        ReadCase{"ValueAfterEquals", {"--map=C=D"}, "--map=C=D;", ""},
        ReadCase{"ValueOfPrefix", {"--ma=C=D"}, "", "ambiguous"},
        ReadCase{"ShortTogether", {"-nv"}, "-n=;-v=;", ""},
        ReadCase{"ShortValueJoined", {"-nj4"}, "-n=;-j=4;", ""},
        ReadCase{"ShortValueNext", {"-j", "4"}, "-j=4;", ""},
        ReadCase{"ValueThatLooksLikeAnOption", {"--jobs", "--verbose"}, "--jobs=--verbose;", ""},
        ReadCase{"DoubleDashEnds", {"-v", "--"}, "-v=;", ""},
        ReadCase{"DoubleDashThenWord", {"--", "-v"}, "", "unexpected argument '-v'"},
        ReadCase{"FirstBadOneNamed", {"-v", "--force", "--other"}, "", "unknown option '--force'"},
        ReadCase{"BadShortInBundle", {"-nxz"}, "", "unknown option '-x'"},
        ReadCase{"StrayWord", {"-v", "C:", "D:"}, "", "unexpected argument 'C:'"},
        ReadCase{"ValueMissing", {"--jobs"}, "", "'--jobs' needs a value"},
        ReadCase{"ShortValueMissing", {"-vj"}, "", "'-j' needs a value"},
        ReadCase{"ValueNotTaken", {"--verbose=yes"}, "", "'--verbose' takes no value"},
        ReadCase{"LoneDash", {"-"}, "", "unexpected argument '-'"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

}  // namespace
