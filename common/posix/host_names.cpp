#include <string>

#include "dos_path.h"

namespace support {

// Names here are bytes: a stored name is tried as the very bytes it holds.
std::string hostNameOf(std::string_view stored) { return std::string(stored); }

}  // namespace support
