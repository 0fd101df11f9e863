#include "terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "display.h"
#include "dos_errors.h"
#include "key_decoder.h"
#include "write_all.h"

namespace support {
namespace {

// Kept where the signal handlers can reach them.
int ttyFd = -1;
struct termios savedMode;
struct termios rawMode;

constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void restoreMode() {
  if (ttyFd >= 0) tcsetattr(ttyFd, TCSADRAIN, &savedMode);
}

void onSuspend(int) {
  int savedErrno = errno;
  restoreMode();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Here again after SIGCONT.
  signal(SIGTSTP, onSuspend);
  if (ttyFd >= 0) tcsetattr(ttyFd, TCSADRAIN, &rawMode);
  errno = savedErrno;
}

void onFatalSignal(int number) {
  restoreMode();
  signal(number, SIG_DFL);
  raise(number);
}

void installTerminalHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = onSuspend;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = onFatalSignal;
  action.sa_flags = SA_RESETHAND;
  for (int number : kFatalSignals) sigaction(number, &action, nullptr);
}

void removeTerminalHandlers() {
  signal(SIGTSTP, SIG_DFL);
  for (int number : kFatalSignals) signal(number, SIG_DFL);
}

}  // namespace

int TerminalConsole::open() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  if (tcgetattr(fd, &savedMode) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  rawMode = savedMode;
  // No line editing, echo or translation. ISIG stays, so Ctrl-C still raises
  // SIGINT; with ECHO off the terminal does not show its own ^C, and NOFLSH
  // keeps the signal from throwing away lines already drawn.
  rawMode.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  rawMode.c_oflag &= ~OPOST;
  rawMode.c_lflag &= ~(ECHO | ECHONL | ECHOCTL | ICANON | IEXTEN);
  rawMode.c_lflag |= ISIG | NOFLSH;
  rawMode.c_cflag &= ~(CSIZE | PARENB);
  rawMode.c_cflag |= CS8;
  rawMode.c_cc[VMIN] = 1;
  rawMode.c_cc[VTIME] = 0;
  ttyFd = fd;
  installTerminalHandlers();
  if (tcsetattr(fd, TCSADRAIN, &rawMode) != 0) {
    int error = errno;
    shutDown();
    return error;
  }
  utf8_ = localeIsUtf8();
  return 0;
}

std::uint16_t TerminalConsole::write(std::string_view bytes) {
  return dosErrorFromErrno(writeAll(ttyFd, bytes));
}

void TerminalConsole::showBreak() {
  // The keyboard buffer is emptied, then "^C" shown on a line of its own.
  tcflush(ttyFd, TCIFLUSH);
  input_.clear();
  pendingCodes_.clear();
  write("^C\r\n");
}

void TerminalConsole::shutDown() {
  if (ttyFd < 0) return;
  restoreMode();
  removeTerminalHandlers();
  ::close(ttyFd);
  ttyFd = -1;
}

int TerminalConsole::nextByte(int timeoutMs, std::uint16_t& error) {
  while (input_.empty()) {
    pollfd waiting{ttyFd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, timeoutMs);
    if (ready < 0) {
      if (errno != EINTR) error = dosErrorFromErrno(errno);
      return kStopped;  // a signal: the caller looks for a break
    }
    if (ready == 0) return kNoByte;
    char bytes[64];
    ssize_t n = ::read(ttyFd, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return kStopped;
    if (n <= 0) {
      error = dosErrorFromErrno(n < 0 ? errno : EIO);  // the terminal went away
      return kStopped;
    }
    input_.append(bytes, static_cast<std::size_t>(n));
  }
  int b = static_cast<unsigned char>(input_.front());
  input_.erase(0, 1);
  return b;
}

int TerminalConsole::readKey(std::uint16_t& error) {
  error = 0;
  if (!pendingCodes_.empty()) {
    int code = pendingCodes_.front();
    pendingCodes_.pop_front();
    return code;
  }
  Key key;
  if (!decodeKey([&](int timeoutMs) { return nextByte(timeoutMs, error); }, key)) return -1;
  if (key.code == 0) pendingCodes_.push_back(key.scan);
  return key.code;
}

}  // namespace support
