#include "listing_in_parts.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "system/break_signals.h"
#include "system/process.h"

#if defined(__linux__) && defined(_GNU_SOURCE)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "retried.h"
#endif

namespace support {

#if defined(__linux__) && defined(_GNU_SOURCE)
namespace {

constexpr decltype(statfs::f_type) kExtMagic = 0xEF53;  // ext2, ext3 and ext4 alike
// The position after a hashed directory's last name.
constexpr off_t kEnd = std::numeric_limits<off_t>::max();
constexpr unsigned kMaxParts = 8;
// Of the directory's own size: a part smaller than this saves less than
// its thread costs.
constexpr off_t kBytesPerPart = 32 * 1024;

struct Part {
  off_t start = 0, end = 0;  // the positions this part reads
  std::vector<std::string> names;
  off_t afterFirst = -1;  // the position after the first name read
  bool failed = false;
};

// Reads from `start` until the next position is `end` or beyond. The first
// name read may itself lie at `end` or beyond (a seek goes to the first
// name at or after it, and no name tells its own position): the merge
// settles that.
void readPart(int directory, Part& part) {
  int own = retried([&] { return ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (own < 0 || ::lseek(own, part.start, SEEK_SET) != part.start) {
    if (own >= 0) ::close(own);
    part.failed = true;
    return;
  }
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
    part.failed = true;
    return;
  }
  off_t last = part.start;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno == EINTR) continue;
      part.failed = errno != 0;
      break;
    }
    // Each name's next position is beyond the one before: anything else is
    // not a directory whose positions are hashes in order.
    if (entry->d_off <= last) {
      part.failed = true;
      break;
    }
    last = entry->d_off;
    if (part.names.empty()) part.afterFirst = entry->d_off;
    part.names.emplace_back(entry->d_name);
    if (entry->d_off >= part.end) break;
  }
  ::closedir(dir);
}

}  // namespace

bool listsInParts(int directory) {
  struct statfs system;
  return retried([&] { return ::fstatfs(directory, &system); }) == 0 &&
         system.f_type == kExtMagic;
}

bool listDirectoryInParts(int directory, std::vector<std::string>& names) {
  names.clear();
  struct stat info;
  if (::fstat(directory, &info) != 0) return false;
  auto bySize = static_cast<unsigned>(std::min<off_t>(info.st_size / kBytesPerPart, kMaxParts));
  if (bySize < 2) return false;
  return listDirectoryInParts(directory, std::min(bySize, usableProcessorCount()), names);
}

bool listDirectoryInParts(int directory, unsigned count, std::vector<std::string>& names) {
  names.clear();
  if (count < 2 || !listsInParts(directory)) return false;
  std::vector<Part> parts(count);
  const off_t width = kEnd / count;
  for (unsigned k = 0; k < count; ++k) {
    parts[k].start = width * k;
    parts[k].end = k + 1 == count ? kEnd : width * (k + 1);
  }
  // Part 0 on this thread, the others on threads of their own, or here
  // after it should the system give no thread.
  std::vector<std::thread> threads;
  threads.reserve(count - 1);  // a thread started is always kept
  unsigned started = 1;
  withAsynchronousSignalsBlocked([&] {
    try {
      for (; started < count; ++started)
        threads.emplace_back([&parts, directory, started] { readPart(directory, parts[started]); });
    } catch (const std::system_error&) {
    }
  });
  readPart(directory, parts[0]);
  for (unsigned k = started; k < count; ++k) readPart(directory, parts[k]);
  for (std::thread& thread : threads) thread.join();

  std::size_t total = 0;
  for (const Part& part : parts) {
    if (part.failed) return false;
    total += part.names.size();
  }
  names.reserve(total);
  for (unsigned k = 0; k < count; ++k) {
    Part& part = parts[k];
    // A part's one name lies beyond its range when the next part's seek
    // found that same name, after which comes the same position.
    if (part.names.size() == 1 && k + 1 < count && !parts[k + 1].names.empty() &&
        parts[k + 1].afterFirst == part.afterFirst)
      continue;
    for (std::string& name : part.names)
      if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return true;
}

#else

bool listDirectoryInParts(int, std::vector<std::string>& names) {
  names.clear();
  return false;
}

bool listDirectoryInParts(int, unsigned, std::vector<std::string>& names) {
  names.clear();
  return false;
}

bool listsInParts(int) { return false; }

#endif

}  // namespace support
