#include <string>

#include "files/dos_path.h"

namespace support {

// A drive letter is that drive.
std::string defaultDriveRoot(char letter) { return std::string(1, letter) + ":/"; }

}  // namespace support
