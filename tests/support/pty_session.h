// Runs a program with a pseudo-terminal as its controlling terminal: the test
// types on the keyboard and reads the screen.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// In a child process: adds `env` and runs argv[0] (a path); never returns.
[[noreturn]] void execProgram(const std::vector<std::string>& argv, const EnvList& env);

class PtySession {
 public:
  // Runs argv[0] (a path) with the arguments, in `dir`, with `env` added.
  PtySession(const std::vector<std::string>& argv, const std::filesystem::path& dir,
             const EnvList& env = {});
  // Runs `body` in a child process in the same way; its return is the status.
  PtySession(const std::function<int()>& body, const std::filesystem::path& dir);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits until `text` shows after what earlier waits consumed, and consumes
  // through it. False when it does not show within the time.
  bool waitFor(std::string_view text, int timeoutMs = 10000);
  void type(std::string_view bytes);
  void sendSignal(int number);
  // Waits for the end: the exit status, 128 + a signal number, or -1 when
  // the program had to be killed.
  int finish(int timeoutMs = 10000);

  const std::string& screen() const { return screen_; }
  // The terminal's settings when the session started, and now.
  const termios& initialSettings() const { return initialSettings_; }
  termios currentSettings() const;
  // Whether the settings now are those of the start (flags, control
  // characters, speeds), with what differs when not.
  testing::AssertionResult terminalRestored() const;

 private:
  void start(const std::function<void()>& child, const std::filesystem::path& dir);
  bool readSome(int timeoutMs);

  pid_t pid_ = -1;
  int master_ = -1;
  termios initialSettings_{};
  bool exited_ = false;
  int status_ = -1;
  std::string screen_;
  std::size_t consumed_ = 0;
};

// Whether two sets of terminal settings are the same in every field a
// program changes (flags, control characters, speeds).
bool sameSettings(const termios& a, const termios& b);

// Splits a screen into its lines at CR LF (a last piece without one is kept).
std::vector<std::string> screenLines(std::string_view screen);

}  // namespace testing_support
