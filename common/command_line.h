// The options both tools share: --help, -h and --version. Anything else is
// refused before a file is touched.
#pragma once

#include <optional>
#include <string_view>

namespace support {

struct ProgramInfo {
  std::string_view command;      // "redrivo"
  std::string_view versionLine;  // the banner's name and version
  std::string_view usage;        // the --help text
};

// Returns an exit status when the arguments ask for something other than a
// run (help, version, or a mistake), or nothing when the run should start.
std::optional<int> handleCommandLine(int argc, char** argv, const ProgramInfo& info);

}  // namespace support
