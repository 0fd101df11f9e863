#include "command_line.h"

#include <cstdio>
#include <string>

namespace support {

std::optional<int> handleCommandLine(int argc, char** argv, const ProgramInfo& info) {
  if (argc <= 1) return std::nullopt;
  std::string_view argument = argv[1];
  if (argc == 2 && (argument == "--help" || argument == "-h")) {
    std::fwrite(info.usage.data(), 1, info.usage.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && argument == "--version") {
    std::printf("%.*s\n", static_cast<int>(info.versionLine.size()), info.versionLine.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::string command(info.command);
  if (argc > 2 && (argument == "--help" || argument == "-h" || argument == "--version"))
    argument = argv[2];
  std::fprintf(stderr, "%s: unexpected argument '%s' (it takes none; try '%s --help')\n",
               command.c_str(), std::string(argument).c_str(), command.c_str());
  return 2;
}

}  // namespace support
