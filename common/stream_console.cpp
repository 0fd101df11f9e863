#include "stream_console.h"

#include <unistd.h>

#include <cerrno>

#include "display.h"
#include "dos_errors.h"

namespace support {

StreamConsole::StreamConsole(int fd)
    : fd_(fd), lineByLine_(::isatty(fd) == 1), utf8_(localeIsUtf8()) {}

std::uint16_t StreamConsole::write(std::string_view bytes) {
  held_ += bytes;
  return lineByLine_ || held_.size() >= kBlock ? flush() : std::uint16_t{kNoError};
}

std::uint16_t StreamConsole::flush() {
  std::string_view rest = held_;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      held_.clear();
      return dosErrorFromErrno(error);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  held_.clear();
  return kNoError;
}

}  // namespace support
