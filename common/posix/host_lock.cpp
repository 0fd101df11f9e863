// The host directory's lock is flock() on the directory itself. Unlike an
// fcntl() lock it needs no file opened for writing, so it takes a
// directory, and it belongs to this open descriptor, not to the process:
// the directories the run opens and closes on the way (stampwel reads the
// current one for its listings) cannot drop it. The system drops it when
// the process ends, SIGKILL included. flock() is not in POSIX, but the C
// libraries of Linux, the BSDs and macOS declare it in <sys/file.h> without
// asking for their extensions.
#include "host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace support {
namespace {

// Linux lists every lock in /proc/locks with its process and inode:
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF". Elsewhere the holder
// stays unnamed.
void findHolder(ino_t inode, HostLockHolder& holder) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, device;
    int process = 0;
    if (!(fields >> number >> kind >> mode >> access >> process >> device) || kind != "FLOCK")
      continue;
    std::size_t colon = device.rfind(':');
    if (colon == std::string::npos || device.substr(colon + 1) != std::to_string(inode)) continue;
    holder.processId = process;
    std::ifstream name("/proc/" + std::to_string(process) + "/comm");
    std::getline(name, holder.program);
    return;
  }
}

}  // namespace

HostLockOutcome lockCurrentDirectory(HostLockHolder& holder, std::string& reason) {
  // Kept open for the rest of the process: the lock lives as long as it.
  int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    reason = std::strerror(errno);
    return HostLockOutcome::unsupported;
  }
  int result;
  do {
    result = ::flock(directory, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return HostLockOutcome::held;
  int error = errno;
  if (error == EWOULDBLOCK) {
    struct stat info;
    if (::fstat(directory, &info) == 0) findHolder(info.st_ino, holder);
    ::close(directory);
    return HostLockOutcome::busy;
  }
  // ENOLCK, EOPNOTSUPP, or EBADF where a network file system does flock()
  // by fcntl() and wants a file opened for writing.
  reason = std::strerror(error);
  ::close(directory);
  return HostLockOutcome::unsupported;
}

}  // namespace support
