// The command line read as GNU getopt_long reads it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run/command_line.h"

namespace {

// A letter of 0 means the option has no short form; true means it takes a value. The names overlap
// on purpose: "--ver" fits both verbose and version, and "map" is a whole name as well as the
// start of "mapping". Ambiguity messages list the candidates in this order.
constexpr support::OptionDefinition kTable[] = {
    {"verbose", 'v', false}, {"version", 0, false}, {"dry-run", 'n', false},
    {"jobs", 'j', true},     {"map", 0, true},      {"mapping", 0, false}};

struct ReadCase {
  const char* name;
  std::vector<std::string> words;
  std::string read;     // each option as "spelled=value;", each other word as "[word]"
  std::string problem;  // the whole message, "" when none
};
std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.name; }

class ReadOptions : public testing::TestWithParam<ReadCase> {};

// What was read before the first mistake, and that mistake in glibc's words.
TEST_P(ReadOptions, AsGetoptLongWould) {
  const ReadCase& c = GetParam();
  // The first word stands for the program's name and is not read as an operand: the case without
  // words expects an empty result.
  std::vector<std::string> words = {"tool"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not grow or change from here on. No null
  // pointer closes the list; its end is known by the count alone.
  for (std::string& word : words) argv.push_back(word.data());
  support::ReadArguments got = support::readOptions(static_cast<int>(argv.size()), argv.data(), kTable);
  std::string read;
  // Options are written first and operands after them, so how the two were mixed on the line is
  // not visible: "C: -v D:" gives "-v=;[C:][D:]".
  for (const auto& option : got.options) read += option.spelled + "=" + option.value + ";";
  for (const auto& word : got.operands) read += "[" + word + "]";
  EXPECT_EQ(read, c.read);
  EXPECT_EQ(got.problem, c.problem);
}

// A value starts after the first equals sign, so "--map=C=D" gives "C=D". In a bundle, an option
// with a value takes the rest of the word: "-nj4" is n, then j with "4". "-nxz" keeps n, stops at
// x and never mentions z. Messages differ in the name they use: an unknown or ambiguous option is
// quoted as typed, while "--jo" without its value is reported as '--jobs'.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadOptions,
    testing::Values(
        ReadCase{"Nothing", {}, "", ""},
        ReadCase{"UniquePrefix", {"--verb", "--dry"}, "--verbose=;--dry-run=;", ""},
        ReadCase{"ExactNameBeatsLongerOnes", {"--map", "C=D"}, "--map=C=D;", ""},
        ReadCase{"AmbiguousPrefix", {"--ver"}, "",
                 "option '--ver' is ambiguous; possibilities: '--verbose' '--version'"},
        ReadCase{"ValueAfterEquals", {"--map=C=D"}, "--map=C=D;", ""},
        ReadCase{"ValueOfPrefix", {"--ma=C=D"}, "",
                 "option '--ma=C=D' is ambiguous; possibilities: '--map' '--mapping'"},
        ReadCase{"ShortTogether", {"-nv"}, "-n=;-v=;", ""},
        ReadCase{"ShortValueJoined", {"-nj4"}, "-n=;-j=4;", ""},
        ReadCase{"ShortValueNext", {"-j", "4"}, "-j=4;", ""},
        ReadCase{"ValueThatLooksLikeAnOption", {"--jobs", "--verbose"}, "--jobs=--verbose;", ""},
        ReadCase{"DoubleDashEnds", {"-v", "--"}, "-v=;", ""},
        ReadCase{"DoubleDashThenWords", {"--", "-v", "--"}, "[-v][--]", ""},
        ReadCase{"ReadingStopsAtTheFirstMistake", {"-v", "--force", "--other"}, "-v=;",
                 "unrecognized option '--force'"},
        ReadCase{"UnknownWithValue", {"--force=1"}, "", "unrecognized option '--force=1'"},
        ReadCase{"BadShortInBundle", {"-nxz"}, "-n=;", "invalid option -- 'x'"},
        ReadCase{"WordsPassedOver", {"C:", "-v", "D:"}, "-v=;[C:][D:]", ""},
        ReadCase{"OptionAfterWordRead", {"foo", "--force"}, "[foo]", "unrecognized option '--force'"},
        ReadCase{"ValueMissing", {"--jobs"}, "", "option '--jobs' requires an argument"},
        ReadCase{"PrefixValueMissing", {"--jo"}, "", "option '--jobs' requires an argument"},
        ReadCase{"ShortValueMissing", {"-vj"}, "-v=;", "option requires an argument -- 'j'"},
        ReadCase{"ValueNotTaken", {"--verb=yes"}, "", "option '--verbose' doesn't allow an argument"},
        ReadCase{"LoneDash", {"-"}, "[-]", ""}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

}  // namespace
