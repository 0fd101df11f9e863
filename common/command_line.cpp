#include "command_line.h"

#include <string>

#include "dos_errors.h"
#include "process.h"

namespace support {
namespace {

// Help and version text: exit 0 only when it was all delivered.
int printOut(std::string_view text) {
  int error = writeStandardOutput(text);
  if (error == 0) error = closeStandardOutput();
  if (error == 0) return 0;
  reportOutputFailure(error);
  return dosErrorFromSystem(error);
}

}  // namespace

std::optional<int> handleCommandLine(int argc, char** argv, const ProgramInfo& info) {
  if (argc <= 1) return std::nullopt;
  std::string_view argument = argv[1];
  if (argc == 2 && (argument == "--help" || argument == "-h")) return printOut(info.usage);
  if (argc == 2 && argument == "--version") return printOut(std::string(info.versionLine) + "\n");
  std::string command(info.command);
  if (argc > 2 && (argument == "--help" || argument == "-h" || argument == "--version"))
    argument = argv[2];
  reportProblem("unexpected argument '" + std::string(argument) + "' (it takes none; try '" +
                command + " --help')");
  return 2;
}

}  // namespace support
