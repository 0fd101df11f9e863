/*
 * Implements the FileSystem interface directly on POSIX calls. Methods give 0 or the errno value
 * of the call that failed, and hand results back through reference parameters. Reads and writes
 * name their offset and share transferAll, so the descriptor's own file position is neither used
 * nor moved. The class keeps no state of its own, and posixFileSystem gives out one shared
 * instance.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file_system.h"

namespace support {
namespace {

// Lets infoAt take kCurrentDirectory as a directory descriptor without translating it.
static_assert(FileSystem::kCurrentDirectory == AT_FDCWD);

FileInfo toFileInfo(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileKind::regular
              : S_ISDIR(st.st_mode) ? FileKind::directory
                                    : FileKind::other;
  info.size = st.st_size;
  info.modifiedSeconds = st.st_mtim.tv_sec;
  info.permissions = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  return info;
}

// Repeats a positioned read or write until `size` bytes are done, the file
// ends (a read gives 0) or a call fails; returns 0 or errno.
template <typename Transfer>
int transferAll(Transfer transfer, std::size_t size, std::int64_t offset, std::size_t& done) {
  done = 0;
  while (done < size) {
    // With size 100 and offset 4096, a first call that moves 60 bytes leaves done at 60, and the
    // next asks for 40 at 4156.
    auto at = static_cast<off_t>(offset + static_cast<std::int64_t>(done));
    ssize_t n = transfer(done, size - done, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // The end of the file is no error: the caller sees it by done being less than size.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

class PosixFileSystem final : public FileSystem {
 public:
  int openFile(const std::string& path, OpenMode mode, int& fd) override {
    int flags = O_RDWR | O_CLOEXEC | O_NOCTTY;
    if (mode == OpenMode::createTruncate) flags |= O_CREAT | O_TRUNC;
    if (mode == OpenMode::createExclusive) flags |= O_CREAT | O_EXCL;
    // The umask takes its bits from 0666 when a file is created; without O_CREAT the mode is
    // ignored.
    fd = ::open(path.c_str(), flags, 0666);
    return fd < 0 ? errno : 0;
  }

  int readAt(int fd, void* buffer, std::size_t size, std::int64_t offset,
             std::size_t& done) override {
    auto* bytes = static_cast<char*>(buffer);
    return transferAll([&](std::size_t at, std::size_t n, off_t where) {
      return ::pread(fd, bytes + at, n, where);
    }, size, offset, done);
  }

  int writeAt(int fd, const void* buffer, std::size_t size, std::int64_t offset,
              std::size_t& done) override {
    const auto* bytes = static_cast<const char*>(buffer);
    return transferAll([&](std::size_t at, std::size_t n, off_t where) {
      return ::pwrite(fd, bytes + at, n, where);
    }, size, offset, done);
  }

  int infoOf(int fd, FileInfo& info) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    info = toFileInfo(st);
    return 0;
  }

  int setOwnerAndPermissions(int fd, uid_t owner, gid_t group, mode_t permissions) override {
    // Owner first: changing it may clear set-id bits that the mode then restores.
    if (::fchown(fd, owner, group) != 0) return errno;
    return ::fchmod(fd, permissions) != 0 ? errno : 0;
  }

  int syncFile(int fd) override { return ::fsync(fd) != 0 ? errno : 0; }

  // Not tried again after EINTR: the number may already be free and belong to a file another
  // thread opened.
  int closeFile(int fd) override { return ::close(fd) != 0 && errno != EINTR ? errno : 0; }

  int renameFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
  }

  int removeFile(const std::string& path) override {
    return ::unlink(path.c_str()) != 0 ? errno : 0;
  }

  int canonicalPath(const std::string& path, std::string& canonical) override {
    // With a null buffer realpath allocates the result, which is then this method's to free.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return errno;
    canonical = resolved;
    std::free(resolved);
    return 0;
  }

  int openDirectory(const std::string& path, int& fd) override {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? errno : 0;
  }

  int infoAt(int dirFd, const char* name, FileInfo& info) override {
    struct stat st {};
    // Flag 0 follows a symbolic link, so the info is that of its target.
    if (::fstatat(dirFd, name, &st, 0) != 0) return errno;
    info = toFileInfo(st);
    return 0;
  }

  int listDirectory(int dirFd, std::vector<std::string>& names) override {
    names.clear();
    // closedir also closes the descriptor under its stream, so the stream gets one of its own;
    // dirFd stays open and its read position untouched.
    int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return errno;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
      int error = errno;
      ::close(own);
      return error;
    }
    // readdir gives null both at the end and on failure; only errno, cleared before, tells them
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Taken before closedir can change it. After an error the names read so far stay in the list.
    int error = errno;
    ::closedir(dir);
    return error;
  }

  int syncDirectory(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return error;
  }
};

}  // namespace

FileSystem& posixFileSystem() {
  static PosixFileSystem instance;
  return instance;
}

}  // namespace support
