// One run at a time on a host: a run holds the host directory (the current
// directory) from before its first file to its end, by a lock the system
// drops when the process ends however it ends, and that leaves no file.
#pragma once

#include <optional>
#include <string>

namespace support {

// Takes the lock for the rest of the process. Returns 32 (the sharing
// violation), after a line on the standard error, when another run holds
// it; nothing when the run may go on, unlocked (with a note) where the file
// system cannot lock.
std::optional<int> lockHostDirectory();

// The platform's part (posix/host_lock.cpp, windows/host_lock.cpp).
enum class HostLockOutcome { held, busy, unsupported };
struct HostLockHolder {
  int processId = 0;    // 0 when the system does not tell
  std::string program;  // "" likewise
};
HostLockOutcome lockCurrentDirectory(HostLockHolder& holder, std::string& reason);

}  // namespace support
