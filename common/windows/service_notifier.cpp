#include "run/service_notifier.h"

#include <algorithm>
#include <string>

#include "running_service.h"

namespace support {

std::unique_ptr<ServiceNotifier> ServiceNotifier::fromEnvironment() {
  if (RunningService* service = runningService())
    return std::make_unique<ServiceControlNotifier>(*service);
  return std::make_unique<NoServiceNotifier>();
}

bool ServiceControlNotifier::ready(std::string_view status) {
  if (service_.status.running())
    service_.log.write(EventKind::information, "running: " + std::string(status));
  return true;
}

bool ServiceControlNotifier::extendTimeout(std::int64_t micros) {
  service_.status.moreTime(
      static_cast<DWORD>(std::clamp<std::int64_t>(micros / 1000, 0, MAXDWORD)));
  return true;
}

bool ServiceControlNotifier::stopping() {
  service_.status.stopping();
  return true;
}

}  // namespace support
