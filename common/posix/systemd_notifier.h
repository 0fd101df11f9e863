// systemd's notifier: one datagram per message to the socket NOTIFY_SOCKET
// names (a leading '@' for an abstract socket), each message lines of
// VARIABLE=value, from one socket of its own made at the first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/service_notifier.h"

namespace support {

class SystemdNotifier final : public ServiceNotifier {
 public:
  SystemdNotifier(std::string socket, std::int64_t watchdogMicros)
      : socket_(std::move(socket)), watchdogMicros_(watchdogMicros) {}
  SystemdNotifier(const SystemdNotifier&) = delete;
  SystemdNotifier& operator=(const SystemdNotifier&) = delete;
  ~SystemdNotifier() override;

  bool active() const override { return !socket_.empty(); }
  std::int64_t watchdogMicros() const override { return watchdogMicros_; }

  bool ready(std::string_view status) override {
    return send("READY=1\nSTATUS=" + oneLine(status));
  }
  bool status(std::string_view text) override { return send("STATUS=" + oneLine(text)); }
  bool extendTimeout(std::int64_t micros) override {
    return send("EXTEND_TIMEOUT_USEC=" + std::to_string(micros));
  }
  bool alive() override { return watchdogMicros_ > 0 && send("WATCHDOG=1"); }
  bool stopping() override { return send("STOPPING=1"); }

  // One message as it is; false when not sent.
  bool send(const std::string& message) const;

 private:
  // A status is one line: a line break would start another variable.
  static std::string oneLine(std::string_view text);

  std::string socket_;
  std::int64_t watchdogMicros_;
  mutable int sender_ = -1;  // the socket messages are sent from, made at the first
};

}  // namespace support
