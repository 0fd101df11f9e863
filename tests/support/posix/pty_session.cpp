/*
 * Runs a child on the slave side of a pseudo-terminal while the test holds the master: bytes
 * written there are keystrokes, bytes read there are the screen. start() forks and connects the
 * two; waitFor() and finish() then alternate short reads with non-blocking waitpid calls, adding
 * output to screen_. Whichever of them reaps the child sets exited_ and status_, and from then on
 * the pid is neither signalled nor waited for again.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <termios.h>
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

#include "emulator.h"

namespace testing_support {

struct PtySession::Native {
  pid_t pid = -1;
  int master = -1;
  termios initialSettings{};
};

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stops at 0, so callers can take 0 as time over.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Whether two sets of terminal settings are the same in every field a
// program changes (flags, control characters, speeds).
bool sameSettings(const termios& a, const termios& b) {
  // Compared field by field, since a memcmp of the whole structure would take in padding as well.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace

void execProgram(const std::vector<std::string>& argv, const EnvList& env) {
  // Runs after the fork, so the test process keeps its own environment; a name listed twice ends
  // with its last value.
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  // A program for another processor, which this system cannot start itself
  // (cross-built tests): through the emulator the tests themselves run under.
  if (errno == ENOEXEC && underEmulator()) {
    std::vector<char*> emulated;
    for (const auto& word : programEmulator()) emulated.push_back(const_cast<char*>(word.c_str()));
    // The copied range includes the closing null pointer, so the longer list is terminated too.
    emulated.insert(emulated.end(), args.begin(), args.end());
    ::execv(emulated[0], emulated.data());
  }
  // _exit, not exit: the child holds copies of the test's stdio buffers and exit handlers, which
  // must not run twice.
  _exit(127);
}

PtySession::PtySession(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                       const EnvList& env)
    : native_(std::make_unique<Native>()) {
  start([&] { execProgram(argv, env); }, dir);
}

PtySession::PtySession(const std::function<int()>& body, const std::filesystem::path& dir)
    : native_(std::make_unique<Native>()) {
  start([&] { _exit(body()); }, dir);
}

void PtySession::start(const std::function<void()>& child, const std::filesystem::path& dir) {
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  int slave = -1;
  if (::openpty(&native_->master, &slave, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("openpty failed");
  // Taken before the child exists, so nothing it does can come first.
  ::tcgetattr(native_->master, &native_->initialSettings);
  native_->pid = ::fork();
  if (native_->pid < 0) throw std::runtime_error("fork failed");
  if (native_->pid == 0) {
    ::close(native_->master);
    // Starts a new session with the slave as controlling terminal and as standard input, output
    // and error, so a typed Ctrl-C can arrive as SIGINT. The statuses 125 and 126 tell which step
    // of the setup failed.
    if (::login_tty(slave) != 0) _exit(125);
    // An ignored signal stays ignored across fork and exec, so a test runner's setting would
    // otherwise reach the program.
    signal(SIGINT, SIG_DFL);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    child();
    _exit(127);
  }
  ::close(slave);
  ::fcntl(native_->master, F_SETFL, ::fcntl(native_->master, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  // Once reaped, the pid may belong to another process, so only a child not yet waited for is
  // killed.
  if (!exited_ && native_->pid > 0) {
    ::kill(native_->pid, SIGKILL);
    ::waitpid(native_->pid, nullptr, 0);
  }
  if (native_->master >= 0) ::close(native_->master);
}

bool PtySession::readSome(int timeoutMs) {
  // select(), not poll(): macOS's poll() refuses terminal devices.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(native_->master, &readable);
  // Split into seconds and microseconds: 1500 ms gives 1 and 500000.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::select(native_->master + 1, &readable, nullptr, nullptr, &limit) <= 0) return false;
  char buffer[4096];
  ssize_t n = ::read(native_->master, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO: the other side is closed
  screen_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool PtySession::waitFor(std::string_view text, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // With "A>A>" on the screen, a first wait for "A>" moves consumed_ to 2 and a second finds the
    // other one and moves it to 4.
    std::size_t at = screen_.find(text, consumed_);
    if (at != std::string::npos) {
      consumed_ = at + text.size();
      return true;
    }
    int left = remainingMs(deadline);
    if (left == 0) return false;
    // Slices of at most 50 ms let the child's end be noticed early; once it has ended and nothing
    // more arrives, waiting longer is pointless.
    if (!readSome(std::min(left, 50)) && exited_) return false;
    if (!exited_) {
      int status = 0;
      if (::waitpid(native_->pid, &status, WNOHANG) == native_->pid) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Output written just before the end may still be in the terminal; it is drained here and
        // searched on the next turn of the loop.
        while (readSome(50)) {
        }
      }
    }
  }
}

void PtySession::type(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes; the rest goes out on the next turn.
    ssize_t n = ::write(native_->master, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtySession::sendSignal(int number) {
  if (!exited_) ::kill(native_->pid, number);
}

int PtySession::finish(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!exited_) {
    // Reading goes on while waiting, because a child that fills the terminal's buffer blocks in
    // its write and would never end.
    readSome(std::min(remainingMs(deadline), 20));
    int status = 0;
    if (::waitpid(native_->pid, &status, WNOHANG) == native_->pid) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (remainingMs(deadline) == 0) {
      ::kill(native_->pid, SIGKILL);
      ::waitpid(native_->pid, nullptr, 0);
      // Marked as ended here too, so the destructor leaves the reaped pid alone.
      exited_ = true;
      status_ = -1;
    }
  }
  // Collects the last output, also when waitFor() had already seen the end and the loop above was
  // skipped.
  while (readSome(20)) {
  }
  return status_;
}


testing::AssertionResult PtySession::terminalRestored() const {
  termios now{};
  ::tcgetattr(native_->master, &now);  // on a master: the settings of the terminal itself
  if (sameSettings(native_->initialSettings, now)) return testing::AssertionSuccess();
  auto octal = [](unsigned long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%lo", v);
    return std::string(text);
  };
  // Control characters, speeds and cflag are compared but not printed: three equal pairs mean that
  // the difference lies there.
  return testing::AssertionFailure()
         << "terminal left changed: lflag " << octal(native_->initialSettings.c_lflag) << " -> "
         << octal(now.c_lflag) << ", iflag " << octal(native_->initialSettings.c_iflag) << " -> "
         << octal(now.c_iflag) << ", oflag " << octal(native_->initialSettings.c_oflag) << " -> "
         << octal(now.c_oflag);
}

// The screen here is the raw byte stream, so a bell stays in it.
bool screenShowsBells() { return true; }

}  // namespace testing_support
