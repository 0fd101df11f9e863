#include "host_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "retried.h"
#include "system/dos_errors.h"

namespace support {
namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

// A directory descriptor this code opened, closed at the end of its scope.
class DirectoryDescriptor {
 public:
  DirectoryDescriptor() = default;
  DirectoryDescriptor(const DirectoryDescriptor&) = delete;
  DirectoryDescriptor& operator=(const DirectoryDescriptor&) = delete;
  ~DirectoryDescriptor() { reset(-1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

int failed(std::uint16_t& error, std::uint16_t number) {
  error = number;
  return -1;
}

// The opened file as it must be: a regular file, of `owner` where a link
// of another user's led to it; it then waits no more on anything.
int checked(int fd, std::optional<uid_t> owner, std::uint16_t& error) {
  struct stat st {};
  std::uint16_t refusal = kNoError;
  if (retried([&] { return ::fstat(fd, &st); }) != 0)
    refusal = dosErrorFromSystem(errno);
  else if (!S_ISREG(st.st_mode))
    refusal = kNotRegularFile;
  else if (owner && st.st_uid != *owner)
    refusal = kLinkNotFollowed;
  else if (int flags = ::fcntl(fd, F_GETFL);
           flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
    refusal = dosErrorFromSystem(errno);
  if (refusal == kNoError) return fd;
  ::close(fd);
  return failed(error, refusal);
}

// An open that failed on what is there: a socket (ENXIO) or a device
// without a driver is named for what it is, not as a drive not ready.
std::uint16_t openFailure(int at, const std::string& name, int error) {
  struct stat st {};
  if ((error == ENXIO || error == ENODEV || error == EOPNOTSUPP) &&
      ::fstatat(at, name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode))
    return kNotRegularFile;
  return error == EISDIR ? std::uint16_t{kNotRegularFile} : dosErrorFromSystem(error);
}

// Splits "a/b/c" into "a/b" and "c"; a name alone is in ".".
void splitLast(const std::string& path, std::string& directory, std::string& name) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    directory = ".";
    name = path;
    return;
  }
  directory = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
}

// The directory a link sits in, opened only to look things up in it.
int openDirectoryAt(int at, const std::string& path) {
#ifdef O_PATH
  int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
#endif
  return retried([&] { return ::openat(at, path.c_str(), flags); });
}

}  // namespace

int openHostFile(const std::string& path, bool writes, std::uint16_t& error) {
  error = kNoError;
  const int flags = (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!writes) {
    int fd = retried([&] { return ::open(path.c_str(), flags); });
    if (fd < 0) return failed(error, openFailure(AT_FDCWD, path, errno));
    return checked(fd, std::nullopt, error);
  }
  const uid_t self = ::geteuid();
  DirectoryDescriptor at;  // what `name` is relative to: at first the current directory
  std::string name = path;
  std::optional<uid_t> owner;  // of the links followed that are neither root's nor ours
  for (int links = 0;; ++links) {
    int fd = retried([&] { return ::openat(at.get(), name.c_str(), flags | O_NOFOLLOW); });
    if (fd >= 0) return checked(fd, owner, error);
    // FreeBSD says EMLINK where the others say ELOOP for a link refused.
    if ((errno != ELOOP && errno != EMLINK) || links == kMaxLinks)
      return failed(error, openFailure(at.get(), name, errno == EMLINK ? ELOOP : errno));
    std::string directoryPath, last;
    splitLast(name, directoryPath, last);
    int directoryFd = openDirectoryAt(at.get(), directoryPath);
    if (directoryFd < 0) return failed(error, dosErrorFromSystem(errno));
    DirectoryDescriptor directory;
    directory.reset(directoryFd);
    struct stat holder {};
    struct stat link {};
    struct stat again {};
    if (::fstat(directory.get(), &holder) != 0 ||
        ::fstatat(directory.get(), last.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
      return failed(error, dosErrorFromSystem(errno));
    if (!S_ISLNK(link.st_mode)) return failed(error, dosErrorFromSystem(ELOOP));
    if (link.st_uid != 0 && link.st_uid != self) {
      // The directory's owner may link the host's files; into files of
      // its own only, or it could turn a root run against any file.
      if (link.st_uid != holder.st_uid || (owner && *owner != link.st_uid))
        return failed(error, kLinkNotFollowed);
      owner = link.st_uid;
    }
    char target[4096];
    ssize_t size = ::readlinkat(directory.get(), last.c_str(), target, sizeof target);
    if (size < 0) return failed(error, dosErrorFromSystem(errno));
    if (static_cast<std::size_t>(size) == sizeof target)
      return failed(error, dosErrorFromSystem(ENAMETOOLONG));
    // A link never changes: the same one still there is the one whose
    // owner was looked at.
    if (::fstatat(directory.get(), last.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
        again.st_ino != link.st_ino || again.st_dev != link.st_dev ||
        again.st_ctim.tv_sec != link.st_ctim.tv_sec ||
        again.st_ctim.tv_nsec != link.st_ctim.tv_nsec)
      return failed(error, kLinkNotFollowed);
    name.assign(target, static_cast<std::size_t>(size));
    at.reset(directory.release());
  }
}

}  // namespace support
