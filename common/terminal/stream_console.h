// The standard output as a console: each line at once to a terminal, in
// blocks otherwise. Output that cannot be delivered is reported once on the
// standard error and fails the run.
#pragma once

#include <string>

#include "terminal/console.h"

namespace support {

class StandardOutputConsole final : public Console {
 public:
  StandardOutputConsole();
  std::uint16_t write(std::string_view bytes) override;
  std::uint16_t flush() override;
  bool showsUtf8() const override { return utf8_; }

 private:
  static constexpr std::size_t kBlock = 4096;
  bool lineByLine_;
  bool utf8_;
  std::string held_;
};

}  // namespace support
