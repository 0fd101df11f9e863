#include "terminal/terminal_console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "system/break_signals.h"
#include "text/display.h"
#include "system/dos_errors.h"
#include "system/emergency_cleanup.h"
#include "terminal/key_decoder.h"
#include "system/process.h"
#include "write_all.h"

namespace support {
namespace {

// Kept where the signal handlers can reach them.
int ttyFd = -1;
struct termios savedMode;
struct termios rawMode;
volatile sig_atomic_t rawActive = 0;
bool suspendTaken = false;
volatile sig_atomic_t resumed = 0;  // back from a suspend: the question is drawn again
struct sigaction previousSuspend;
struct sigaction suspendAction;  // onSuspend as installed, put back after each suspend

int setMode(const struct termios& mode) {
  while (tcsetattr(ttyFd, TCSADRAIN, &mode) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// Safe in a signal handler: tcsetattr is, and the settings are fixed.
void restoreModeNow() {
  if (ttyFd >= 0 && rawActive) {
    int savedErrno = errno;
    while (tcsetattr(ttyFd, TCSADRAIN, &savedMode) != 0 && errno == EINTR) {
    }
    errno = savedErrno;
  }
}

void onSuspend(int) {
  int savedErrno = errno;
  bool wasRaw = rawActive != 0;
  restoreModeNow();
  // Through sigaction, as the handler was installed: under strict POSIX
  // signal() is the one-shot System V form (a second Ctrl-Z is not held back
  // while the handler runs), elsewhere the BSD form, which restarts calls.
  struct sigaction stopNow {};
  sigemptyset(&stopNow.sa_mask);
  stopNow.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &stopNow, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Here again after SIGCONT.
  sigaction(SIGTSTP, &suspendAction, nullptr);
  if (wasRaw && ttyFd >= 0)
    while (tcsetattr(ttyFd, TCSADRAIN, &rawMode) != 0 && errno == EINTR) {
    }
  resumed = 1;
  errno = savedErrno;
}

void makeRaw(struct termios& mode) {
  // No line editing, echo or translation. ISIG stays, so Ctrl-C still raises
  // SIGINT; with ECHO off the terminal does not show its own ^C, and NOFLSH
  // keeps the signal from throwing away lines already drawn.
  mode.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  mode.c_oflag &= ~tcflag_t(OPOST);
  mode.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
#ifdef ECHOCTL
  mode.c_lflag &= ~tcflag_t(ECHOCTL);
#endif
  mode.c_lflag |= ISIG | NOFLSH;
  mode.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  mode.c_cflag |= CS8;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
}

class TerminalConsole final : public KeyConsole {
 public:
  explicit TerminalConsole(bool utf8) : utf8_(utf8) {}

  std::uint16_t write(std::string_view bytes) override {
    keepLastLine(bytes);
    return dosErrorFromSystem(writeAll(ttyFd, bytes));
  }
  std::uint16_t flush() override { return 0; }
  bool showsUtf8() const override { return utf8_; }
  bool drawsLineControls() const override { return true; }

  void showBreak() override {
    // The keyboard buffer is emptied, then "^C" shown on a line of its own.
    tcflush(ttyFd, TCIFLUSH);
    input_.clear();
    pendingCodes_.clear();
    write("^C\r\n");
  }

  std::uint16_t shutDown() override {
    if (ttyFd < 0) return 0;
    // The suspend handler goes first, with a suspend held back meanwhile, so
    // none can bring raw mode back after it was left.
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_BLOCK, &stop, &before);
    if (suspendTaken) sigaction(SIGTSTP, &previousSuspend, nullptr);
    suspendTaken = false;
    int error = setMode(savedMode);
    rawActive = 0;
    setTerminalRestore(nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int fd = ttyFd;
    ttyFd = -1;
    ::close(fd);
    if (error == 0) return 0;
    reportProblem("cannot give the terminal its settings back: " + describeSystemError(error) +
                  " (run 'stty sane' to repair it)");
    return dosErrorFromSystem(error);
  }

  int readKey(std::uint16_t& error) override {
    error = 0;
    if (resumed) {
      // Whatever the shell wrote meanwhile hides the question: ask it again.
      resumed = 0;
      if (std::uint16_t failed = dosErrorFromSystem(writeAll(ttyFd, lastLine_ + "\r\n"))) {
        error = failed;
        return -1;
      }
    }
    if (!pendingCodes_.empty()) {
      int code = pendingCodes_.front();
      pendingCodes_.pop_front();
      return code;
    }
    Key key;
    if (!decodeKey([&](int timeoutMs) { return nextByte(timeoutMs, error); }, key)) return -1;
    if (key.code == 0) pendingCodes_.push_back(key.scan);
    // In UTF-8 a letter beyond ASCII comes as several bytes: one key, whose
    // first byte stands for it, the rest taken with it.
    if (utf8_ && key.code >= 0xC2 && key.code <= 0xF4) {
      int more = key.code < 0xE0 ? 1 : key.code < 0xF0 ? 2 : 3;
      for (int i = 0; i < more; ++i) {
        int b = nextByte(kEscapeWaitMs, error, false);
        if (b < 0x80 || b > 0xBF) break;
        input_.erase(0, 1);
      }
      error = 0;
    }
    return key.code;
  }

 private:
  // The line drawn last, whole: the path a prompt asks about.
  void keepLastLine(std::string_view bytes) {
    partial_ += bytes;
    std::size_t end = partial_.rfind("\r\n");
    if (end == std::string::npos) return;
    std::size_t start = partial_.rfind("\r\n", end == 0 ? 0 : end - 1);
    start = start == std::string::npos || start == end ? 0 : start + 2;
    lastLine_ = partial_.substr(start, end - start);
    partial_.erase(0, end + 2);
  }

  // Waits on the terminal and on the break's wake-up together, so a break
  // that lands just before the wait still ends it at once.
  // With `take` false the byte stays to be read again.
  int nextByte(int timeoutMs, std::uint16_t& error, bool take = true) {
    while (input_.empty()) {
      if (breakPending()) return kStopped;
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(ttyFd, &readable);
      int wakeFd = breakWakeHandle();
      if (wakeFd >= 0) FD_SET(wakeFd, &readable);
      timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
      int highest = wakeFd > ttyFd ? wakeFd : ttyFd;
      int ready = ::select(highest + 1, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
      if (ready < 0) {
        if (errno != EINTR) error = dosErrorFromSystem(errno);
        return kStopped;  // a signal: the caller looks for a break
      }
      if (ready == 0) return kNoByte;
      if (!FD_ISSET(ttyFd, &readable)) return kStopped;  // woken by a break
      char bytes[64];
      ssize_t n = ::read(ttyFd, bytes, sizeof bytes);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return kStopped;
      if (n <= 0) {
        error = dosErrorFromSystem(n < 0 ? errno : EIO);  // the terminal went away
        return kStopped;
      }
      input_.append(bytes, static_cast<std::size_t>(n));
    }
    int b = static_cast<unsigned char>(input_.front());
    if (take) input_.erase(0, 1);
    return b;
  }

  bool utf8_;
  std::deque<int> pendingCodes_;  // the second code of a key without a character code
  std::string input_;             // bytes read but not yet decoded
  std::string partial_;           // drawn since the last line end
  std::string lastLine_;
};

}  // namespace

std::unique_ptr<KeyConsole> openTerminalConsole(std::string& failure) {
  int fd = -1;
  do fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);  // a signal is no reason to give up the terminal
  if (fd < 0) {
    failure = "/dev/tty: " + describeSystemError(errno);
    return nullptr;
  }
  int got = 0;
  do got = tcgetattr(fd, &savedMode);
  while (got != 0 && errno == EINTR);
  if (got != 0) {
    failure = "/dev/tty: " + describeSystemError(errno);
    ::close(fd);
    return nullptr;
  }
  rawMode = savedMode;
  makeRaw(rawMode);
  ttyFd = fd;
  // Everything that gives the terminal back is in place before raw mode.
  struct sigaction current {};
  if (sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
    suspendAction = {};
    sigemptyset(&suspendAction.sa_mask);
    suspendAction.sa_handler = onSuspend;
    suspendTaken = sigaction(SIGTSTP, &suspendAction, &previousSuspend) == 0;
  }
  setTerminalRestore(restoreModeNow);
  auto console = std::make_unique<TerminalConsole>(localeIsUtf8());
  rawActive = 1;
  if (int error = setMode(rawMode)) {
    console->shutDown();
    failure = "/dev/tty: " + describeSystemError(error);
    return nullptr;
  }
  return console;
}

}  // namespace support
