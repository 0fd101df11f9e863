/*
 * Builds the help wording on stored drives and manual page names.
 */
#include "run/command_line.h"

namespace support {

std::string_view driveHelp() {
  return "A stored drive X: is the directory in the environment variable DOS_DRIVE_X,\n"
         "or / when it is not set.\n";
}

// "dir" gives "dir(1)"; an empty command gives just "(1)".
std::string manualName(std::string_view command) { return std::string(command) + "(1)"; }

}  // namespace support
