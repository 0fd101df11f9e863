#include "run/command_line.h"

namespace support {

std::string_view driveHelp() {
  return "A stored drive X: is that drive, or the folder in the environment variable\n"
         "DOS_DRIVE_X when it is set.\n";
}

// The zip holds the manual as text beside the program.
std::string manualName(std::string_view command) {
  return std::string(command) + ".txt beside " + std::string(command) + ".exe";
}

}  // namespace support
