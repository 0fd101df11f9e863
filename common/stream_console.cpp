/*
 * Gathers console text in held_ and sends it on at once to a terminal, or from kBlock bytes
 * otherwise; the buffer is emptied even when the write fails.
 */
#include "stream_console.h"

#include <unistd.h>

#include "display.h"
#include "dos_errors.h"
#include "write_all.h"

namespace support {

StreamConsole::StreamConsole(int fd)
    : fd_(fd), lineByLine_(::isatty(fd) == 1), utf8_(localeIsUtf8()) {}

std::uint16_t StreamConsole::write(std::string_view bytes) {
  held_ += bytes;
  return lineByLine_ || held_.size() >= kBlock ? flush() : std::uint16_t{kNoError};
}

std::uint16_t StreamConsole::flush() {
  int error = writeAll(fd_, held_);
  held_.clear();
  return dosErrorFromErrno(error);
}

}  // namespace support
