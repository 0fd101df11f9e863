/*
 * Drives a child process through the master side of a pseudo-terminal, with the terminal state
 * held directly in the session's members. start records the settings and forks; waitFor, type,
 * sendSignal and finish then act on the running child, and terminalRestored compares the settings
 * with the recorded ones. Output gathers in screen_ as raw bytes, escape sequences included, and
 * screenLines cuts such text into lines.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

// forkpty() is declared in <pty.h> on Linux, <util.h> on macOS and the other
// BSDs, <libutil.h> on FreeBSD.
#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<libutil.h>)
#include <libutil.h>
#else
#include <util.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Turns a fixed deadline into the time still left, so repeated short reads cannot stretch the
// total wait.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

void execProgram(const std::vector<std::string>& argv, const EnvList& env) {
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  // 127 is also what shells report for a command they cannot find.
  _exit(127);
}

PtySession::PtySession(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                       const EnvList& env) {
  // Capturing by reference works because start calls the function in the child before this
  // constructor's arguments go away.
  start([&] { execProgram(argv, env); }, dir);
}

PtySession::PtySession(const std::function<int()>& body, const std::filesystem::path& dir) {
  start([&] { _exit(body()); }, dir);
}

// The order matters: the settings are read before the fork, and the child takes the slave as its
// terminal before it changes directory or runs anything.
void PtySession::start(const std::function<void()>& child, const std::filesystem::path& dir) {
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("openpty failed");
  // Taken before the child exists, so nothing it does can come first.
  ::tcgetattr(master_, &initialSettings_);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(master_);
    if (::login_tty(slave) != 0) _exit(125);
    // Handlers are reset by exec but ignored signals are not, and a child that runs a function has
    // no exec at all; this covers both.
    signal(SIGINT, SIG_DFL);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    child();
    // Stops a child function that returns from carrying on as a second copy of the test.
    _exit(127);
  }
  ::close(slave);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  // exited_ means that waitpid has already collected the child, so there is nothing left to kill
  // or wait for.
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

// Waits for at most one chunk of output and appends it to screen_. False covers a timeout, an
// error and a closed terminal alike, so callers look at exited_ to tell whether more can come.
bool PtySession::readSome(int timeoutMs) {
  // select(), not poll(): macOS's poll() refuses terminal devices.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(master_, &readable);
  // The microseconds part must stay below a million: 2050 ms becomes 2 s and 50000 µs.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::select(master_ + 1, &readable, nullptr, nullptr, &limit) <= 0) return false;
  char buffer[4096];
  ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO: the other side is closed
  screen_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool PtySession::waitFor(std::string_view text, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::size_t at = screen_.find(text, consumed_);
    if (at != std::string::npos) {
      // Moves past the match only, so text that arrived in the same read stays available to the
      // next wait.
      consumed_ = at + text.size();
      return true;
    }
    int left = remainingMs(deadline);
    if (left == 0) return false;
    // While the child runs, an empty read just means trying again until the deadline.
    if (!readSome(std::min(left, 50)) && exited_) return false;
    if (!exited_) {
      int status = 0;
      // WNOHANG returns at once if the child still runs. A successful call reaps it, and the
      // status can be had only this once, so it is kept in status_ for finish.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Output can still be waiting in the terminal when the child is gone; it is read until 50
        // ms pass with nothing new or the terminal reports its end.
        while (readSome(50)) {
        }
      }
    }
  }
}

void PtySession::type(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    // Neither error loses input: the same bytes are offered again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    // A write may take only part of the bytes; the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtySession::sendSignal(int number) {
  // After the reap the number could name an unrelated process.
  if (!exited_) ::kill(pid_, number);
}

// Returns the stored status at once if an earlier wait saw the exit, apart from the final draining
// of output. Otherwise it polls until the child ends or the deadline passes, and then kills it.
int PtySession::finish(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!exited_) {
    // With no time left this is a poll with timeout 0, and the exit check still follows, so a
    // child that has just ended is not reported as killed.
    readSome(std::min(remainingMs(deadline), 20));
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (remainingMs(deadline) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
      status_ = -1;
    }
  }
  // Also runs after a kill, so a failing test can show what the child wrote before it hung.
  while (readSome(20)) {
  }
  return status_;
}

termios PtySession::currentSettings() const {
  termios now{};
  ::tcgetattr(master_, &now);  // on a master: the settings of the terminal itself
  return now;
}

testing::AssertionResult PtySession::terminalRestored() const {
  termios now = currentSettings();
  if (sameSettings(initialSettings_, now)) return testing::AssertionSuccess();
  // Octal is the usual notation for terminal flags, which makes a changed bit easier to look up.
  auto octal = [](unsigned long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%lo", v);
    return std::string(text);
  };
  return testing::AssertionFailure()
         << "terminal left changed: lflag " << octal(initialSettings_.c_lflag) << " -> "
         << octal(now.c_lflag) << ", iflag " << octal(initialSettings_.c_iflag) << " -> "
         << octal(now.c_iflag) << ", oflag " << octal(initialSettings_.c_oflag) << " -> "
         << octal(now.c_oflag);
}

// Compares field by field, since padding in the structure could differ between equal settings. The
// speeds go through their accessors because POSIX does not say where termios stores them.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::vector<std::string> screenLines(std::string_view screen) {
  std::vector<std::string> lines;
  while (!screen.empty()) {
    // Only the pair ends a line; a lone LF or CR stays inside its piece.
    std::size_t end = screen.find("\r\n");
    // "a\r\nb" gives "a" and "b", while "a\r\n" gives only "a": nothing remains after the pair, so
    // no empty last line is added.
    if (end == std::string_view::npos) {
      lines.emplace_back(screen);
      break;
    }
    lines.emplace_back(screen.substr(0, end));
    // Skips both characters of the line end; two pairs in a row therefore give an empty line
    // between them.
    screen.remove_prefix(end + 2);
  }
  return lines;
}

}  // namespace testing_support
