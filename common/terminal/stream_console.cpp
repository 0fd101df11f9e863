/*
 * Collects writes in one buffer that flush empties; bytes short of a full block wait there for a
 * later write or flush.
 */
#include "terminal/stream_console.h"

#include "text/display.h"
#include "system/dos_errors.h"
#include "system/process.h"

namespace support {

StandardOutputConsole::StandardOutputConsole()
    : lineByLine_(standardOutputIsTerminal()), utf8_(localeIsUtf8()) {}

std::uint16_t StandardOutputConsole::write(std::string_view bytes) {
  held_ += bytes;
  return lineByLine_ || held_.size() >= kBlock ? flush() : std::uint16_t{kNoError};
}

std::uint16_t StandardOutputConsole::flush() {
  if (held_.empty()) return kNoError;
  int error = writeStandardOutput(held_);
  // Cleared even after a failure, so the next flush does not send these bytes again.
  held_.clear();
  if (error != 0) reportOutputFailure(error);
  return dosErrorFromSystem(error);
}

}  // namespace support
