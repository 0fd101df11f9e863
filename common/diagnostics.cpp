// The tool's own lines on the standard error, the same on every platform.
#include "process.h"

namespace support {
namespace {

std::string name = "program";

}  // namespace

void setProgramName(std::string_view programName) { name = programName; }
const std::string& programName() { return name; }

void reportProblem(std::string_view message) {
  std::string line = name + ": ";
  line += message;
  line += '\n';
  writeStandardError(line);
}

void reportOutputFailure(int error) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  reportProblem("write error on the standard output: " + describeSystemError(error));
}

}  // namespace support
