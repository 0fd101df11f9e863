/*
 * Gives the Windows answers on where a drive letter leads and how much of a path is root.
 */
#include <string>
#include <string_view>

#include "files/dos_path.h"
#include "files/host_path.h"

namespace support {

// A drive letter is that drive.
std::string defaultDriveRoot(char letter) { return std::string(1, letter) + ":/"; }

bool isWholeHostPath(std::string_view path) {
  return hasDrive(path) || (!path.empty() && isDosSeparator(path[0]));
}

char shownHostSeparator() { return '\\'; }

bool isHostSeparator(char c) { return c == '/' || c == '\\'; }

// "C:/a" gives 3, "C:a" 2, "/a" 1 and "a" 0; of "//server/share" only the first slash counts.
std::size_t hostRootLength(std::string_view path) {
  if (hasDrive(path)) return path.size() > 2 && isHostSeparator(path[2]) ? 3 : 2;
  return !path.empty() && isHostSeparator(path[0]) ? 1 : 0;
}

}  // namespace support
