// Runs a program with a terminal of its own: the test types on the keyboard
// and reads the screen. On POSIX a pseudo-terminal (posix/pty_session.cpp); on
// Windows a new console, fed key records and read back from its screen
// buffer (windows/pty_session.cpp).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// In a child process: adds `env` and runs argv[0] (a path); never returns.
// POSIX only, as is everything else that runs a function in a child.
[[noreturn]] void execProgram(const std::vector<std::string>& argv, const EnvList& env);

class PtySession {
 public:
  // Runs argv[0] (a path) with the arguments, in `dir`, with `env` added.
  PtySession(const std::vector<std::string>& argv, const std::filesystem::path& dir,
             const EnvList& env = {});
  // Runs `body` in a child process in the same way; its return is the status.
  // POSIX only.
  PtySession(const std::function<int()>& body, const std::filesystem::path& dir);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits until `text` shows after what earlier waits consumed, and consumes
  // through it. False when it does not show within the time.
  bool waitFor(std::string_view text, int timeoutMs = 10000);
  // Bytes as a terminal sends them; on Windows each key (escape sequences for
  // cursor and function keys among them) becomes its key record.
  void type(std::string_view bytes);
  // On Windows only SIGINT, which becomes the console's CTRL_C_EVENT.
  void sendSignal(int number);
  // Waits for the end: the exit status, 128 + a signal number, or -1 when
  // the program had to be killed.
  int finish(int timeoutMs = 10000);

  const std::string& screen() const { return screen_; }

  // Whether the terminal's settings now are those it had when the session
  // started (flags, control characters, speeds; on Windows the console's
  // input mode), with what differs when not.
  testing::AssertionResult terminalRestored() const;

 private:
  struct Native;  // the platform's process and terminal
  void start(const std::function<void()>& child, const std::filesystem::path& dir);
  bool readSome(int timeoutMs);

  std::unique_ptr<Native> native_;
  bool exited_ = false;
  int status_ = -1;
  std::string screen_;
  std::size_t consumed_ = 0;
};

// Whether the screen keeps a bell as a character ("\a"); a console sounds it
// and keeps nothing.
bool screenShowsBells();

// Splits a screen into its lines at CR LF (a last piece without one is kept).
std::vector<std::string> screenLines(std::string_view screen);

}  // namespace testing_support
