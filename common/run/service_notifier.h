// Telling a service manager how a long-running program is doing: one
// datagram per message to the socket NOTIFY_SOCKET names (a leading '@' for
// an abstract socket), each message lines of VARIABLE=value, from one socket
// of its own made at the first. Nothing is sent when the program was not
// started so; a message that cannot be sent is dropped, as the manager may
// have gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

class ServiceNotifier {
 public:
  ServiceNotifier(std::string socket, std::int64_t watchdogMicros)
      : socket_(std::move(socket)), watchdogMicros_(watchdogMicros) {}
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;
  ~ServiceNotifier();
  // From NOTIFY_SOCKET, and WATCHDOG_USEC when WATCHDOG_PID is unset or
  // this process.
  static ServiceNotifier fromEnvironment();

  bool active() const { return !socket_.empty(); }
  // How often the manager wants to hear that the program lives; 0: never.
  std::int64_t watchdogMicros() const { return watchdogMicros_; }

  bool ready(std::string_view status) { return send("READY=1\nSTATUS=" + oneLine(status)); }
  bool status(std::string_view text) { return send("STATUS=" + oneLine(text)); }
  // More time for the start (or the stop) than the unit allows.
  bool extendTimeout(std::int64_t micros) {
    return send("EXTEND_TIMEOUT_USEC=" + std::to_string(micros));
  }
  bool alive() { return watchdogMicros_ > 0 && send("WATCHDOG=1"); }
  bool stopping() { return send("STOPPING=1"); }

  // One message as it is; false when not sent.
  bool send(const std::string& message) const;

 private:
  // A status is one line: a line break would start another variable.
  static std::string oneLine(std::string_view text);

  std::string socket_;
  std::int64_t watchdogMicros_;
  mutable int sender_ = -1;  // the socket messages are sent from, once made
};

}  // namespace support
