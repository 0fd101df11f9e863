#include "systemd_notifier.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace support {

std::string SystemdNotifier::oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

// From NOTIFY_SOCKET, and WATCHDOG_USEC when WATCHDOG_PID is unset or this
// process; nothing is sent when the program was not started so.
std::unique_ptr<ServiceNotifier> ServiceNotifier::fromEnvironment() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  const char* watchdog = std::getenv("WATCHDOG_USEC");
  const char* pid = std::getenv("WATCHDOG_PID");
  std::int64_t micros = 0;
  // The watchdog is this process's only when the manager says so or names no one.
  if (watchdog && (!pid || std::strtoll(pid, nullptr, 10) == static_cast<long long>(::getpid())))
    micros = std::max<long long>(0, std::strtoll(watchdog, nullptr, 10));
  if (socket == nullptr || *socket == '\0') return std::make_unique<NoServiceNotifier>();
  return std::make_unique<SystemdNotifier>(socket, micros);
}

bool SystemdNotifier::send(const std::string& message) const {
  if (socket_.empty() || (socket_[0] != '/' && socket_[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket_.data(), socket_.size());
  if (socket_[0] == '@') address.sun_path[0] = '\0';  // abstract: the name's bytes, no end mark
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size() +
                                            (socket_[0] == '@' ? 0 : 1));
  if (sender_ < 0) {
    sender_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    if (sender_ < 0) return false;
    ::fcntl(sender_, F_SETFD, FD_CLOEXEC);
    // A manager that reads nothing (stopped, or its queue full) must not stop
    // the program: the message is dropped instead.
    ::fcntl(sender_, F_SETFL, ::fcntl(sender_, F_GETFL) | O_NONBLOCK);
  }
  ssize_t sent;
  do {
    sent = ::sendto(sender_, message.data(), message.size(), 0,
                    reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(message.size());
}

SystemdNotifier::~SystemdNotifier() {
  if (sender_ >= 0) ::close(sender_);
}

}  // namespace support
