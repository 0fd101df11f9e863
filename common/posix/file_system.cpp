// realpath() is in POSIX's XSI part, which glibc hides from a strict
// POSIX.1-2008 build; macOS and the BSDs have it either way.
#if !defined(_GNU_SOURCE) && !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700
#endif

#include "files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dos_attributes.h"
#include "extended_attributes.h"
#include "host_file_open.h"
#include "listing_in_parts.h"
#include "mapped_copy.h"
#include "posix_file_system.h"
#include "retried.h"
#include "system/dos_errors.h"
#include "write_back_starter.h"

namespace support {
namespace {

// Listings and record files may pass 2 GiB: 32-bit builds ask for 64-bit
// file offsets (_FILE_OFFSET_BITS=64, in the top CMakeLists).
static_assert(sizeof(off_t) >= 8, "off_t must have 64 bits: build with _FILE_OFFSET_BITS=64");

std::uint16_t failure() { return dosErrorFromSystem(errno); }

FileInfo toFileInfo(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileKind::regular
              : S_ISDIR(st.st_mode) ? FileKind::directory
                                    : FileKind::other;
  info.size = st.st_size;
  info.modifiedSeconds = st.st_mtime;
  // A file with no write permission bit at all is this system's read-only
  // attribute: it is refused for writing even to root.
  info.readOnly = (st.st_mode & 0222) == 0;
  info.linkCount = static_cast<std::uint32_t>(st.st_nlink);
  info.volume = static_cast<std::uint64_t>(st.st_dev);
  info.fileId = static_cast<std::uint64_t>(st.st_ino);
  info.modifiedNanoseconds = st.st_mtim.tv_nsec;
  info.changedNanoseconds =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return info;
}

// Repeats a positioned read or write until `size` bytes are done, the file
// ends (a read gives 0) or a call fails.
template <typename Transfer>
std::uint16_t transferAll(Transfer transfer, std::size_t size, std::int64_t offset,
                          std::size_t& done) {
  done = 0;
  while (done < size) {
    auto at = static_cast<off_t>(offset + static_cast<std::int64_t>(done));
    ssize_t n = retried([&] { return transfer(done, size - done, at); });
    if (n < 0) return failure();
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return kNoError;
}

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(DosAttributeCalls& attributeCalls) : attributes_(attributeCalls) {}

  // Names here are bytes: a stored name is tried as the very bytes it holds.
  std::string hostNameOf(std::string_view stored) const override { return std::string(stored); }

  std::uint16_t openFile(const std::string& path, OpenMode mode, Handle& file) override {
    if (mode == OpenMode::readWrite || mode == OpenMode::readOnly) {
      std::uint16_t error = kNoError;
      file = handleOf(openHostFile(path, mode == OpenMode::readWrite, error));
      return error;
    }
    int flags = O_RDWR | O_CLOEXEC | O_NOCTTY;
    if (mode == OpenMode::createTruncate) flags |= O_CREAT | O_TRUNC;
    if (mode == OpenMode::createExclusive || mode == OpenMode::createPrivate)
      flags |= O_CREAT | O_EXCL;
    // Mode 0: the maker's own descriptor may still read and write, no other
    // open may; a default access list of the directory is cut by the mode's
    // group bits (its mask) to nothing too.
    mode_t permissions = mode == OpenMode::createPrivate ? 0 : 0666;
    int descriptor = retried([&] { return ::open(path.c_str(), flags, permissions); });
    file = handleOf(descriptor);
    return descriptor < 0 ? failure() : std::uint16_t{kNoError};
  }

  std::uint16_t readAt(Handle file, void* buffer, std::size_t size, std::int64_t offset,
                       std::size_t& done) override {
    auto* bytes = static_cast<char*>(buffer);
    return transferAll([&](std::size_t at, std::size_t n, off_t where) {
      return ::pread(fd(file), bytes + at, n, where);
    }, size, offset, done);
  }

  std::uint16_t writeAt(Handle file, const void* buffer, std::size_t size, std::int64_t offset,
                        std::size_t& done) override {
    const auto* bytes = static_cast<const char*>(buffer);
    return transferAll([&](std::size_t at, std::size_t n, off_t where) {
      return ::pwrite(fd(file), bytes + at, n, where);
    }, size, offset, done);
  }

  std::uint16_t infoOf(Handle file, FileInfo& info) override {
    struct stat st {};
    if (retried([&] { return ::fstat(fd(file), &st); }) != 0) return failure();
    info = toFileInfo(st);
    if (info.kind == FileKind::regular) addDosAttributes(FileRef{nullptr, fd(file)}, info);
    return kNoError;
  }

  std::uint16_t copyMetadata(Handle from, Handle to) override {
    struct stat st {};
    if (retried([&] { return ::fstat(fd(from), &st); }) != 0) return failure();
    // Owner first: changing it may clear set-id bits that the mode then
    // restores. A copy made createPrivate grants nothing until the access
    // list or the mode is set, and the mode comes last.
    if (retried([&] { return ::fchown(fd(to), st.st_uid, st.st_gid); }) != 0) return failure();
    if (int error = matchExtendedAttributes(fd(from), fd(to))) return dosErrorFromSystem(error);
    // After the access lists, which set the group bits of the mode their own way.
    if (retried([&] { return ::fchmod(fd(to), st.st_mode & 07777); }) != 0) return failure();
    // Only a copy that ends with exactly what the file has may take its place:
    // one with more could grant what the file did not.
    struct stat copy {};
    if (retried([&] { return ::fstat(fd(to), &copy); }) != 0) return failure();
    if (copy.st_uid != st.st_uid || copy.st_gid != st.st_gid ||
        (copy.st_mode & 07777) != (st.st_mode & 07777) ||
        !sameExtendedAttributes(fd(from), fd(to)))
      return kAccessDenied;
    return kNoError;
  }

  std::uint16_t syncFile(Handle file) override {
    writeBack_.finish(fd(file));
    return retried([&] { return ::fsync(fd(file)); }) != 0 ? failure() : std::uint16_t{kNoError};
  }

  // sync_file_range() is Linux's own, declared with the GNU declarations.
  std::uint16_t startWriteBack(Handle file) override {
    if (writeBack_.start(fd(file))) return kNoError;
#if defined(__linux__) && defined(_GNU_SOURCE)
    return retried([&] { return ::sync_file_range(fd(file), 0, 0, SYNC_FILE_RANGE_WRITE); }) != 0
               ? failure()
               : std::uint16_t{kNoError};
#else
    (void)file;
    return kNoError;
#endif
  }

  std::uint16_t closeFile(Handle file) override {
    int descriptor = fd(file);
    writeBack_.finish(descriptor);
    {
      std::lock_guard lock(pathsMutex_);
      if (descriptor >= 0 && static_cast<std::size_t>(descriptor) < directoryPaths_.size())
        directoryPaths_[static_cast<std::size_t>(descriptor)].clear();
    }
    // After EINTR the descriptor is gone all the same: nothing to retry.
    return ::close(descriptor) != 0 && errno != EINTR ? failure() : std::uint16_t{kNoError};
  }

  // rename() takes the place of `to` in one step: no backup, nothing stranded.
  std::uint16_t renameFile(const std::string& from, const std::string& to, const std::string&,
                           bool& stranded) override {
    stranded = false;
    return retried([&] { return ::rename(from.c_str(), to.c_str()); }) != 0 ? failure() : std::uint16_t{kNoError};
  }

  std::uint16_t removeFile(const std::string& path) override {
    return retried([&] { return ::unlink(path.c_str()); }) != 0 ? failure() : std::uint16_t{kNoError};
  }

  std::uint16_t canonicalPath(const std::string& path, std::string& canonical) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return failure();
    canonical = resolved;
    std::free(resolved);
    return kNoError;
  }

  std::uint16_t openDirectory(const std::string& path, Handle& directory) override {
    int descriptor =
        retried([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    directory = handleOf(descriptor);
    if (descriptor < 0) return failure();
    // Kept for the attributes of the files in it (see fileInside).
    auto index = static_cast<std::size_t>(descriptor);
    std::lock_guard lock(pathsMutex_);
    if (index >= directoryPaths_.size()) directoryPaths_.resize(index + 1);
    directoryPaths_[index] = path;
    return kNoError;
  }

  std::uint16_t infoAt(Handle directory, const char* name, FileInfo& info) override {
    if (std::uint16_t error = basicInfoAt(directory, name, info)) return error;
    return addDosAttributesAt(directory, name, info);
  }

  // The name itself first: a symbolic link costs a second look, at what it
  // leads to; any other file, the one look it always cost.
  std::uint16_t basicInfoAt(Handle directory, const char* name, FileInfo& info) override {
    struct stat st {};
    if (retried([&] { return ::fstatat(fd(directory), name, &st, AT_SYMLINK_NOFOLLOW); }) != 0)
      return failure();
    bool link = S_ISLNK(st.st_mode);
    if (link && retried([&] { return ::fstatat(fd(directory), name, &st, 0); }) != 0)
      return failure();
    info = toFileInfo(st);
    info.link = link;
    return kNoError;
  }

  std::uint16_t addDosAttributesAt(Handle directory, const char* name, FileInfo& info) override {
    if (info.kind != FileKind::regular) return kNoError;
    if (directory == kCurrentDirectory || name[0] == '/') {
      addDosAttributes(FileRef{name, AT_FDCWD}, info);
    } else if (attributes_.readsInDirectory()) {
      addDosAttributes(FileRef{name, fd(directory)}, info);
    } else {
      std::string joined;
      if (const char* path = fileInside(directory, name, joined))
        addDosAttributes(FileRef{path, AT_FDCWD}, info);
    }
    return kNoError;
  }

  std::uint16_t listDirectory(Handle directory, std::vector<std::string>& names) override {
    if (listDirectoryInParts(fd(directory), names)) return kNoError;
    int own =
        retried([&] { return ::openat(fd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (own < 0) return failure();
    DIR* dir = nullptr;
    do dir = ::fdopendir(own);  // it looks at the handle with fstat, which a signal can stop
    while (dir == nullptr && errno == EINTR);
    if (dir == nullptr) {
      std::uint16_t error = failure();
      ::close(own);
      return error;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno == EINTR) continue;
        break;
      }
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    std::uint16_t error = dosErrorFromSystem(errno);
    ::closedir(dir);
    if (error != kNoError) names.clear();
    return error;
  }

  std::uint16_t syncDirectory(const std::string& path) override {
    Handle directory;
    if (std::uint16_t error = openDirectory(path, directory)) return error;
    std::uint16_t error = syncFile(directory);
    closeFile(directory);
    return error;
  }

  std::uint16_t mapFile(Handle file, std::size_t size, std::uint8_t*& view) override {
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd(file), 0);
    if (address == MAP_FAILED) {
      view = nullptr;
      return failure();
    }
    view = static_cast<std::uint8_t*>(address);
    return kNoError;
  }

  std::uint16_t unmapFile(std::uint8_t* view, std::size_t size) override {
    if (::munmap(view, size) != 0) return failure();
    return kNoError;
  }

  // POSIX knows a view's stores written only after msync; Linux's fsync
  // writes the page cache, which is what a shared view maps, so it needs none.
  std::uint16_t syncMap(std::uint8_t* view, std::size_t size) override {
#if defined(__linux__)
    (void)view;
    (void)size;
    return kNoError;
#else
    return ::msync(view, size, MS_SYNC) != 0 ? failure() : std::uint16_t{kNoError};
#endif
  }

  std::uint16_t loadFromMap(const std::uint8_t* at, void* bytes, std::size_t size) override {
    return guardedCopy(bytes, at, size, kReadPastEnd);
  }

  std::uint16_t storeToMap(std::uint8_t* at, const void* bytes, std::size_t size) override {
    return guardedCopy(at, bytes, size, kWriteFailed);
  }

 private:
  // A handle is its descriptor plus one, so that none (0) is no descriptor (-1).
  static Handle handleOf(int descriptor) {
    return descriptor < 0 ? kNoHandle : handleFor(static_cast<std::uintptr_t>(descriptor) + 1);
  }
  static int fd(Handle handle) {
    if (handle == kCurrentDirectory) return AT_FDCWD;
    return static_cast<int>(static_cast<std::intptr_t>(valueOf(handle)) - 1);
  }

  void addDosAttributes(FileRef file, FileInfo& info) {
    std::uint32_t bits = attributes_.read(file, static_cast<dev_t>(info.volume));
    info.readOnly = info.readOnly || (bits & kDosReadOnly) != 0;
    info.hidden = (bits & kDosHidden) != 0;
    info.system = (bits & kDosSystem) != 0;
  }

  // The path of `name` in a directory this object opened, or null: where
  // the system cannot read an attribute by directory and name, it is read by
  // path, as one getxattr() walking the path costs less than opening the
  // file to read it from a descriptor (bench/README.md). `joined` is the
  // caller's, so several threads may ask at once.
  const char* fileInside(Handle directory, const char* name, std::string& joined) {
    int descriptor = fd(directory);
    auto index = static_cast<std::size_t>(descriptor);
    std::lock_guard lock(pathsMutex_);
    if (descriptor < 0 || index >= directoryPaths_.size() || directoryPaths_[index].empty())
      return nullptr;
    joined = directoryPaths_[index];
    if (joined.back() != '/') joined += '/';
    joined += name;
    return joined.c_str();
  }

  DosAttributeReader attributes_;
  std::mutex pathsMutex_;                    // lookups run on several threads
  std::vector<std::string> directoryPaths_;  // by descriptor, while open
  WriteBackStarter writeBack_;
};

}  // namespace

FileSystem& systemFileSystem() {
  static PosixFileSystem instance(systemDosAttributeCalls());
  return instance;
}

std::unique_ptr<FileSystem> makePosixFileSystem(DosAttributeCalls& attributeCalls) {
  return std::make_unique<PosixFileSystem>(attributeCalls);
}

}  // namespace support
