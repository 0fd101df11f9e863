#include <string>
#include <string_view>

#include "files/dos_path.h"

namespace support {

// A drive letter is that drive.
std::string defaultDriveRoot(char letter) { return std::string(1, letter) + ":/"; }

bool isWholeHostPath(std::string_view path) {
  return hasDrive(path) || (!path.empty() && isDosSeparator(path[0]));
}

char shownHostSeparator() { return '\\'; }

}  // namespace support
