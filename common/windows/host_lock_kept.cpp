// Windows keeps no lock file open between takes (unlockHostLock closes
// it), so there is none to take again: the lock is taken anew each time.
#include "files/host_lock.h"

namespace support {

std::optional<HostLockAttempt> relockKeptFile(std::intptr_t, const char*) { return std::nullopt; }

}  // namespace support
