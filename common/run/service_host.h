// Running as a service of a manager the program must answer itself: the
// Windows service control manager. (Under systemd the notifier is all it
// takes.) Where there is no such manager these do nothing and say so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// When the service control manager started this process: answers it, runs
// `body` as the service, on the service's own thread, and ends the process
// with what `body` returns, or as it ends the run itself; that status is
// the service's exit code. Otherwise returns at once, having done nothing.
void runAsServiceIfStarted(const std::function<int()>& body);
// Whether this system has such services at all, and whether this process
// runs as one.
bool hasServiceMode();
bool runningAsService();

// What the service's command line sets for it, put in force in this order:
// the environment, the directory it works in, then the log file (a
// relative name is in that directory).
struct ServiceSettings {
  std::vector<std::pair<std::string, std::string>> environment;  // NAME, VALUE
  std::string directory;                                         // "": as started
  std::string logFile;                                           // "": none
};
// Each failure is told; returns 0 or the error number to end with.
std::uint16_t applyServiceSettings(const ServiceSettings& settings);

}  // namespace support
