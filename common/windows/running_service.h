// The Windows side of service_host.h: the service this process runs as,
// and the notifier the watch is given under it: ready is RUNNING, more time
// a new checkpoint of the pending state with that wait hint, stopping
// STOP_PENDING (service_status.h), and the start in the service's log. The
// manager keeps no status text and no watchdog.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/service_notifier.h"
#include "service_log.h"
#include "service_status.h"

namespace support {

struct RunningService {
  ServiceStatusReporter& status;
  ServiceLog& log;
};

// nullptr when this process does not run as a service.
RunningService* runningService();

class ServiceControlNotifier final : public ServiceNotifier {
 public:
  explicit ServiceControlNotifier(RunningService service) : service_(service) {}

  bool active() const override { return true; }
  std::int64_t watchdogMicros() const override { return 0; }
  bool ready(std::string_view status) override;
  // A line for each would fill the Event Log with what the watch stored.
  bool status(std::string_view) override { return false; }
  bool extendTimeout(std::int64_t micros) override;
  bool alive() override { return false; }
  bool stopping() override;

 private:
  RunningService service_;
};

}  // namespace support
