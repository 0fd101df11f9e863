// The file operations the tools need, behind one small interface so tests can
// substitute an implementation that fails any chosen call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

enum class FileKind { regular, directory, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;  // last write, seconds since the epoch
  mode_t permissions = 0;            // the permission bits only
  uid_t owner = 0;
  gid_t group = 0;
};

enum class OpenMode {
  readWrite,        // an existing file, never created
  createTruncate,   // created or cut to length 0
  createExclusive,  // a new file that must not exist yet
};

// Every call returns 0 on success or an errno value; none throws.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int openFile(const std::string& path, OpenMode mode, int& fd) = 0;
  virtual int readAt(int fd, void* buffer, std::size_t size, std::int64_t offset,
                     std::size_t& done) = 0;
  virtual int writeAt(int fd, const void* buffer, std::size_t size, std::int64_t offset,
                      std::size_t& done) = 0;
  virtual int infoOf(int fd, FileInfo& info) = 0;
  virtual int setOwnerAndPermissions(int fd, uid_t owner, gid_t group, mode_t permissions) = 0;
  virtual int syncFile(int fd) = 0;
  virtual int closeFile(int fd) = 0;
  virtual int renameFile(const std::string& from, const std::string& to) = 0;
  virtual int removeFile(const std::string& path) = 0;
  // The path with every symbolic link and "." or ".." taken out.
  virtual int canonicalPath(const std::string& path, std::string& canonical) = 0;

  // Directories: an open handle, metadata of a name inside it (symbolic links
  // followed; dirFd may be kCurrentDirectory with a whole path) and its names.
  virtual int openDirectory(const std::string& path, int& fd) = 0;
  virtual int infoAt(int dirFd, const char* name, FileInfo& info) = 0;
  virtual int listDirectory(int dirFd, std::vector<std::string>& names) = 0;
  virtual int syncDirectory(const std::string& path) = 0;

  static constexpr int kCurrentDirectory = -100;  // AT_FDCWD
};

// The real file system of this machine.
FileSystem& posixFileSystem();

}  // namespace support
