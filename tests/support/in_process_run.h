// Runs a tool's run inside the test process: its end (terminate, runError or
// a break) comes back as a status and the report text instead of an exit.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "terminal/console.h"

namespace testing_support {

struct RunResult {
  int status = -1;
  std::string report;  // what runError wrote to the standard output
};

RunResult runInProcess(const std::function<void()>& body);

// A console that records what is drawn and plays back keys. kBreakKey in the
// keys raises a break while the run waits for that key.
class ScriptedConsole final : public support::KeyConsole {
 public:
  static constexpr int kBreakKey = -99;

  explicit ScriptedConsole(std::deque<int> keys = {}) : keys_(std::move(keys)) {}
  std::uint16_t write(std::string_view bytes) override;
  std::uint16_t flush() override { return 0; }
  bool showsUtf8() const override { return false; }
  void showBreak() override { screen += "^C\r\n"; }
  int readKey(std::uint16_t& error) override;

  std::string screen;
  std::uint16_t failWritesWith = 0;

 private:
  std::deque<int> keys_;
};

}  // namespace testing_support
