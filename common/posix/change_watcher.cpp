// The clock and the wait of the watchers on POSIX systems.
#include <poll.h>
#include <time.h>

#include <cerrno>

#include "system/break_signals.h"
#include "watch/change_watcher.h"
#include "watch/polling_watcher.h"

namespace support {

std::int64_t monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PollingChangeWatcher::waitForBreak(std::int64_t ms) {
  pollfd wake{breakWakeHandle(), POLLIN, 0};
  int timeout = ms < 0 || ms > 0x7fffffff ? -1 : static_cast<int>(ms);
  while (::poll(&wake, wake.fd < 0 ? 0 : 1, timeout) < 0 && errno == EINTR && !breakPending()) {
  }
}

}  // namespace support
