// common/terminal: the consoles a run writes to and reads keys from: the
// standard output, the raw terminal and its key decoder.
//
// Where a run's console lines go. Each tool binds one at start-up.
#pragma once

#include <cstdint>
#include <string_view>

namespace support {

class Console {
 public:
  virtual ~Console() = default;

  // Writes bytes that are already safe to show. Returns 0 or an error number.
  virtual std::uint16_t write(std::string_view bytes) = 0;
  // Writes out whatever is held back. Returns 0 or an error number.
  virtual std::uint16_t flush() = 0;
  // Whether text is shown as UTF-8 (glyphs) or plain ASCII.
  virtual bool showsUtf8() const = 0;
  // Whether BEL, BS, CR and LF in host text keep their meaning (a screen
  // that draws paths) or are shown like every other control byte.
  virtual bool drawsLineControls() const { return false; }
  // Called once when a break ends the run, before the exit-time clean-up.
  virtual void showBreak() {}
  // The exit-time clean-up: flush and give the device back as it was found.
  // Returns 0, or the error number of what could not be done (already
  // reported on the standard error).
  virtual std::uint16_t shutDown() { return flush(); }
};

// A console that can also read keys, one character code per call.
class KeyConsole : public Console {
 public:
  // Returns a character code (0-255), or -1 with the error number in `error`
  // (0 when the wait was stopped by a signal).
  virtual int readKey(std::uint16_t& error) = 0;
};

}  // namespace support
