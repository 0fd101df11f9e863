/*
 * Drops what each write took from the front of the view until nothing is left.
 */
#include "write_all.h"

#include <unistd.h>

#include <cerrno>

namespace support {

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 sets no errno and could otherwise loop forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace support
