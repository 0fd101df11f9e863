/*
 * Answers questions about the running process and its standard streams straight from system calls,
 * keeping nothing between calls; makeStandardStreamsSafe belongs before any other open, which
 * could otherwise land on a free number from 0 to 2.
 */
#include "system/process.h"

#include <sched.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "write_all.h"

namespace support {
void makeStandardStreamsSafe() {
  // Upwards, so the lower numbers are already taken when open picks one.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number: this one.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      // Nothing safe to run with: no stream to tell, nothing touched yet.
      _exit(127);
    }
  }
}

std::vector<std::string> argumentsAsUtf8(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

int writeStandardError(std::string_view bytes) { return writeAll(STDERR_FILENO, bytes); }

int writeStandardOutput(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int closeStandardOutput() {
  // Not repeated after EINTR: the number may already be released and reused by another thread.
  if (::close(STDOUT_FILENO) == 0 || errno == EINTR) return 0;
  return errno == EBADF ? 0 : errno;
}

std::string describeSystemError(int error) { return std::strerror(error); }

std::string_view textLineEnd() { return "\n"; }

int currentProcessId() { return static_cast<int>(::getpid()); }

unsigned openFileLimit() {
  // Stands for unlimited, unknown and larger limits alike, which also keeps the cast below in
  // range.
  constexpr unsigned kUnset = 1u << 20;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= kUnset)
    return kUnset;
  return static_cast<unsigned>(limit.rlim_cur);
}

// A limit of 1024 gives 128, 2048 or more gives 256, below 8 gives 0.
unsigned filesToKeepOpen() { return std::min(256u, openFileLimit() / 8); }

unsigned usableProcessorCount() {
#ifdef CPU_COUNT  // Linux with GNU declarations: the CPUs this process may use
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
#ifdef _SC_NPROCESSORS_ONLN
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<unsigned>(online);
#endif
  return 1;
}

bool processIsRunning(int processId) {
  // Signal 0 only probes, and EPERM still means the process exists; zero or a negative number
  // would address several processes at once.
  return processId > 0 && (::kill(processId, 0) == 0 || errno != ESRCH);
}

}  // namespace support
