// The controlling terminal as a screen and keyboard: raw mode without echo
// from open to shutDown, and given back as it was found on every way out
// (a normal end, a run-time error, a signal, and across Ctrl-Z).
#pragma once

#include <deque>
#include <string>

#include "console.h"

namespace support {

class TerminalConsole final : public KeyConsole {
 public:
  // Opens /dev/tty and enters raw mode. Returns 0 or an errno value.
  int open();

  std::uint16_t write(std::string_view bytes) override;
  std::uint16_t flush() override { return 0; }
  bool showsUtf8() const override { return utf8_; }
  void showBreak() override;
  void shutDown() override;
  // Returns a character code, or -1: a wait stopped by a signal (error 0)
  // or a failed read (error set).
  int readKey(std::uint16_t& error) override;

 private:
  int nextByte(int timeoutMs, std::uint16_t& error);

  bool utf8_ = false;
  std::deque<int> pendingCodes_;  // the second code of a key without a character code
  std::string input_;             // bytes read but not yet decoded
};

}  // namespace support
