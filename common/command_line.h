// The command line as GNU getopt_long reads it: long options by any
// unambiguous prefix ("--verb"), values as "--map=C=D" or "--map C=D", short
// options alone or together ("-nv", "-j4", "-j 4"), "--" to end the options.
// Both tools take options only; the first word that is not one, or is a bad
// one, is named and refused before a file is touched. --help, -h and
// --version are every tool's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct ProgramInfo {
  std::string_view command;  // "redrivo"
  std::string_view usage;    // the --help text, its lines ending in \n
};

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

// Returns an exit status when the arguments ask for something other than a
// run (help, version, or a mistake, already reported), or nothing when the
// run should start with `given`.
std::optional<int> parseCommandLine(int argc, char** argv, const ProgramInfo& info,
                                    std::span<const OptionDefinition> options,
                                    std::vector<GivenOption>& given);

// The reading alone: false with the first mistake in words.
bool readOptions(int argc, char** argv, std::span<const OptionDefinition> options,
                 std::vector<GivenOption>& given, std::string& problem);

// Reports a mistake in the arguments and gives the usage error's status, 2.
int refuseArguments(std::string_view problem, const ProgramInfo& info);

}  // namespace support
