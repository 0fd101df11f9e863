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
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
