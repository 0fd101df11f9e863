// One run at a time on a host: a run holds the host directory (the current
// directory) from before its first file to its end, by a lock on a file in
// it that only a user who may change the host can open. The file is made by
// the first run and never to be removed; the lock on it is the system's,
// dropped when the process ends however it ends, so a killed run leaves
// nothing to clean up. A lock is held only on the file the name leads to
// once it is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace support {

// In the host directory; no DOS name starts with a dot, so no stored name
// can lead to it.
inline constexpr const char* kHostLockName = ".hosttools.lock";
// Held by a watch for as long as it runs, beside the host's lock that it
// takes only while it stores: one watch per host.
inline constexpr const char* kWatchLockName = ".hosttools.watch.lock";

// Takes the lock for the rest of the process. Returns 32 (the sharing
// violation), after a line on the standard error, when another run holds
// it; the error number, after a line naming the file, when a run that
// changes files (`changesFiles`) cannot open the lock file; nothing when the
// run may go on: held, or unlocked with a note where the file system cannot
// lock or where a run that only reads cannot open the file.
std::optional<int> lockHostDirectory(bool changesFiles, const char* lockName = kHostLockName);

// The platform's part (posix/host_lock.cpp, windows/host_lock.cpp).
enum class HostLockOutcome { held, busy, cannotOpen, unsupported };
struct HostLockHolder {
  int processId = 0;    // 0 when the system does not tell
  std::string program;  // the holder's program, "" likewise
};
struct HostLockAttempt {
  HostLockOutcome outcome = HostLockOutcome::unsupported;
  HostLockHolder holder;     // busy
  std::string reason;        // cannotOpen and unsupported, in words
  std::uint16_t error = 0;   // cannotOpen: the error number
  std::intptr_t handle = -1; // held: the open lock file, for releaseHostLock
};
// `beforeLock`, where given, runs between the file's open and its lock (a
// test's hand in the race with another run).
HostLockAttempt lockCurrentDirectory(const char* lockName = kHostLockName,
                                     const std::function<void()>& beforeLock = {});
// Lets go of a lock held: the lock file is closed.
void releaseHostLock(std::intptr_t handle);

// For a process that takes the lock again and again (the watch): lets go of
// the lock but keeps the file open where the system allows, returning the
// handle kept (-1 where it is closed). With it kept, a lock file made anew
// since (the old one removed while another run held it, against the rule)
// can be told: heldElsewhere says whether a process still holds the lock on
// the kept file, and sameLockFile whether two handles are of one file.
std::intptr_t unlockHostLock(std::intptr_t handle);
// Takes the lock again on the file kept open, where its name still leads
// to it: held (the handle is `kept`) or busy; none when the name leads to
// another file now or the kept file cannot say, and the caller takes the
// lock anew by lockCurrentDirectory. Two calls where a new take costs four.
std::optional<HostLockAttempt> relockKeptFile(std::intptr_t kept,
                                              const char* lockName = kHostLockName);
bool heldElsewhere(std::intptr_t kept);
bool sameLockFile(std::intptr_t a, std::intptr_t b);

}  // namespace support
