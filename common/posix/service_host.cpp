// No manager here that a program must answer itself: systemd hears the
// watch through its notifier alone.
#include "run/service_host.h"

namespace support {

void runAsServiceIfStarted(const std::function<int()>&) {}

bool hasServiceMode() { return false; }

bool runningAsService() { return false; }

std::uint16_t applyServiceSettings(const ServiceSettings&) { return 0; }

}  // namespace support
