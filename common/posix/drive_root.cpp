#include <string>
#include <string_view>

#include "files/dos_path.h"
#include "files/host_path.h"

namespace support {

// There are no drives: every letter starts at the root.
std::string defaultDriveRoot(char) { return "/"; }

bool isWholeHostPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

char shownHostSeparator() { return '/'; }

bool isHostSeparator(char c) { return c == '/'; }

std::size_t hostRootLength(std::string_view path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

}  // namespace support
