#include <string>

#include "files/dos_path.h"

namespace support {

// There are no drives: every letter starts at the root.
std::string defaultDriveRoot(char) { return "/"; }

}  // namespace support
