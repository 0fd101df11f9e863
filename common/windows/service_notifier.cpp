// A program no service manager started tells no one.
#include "run/service_notifier.h"

namespace support {

std::unique_ptr<ServiceNotifier> ServiceNotifier::fromEnvironment() {
  return std::make_unique<NoServiceNotifier>();
}

}  // namespace support
