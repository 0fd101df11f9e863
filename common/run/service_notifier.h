// Telling the service manager that started the program how it is doing:
// that it is ready, what it is doing, that it needs more time to start or
// stop, that it lives. Each system's manager has its own implementation
// (systemd's NOTIFY_SOCKET on POSIX systems, the service control manager
// on Windows); a program started by none tells no one. A message that
// cannot be given is dropped, as the manager may have gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace support {

class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;

  // The notifier of the manager that started this process, or one that
  // tells no one.
  static std::unique_ptr<ServiceNotifier> fromEnvironment();

  // Whether a manager hears anything at all.
  virtual bool active() const = 0;
  // How often the manager wants to hear that the program lives; 0: never.
  virtual std::int64_t watchdogMicros() const = 0;

  // Each returns whether the manager was told. A status is one line.
  virtual bool ready(std::string_view status) = 0;
  virtual bool status(std::string_view text) = 0;
  // More time for the start (or the stop) than the manager allows.
  virtual bool extendTimeout(std::int64_t micros) = 0;
  virtual bool alive() = 0;
  virtual bool stopping() = 0;
};

// For a program no manager started, and for tests.
class NoServiceNotifier final : public ServiceNotifier {
 public:
  bool active() const override { return false; }
  std::int64_t watchdogMicros() const override { return 0; }
  bool ready(std::string_view) override { return false; }
  bool status(std::string_view) override { return false; }
  bool extendTimeout(std::int64_t) override { return false; }
  bool alive() override { return false; }
  bool stopping() override { return false; }
};

}  // namespace support
