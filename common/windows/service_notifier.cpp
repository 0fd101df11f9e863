// Windows has no such service manager socket: the program runs as a console
// program and tells no one.
#include "run/service_notifier.h"

namespace support {

std::string ServiceNotifier::oneLine(std::string_view text) { return std::string(text); }

ServiceNotifier ServiceNotifier::fromEnvironment() { return ServiceNotifier("", 0); }

bool ServiceNotifier::send(const std::string&) const { return false; }

ServiceNotifier::~ServiceNotifier() = default;

}  // namespace support
