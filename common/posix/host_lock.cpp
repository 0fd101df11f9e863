// The host's lock is flock() on the lock file, opened for reading and
// writing: only a user who may write the file can open it, and it is made
// with no access for others (mode 0600; a default access list of the
// directory is cut to nothing by the mode's group bits), or for the
// directory's group too where the directory is shared by a group (writable
// by it and set-group-ID: mode 0660, the directory's group), so every
// operator who may change the host may take it. Made by root, it is given
// to the directory's owner and group, so the host's own user can still take
// it. flock() belongs to this open descriptor, not to the process, and the
// system drops it when the process ends, SIGKILL included. A lock taken on
// a file its name no longer leads to (removed or replaced between the open
// and the lock) guards nothing: it is let go and taken again.
// flock() is not in POSIX, but the C libraries of Linux, the BSDs and macOS
// declare it in <sys/file.h> without asking for their extensions.
#include "files/host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/dos_errors.h"
#include "retried.h"

namespace support {
namespace {

// A small file of the system's, whole ("" when it cannot be read). Without
// streams: they would need the C library's GNU declarations under libc++.
std::string readSmallFile(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || text.size() > (1u << 20)) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// Linux lists every lock in /proc/locks with its process and inode:
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF". Elsewhere the holder
// stays unnamed.
void findHolder(ino_t inode, HostLockHolder& holder) {
  std::string locks = readSmallFile("/proc/locks");
  std::string_view rest = locks;
  std::string wanted(1, ':');  // by appends: g++ 12 warns falsely on ":" + ... in Release
  wanted += std::to_string(inode);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.size() < 6 || fields[1] != "FLOCK" || !fields[5].ends_with(wanted)) continue;
    holder.processId = std::atoi(std::string(fields[4]).c_str());
    std::string name = readSmallFile("/proc/" + std::string(fields[4]) + "/comm");
    holder.program = name.substr(0, name.find('\n'));
    return;
  }
}

// A lock file just made: given to the directory's owner when made by root,
// and to the directory's group where a group shares the directory. Where
// that fails the file stays root's, and a run of the host's own user says
// it cannot open it.
void shareLikeTheDirectory(int file) {
  struct stat directory {};
  if (retried([&] { return ::stat(".", &directory); }) != 0) return;
  bool root = ::geteuid() == 0;
  bool groupShared = (directory.st_mode & S_ISGID) != 0 && (directory.st_mode & S_IWGRP) != 0;
  if (root || groupShared)
    retried([&] { return ::fchown(file, root ? directory.st_uid : uid_t(-1), directory.st_gid); });
  if (groupShared) retried([&] { return ::fchmod(file, 0660); });
}

// Whether the name still leads to the file open as `lock`.
bool nameLeadsTo(const char* lockName, const struct stat& lock) {
  struct stat named {};
  return ::fstatat(AT_FDCWD, lockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == lock.st_dev && named.st_ino == lock.st_ino;
}

// The lock files taken, by descriptor: which file each is.
std::map<int, std::pair<dev_t, ino_t>>& lockFilesHeld() {
  static std::map<int, std::pair<dev_t, ino_t>> held;
  return held;
}

// Tries enough for a race with another run's removal and making of the
// file; a name that never holds still is refused.
constexpr int kMaxLockTries = 100;

// One try; none when the file locked was no longer the one named.
std::optional<HostLockAttempt> lockOnce(const char* lockName,
                                        const std::function<void()>& beforeLock) {
  HostLockAttempt attempt;
  // Never through a symbolic link: the file is given away when made here.
  // Never waiting on a FIFO or device of that name either.
  int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  int lock = retried([&] { return ::open(lockName, flags | O_CREAT | O_EXCL, 0600); });
  bool made = lock >= 0;
  if (!made && errno == EEXIST) lock = retried([&] { return ::open(lockName, flags); });
  if (lock < 0) {
    int error = errno;
    attempt.reason = std::strerror(error);
    // Where nobody can write, nobody can change the host under this run.
    attempt.outcome = error == EROFS ? HostLockOutcome::unsupported : HostLockOutcome::cannotOpen;
    attempt.error = dosErrorFromSystem(error);
    return attempt;
  }
  struct stat info {};
  bool known = retried([&] { return ::fstat(lock, &info); }) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    int error = known ? 0 : errno;
    ::close(lock);
    attempt.reason = known ? "not a regular file" : std::strerror(error);
    attempt.outcome = HostLockOutcome::cannotOpen;
    attempt.error = known ? std::uint16_t{kAccessDenied} : dosErrorFromSystem(error);
    return attempt;
  }
  if (made) shareLikeTheDirectory(lock);
  if (beforeLock) beforeLock();
  if (retried([&] { return ::flock(lock, LOCK_EX | LOCK_NB); }) == 0) {
    if (!nameLeadsTo(lockName, info)) {
      ::close(lock);
      return std::nullopt;
    }
    attempt.outcome = HostLockOutcome::held;  // kept open until released, if ever
    attempt.handle = lock;
    lockFilesHeld()[lock] = {info.st_dev, info.st_ino};
    return attempt;
  }
  int error = errno;
  ::close(lock);
  if (error == EWOULDBLOCK) {
    findHolder(info.st_ino, attempt.holder);
    attempt.outcome = HostLockOutcome::busy;
    return attempt;
  }
  // ENOLCK or EOPNOTSUPP: a file system that cannot lock.
  attempt.reason = std::strerror(error);
  attempt.outcome = HostLockOutcome::unsupported;
  return attempt;
}

}  // namespace

HostLockAttempt lockCurrentDirectory(const char* lockName,
                                     const std::function<void()>& beforeLock) {
  for (int tries = 0; tries < kMaxLockTries; ++tries)
    if (std::optional<HostLockAttempt> attempt = lockOnce(lockName, beforeLock)) return *attempt;
  HostLockAttempt attempt;
  attempt.outcome = HostLockOutcome::cannotOpen;
  attempt.reason = "it was removed or replaced again and again";
  attempt.error = kLockViolation;
  return attempt;
}

void releaseHostLock(std::intptr_t handle) {
  if (handle < 0) return;
  lockFilesHeld().erase(static_cast<int>(handle));
  ::close(static_cast<int>(handle));
}

std::intptr_t unlockHostLock(std::intptr_t handle) {
  if (handle < 0) return -1;
  if (retried([&] { return ::flock(static_cast<int>(handle), LOCK_UN); }) == 0) return handle;
  releaseHostLock(handle);
  return -1;
}

std::optional<HostLockAttempt> relockKeptFile(std::intptr_t kept, const char* lockName) {
  auto known = lockFilesHeld().find(static_cast<int>(kept));
  if (kept < 0 || known == lockFilesHeld().end()) return std::nullopt;
  auto [device, inode] = known->second;
  int fd = static_cast<int>(kept);
  HostLockAttempt attempt;
  if (retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) return std::nullopt;
    findHolder(inode, attempt.holder);
    attempt.outcome = HostLockOutcome::busy;
    return attempt;
  }
  struct stat named {};
  if (::fstatat(AT_FDCWD, lockName, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != device ||
      named.st_ino != inode) {
    retried([&] { return ::flock(fd, LOCK_UN); });
    return std::nullopt;
  }
  attempt.outcome = HostLockOutcome::held;
  attempt.handle = kept;
  return attempt;
}

bool heldElsewhere(std::intptr_t kept) {
  if (kept < 0) return false;
  int fd = static_cast<int>(kept);
  if (retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return false;
}

bool sameLockFile(std::intptr_t a, std::intptr_t b) {
  struct stat first {
  }, second{};
  return a >= 0 && b >= 0 && ::fstat(static_cast<int>(a), &first) == 0 &&
         ::fstat(static_cast<int>(b), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace support
