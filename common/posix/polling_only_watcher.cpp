// Systems without notice of changes that this build knows: every directory
// is compared at the interval.
#include "watch/change_watcher.h"
#include "watch/polling_watcher.h"

namespace support {

std::unique_ptr<ChangeWatcher> makeChangeWatcher(FileSystem& fs, std::int64_t pollIntervalMs) {
  return std::make_unique<PollingChangeWatcher>(fs, pollIntervalMs);
}

}  // namespace support
