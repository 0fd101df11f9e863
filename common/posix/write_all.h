// Writes every byte to a descriptor, across partial writes and signals.
#pragma once

#include <string_view>

namespace support {

// Returns 0, or the errno value of the write that failed (EIO when the
// descriptor takes nothing more).
int writeAll(int fd, std::string_view bytes);

}  // namespace support
