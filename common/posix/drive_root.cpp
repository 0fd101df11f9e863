#include <string>
#include <string_view>

#include "files/dos_path.h"

namespace support {

// There are no drives: every letter starts at the root.
std::string defaultDriveRoot(char) { return "/"; }

bool isWholeHostPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

char shownHostSeparator() { return '/'; }

}  // namespace support
