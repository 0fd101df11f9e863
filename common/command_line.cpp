#include "command_line.h"

#include <charconv>
#include <string>

#include "dos_errors.h"
#include "process.h"

namespace support {
namespace {

// Help and version text, in the platform's line ends: exit 0 only when it was
// all delivered.
int printOut(std::string_view text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n')
      lines += textLineEnd();
    else
      lines += c;
  }
  int error = writeStandardOutput(lines);
  if (error == 0) error = closeStandardOutput();
  if (error == 0) return 0;
  reportOutputFailure(error);
  return dosErrorFromSystem(error);
}

// As GNU tools give it: name, package and version, then the terms.
std::string versionText(std::string_view command) {
  return std::string(command) +
         " (hosttools) " HOSTTOOLS_VERSION "\n"
         "Copyright (C) " HOSTTOOLS_COPYRIGHT "\n"
         "License MIT <https://opensource.org/license/mit>.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

int refuse(const std::string& problem, const ProgramInfo& info) {
  reportProblem(problem + " (try '" + std::string(info.command) + " --help')");
  return 2;
}

// A decimal number from 1 to kMostJobs, nothing around it.
std::optional<unsigned> jobCount(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1 ||
      value > RunOptions::kMostJobs)
    return std::nullopt;
  return value;
}

bool isHelpOrVersion(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "--version";
}

}  // namespace

std::optional<int> handleCommandLine(int argc, char** argv, const ProgramInfo& info,
                                     RunOptions* options) {
  if (argc <= 1) return std::nullopt;
  std::string_view first = argv[1];
  if (argc == 2 && (first == "--help" || first == "-h")) return printOut(info.usage);
  if (argc == 2 && first == "--version") return printOut(versionText(info.command));
  if (options == nullptr) {
    std::string_view argument = argc > 2 && isHelpOrVersion(first) ? argv[2] : first;
    reportProblem("unexpected argument '" + std::string(argument) + "' (it takes none; try '" +
                  std::string(info.command) + " --help')");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    std::optional<std::string_view> value;
    if (argument == "--jobs") {
      if (i + 1 == argc) return refuse("'--jobs' needs a number", info);
      value = argv[++i];
    } else if (argument.starts_with("--jobs=")) {
      value = argument.substr(7);
    }
    if (!value)
      return refuse("unexpected argument '" + std::string(argument) + "'", info);
    std::optional<unsigned> jobs = jobCount(*value);
    if (!jobs)
      return refuse("'--jobs' takes a number from 1 to " + std::to_string(RunOptions::kMostJobs) +
                        ", not '" + std::string(*value) + "'",
                    info);
    options->jobs = *jobs;
  }
  return std::nullopt;
}

}  // namespace support
