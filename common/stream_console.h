// A console on a file descriptor (the standard output): each line at once to
// a terminal, in blocks otherwise.
#pragma once

#include <string>

#include "console.h"

namespace support {

class StreamConsole final : public Console {
 public:
  explicit StreamConsole(int fd);
  std::uint16_t write(std::string_view bytes) override;
  std::uint16_t flush() override;
  bool showsUtf8() const override { return utf8_; }

 private:
  static constexpr std::size_t kBlock = 4096;
  int fd_;
  bool lineByLine_;
  bool utf8_;
  std::string held_;
};

}  // namespace support
