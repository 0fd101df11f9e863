// The options both tools share: --help, -h and --version; stampwel also
// takes --jobs N. Anything else is refused before a file is touched.
#pragma once

#include <optional>
#include <string_view>

namespace support {

struct ProgramInfo {
  std::string_view command;  // "redrivo"
  std::string_view usage;    // the --help text, its lines ending in \n
};

// What a run was asked for, for a tool that takes options.
struct RunOptions {
  static constexpr unsigned kMostJobs = 256;
  unsigned jobs = 0;  // --jobs N, from 1 to kMostJobs; 0 when not given
};

// Returns an exit status when the arguments ask for something other than a
// run (help, version, or a mistake), or nothing when the run should start.
// Without `options` the tool takes no option but help and version.
std::optional<int> handleCommandLine(int argc, char** argv, const ProgramInfo& info,
                                     RunOptions* options = nullptr);

}  // namespace support
