// The command line as GNU getopt_long reads it: long options by any
// unambiguous prefix ("--verb"), values as "--map=C=D" or "--map C=D", short
// options alone or together ("-nv", "-j4", "-j 4"), "--" to end the options.
// Both tools take options only; a mistake is named in getopt_long's words
// and refused before a file is touched. --help, -h and --version are every
// tool's.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct ProgramInfo {
  std::string_view command;  // "redrivo"
  std::string_view usage;    // the --help text, its lines ending in \n
  std::string_view banner;   // the first line of every run, "Redrivo v0.12"
};

// The lines of --help that differ by system (the platform layer gives them):
// how a stored drive letter is found, and where the manual is.
std::string_view driveHelp();
std::string manualName(std::string_view command);

struct OptionDefinition {
  std::string_view longName;  // without the dashes
  char shortName = 0;         // 0: none
  bool takesValue = false;
};

// One option as given, in the order given.
struct GivenOption {
  std::size_t index;      // its index in the table
  std::string value;      // for an option that takes one
  std::string spelled;    // as written ("--verb", "-n"), for messages
};

// What getopt_long gives, in its order: the options up to the first mistake,
// the words that are no option (it looks past them for more options), and
// that mistake in its words ("" when there is none).
struct ReadArguments {
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  std::string problem;
};
ReadArguments readOptions(int argc, char** argv, std::span<const OptionDefinition> options);

// Acts on one of the tool's own options as it is read: "" when it is good,
// otherwise the mistake in words (a bad value, say).
using OptionAction = std::function<std::string(const GivenOption&)>;

// Acts on the options in the order read, as a GNU tool's option loop does:
// the first of --help, --version and a mistake decides; a word that is no
// option is a mistake once they are all read. Returns an exit status when
// the run is not to start (help, version, or a mistake, already reported).
std::optional<int> parseCommandLine(int argc, char** argv, const ProgramInfo& info,
                                    std::span<const OptionDefinition> options,
                                    const OptionAction& take);

// Reports a mistake in the arguments, then the hint to --help on a line of
// its own, and gives the usage error's status, 2.
int refuseArguments(std::string_view problem, const ProgramInfo& info);

}  // namespace support
