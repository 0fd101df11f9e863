// The real file system with a hand on every call: a test can count calls and
// make any chosen one fail with a chosen errno, or write short.
#pragma once

#include <array>
#include <cstddef>
#include <functional>

#include "file_system.h"

namespace testing_support {

enum class Op {
  openFile, readAt, writeAt, infoOf, setOwnerAndPermissions, syncFile, closeFile, renameFile,
  removeFile, canonicalPath, openDirectory, infoAt, listDirectory, syncDirectory, count
};

class TestFileSystem final : public support::FileSystem {
 public:
  // The call of `op` that comes `skip` calls from now fails with `error`.
  // With error 0 and op writeAt, that write stops half way and reports success.
  void failCall(Op op, int error, int skip = 0);
  int calls(Op op) const { return calls_[static_cast<std::size_t>(op)]; }
  // Called before every call, with the operation and how many came before it.
  std::function<void(Op, int)> beforeCall;
  void resetCounts() { calls_.fill(0); }

  int openFile(const std::string& path, support::OpenMode mode, int& fd) override;
  int readAt(int fd, void* buffer, std::size_t size, std::int64_t offset,
             std::size_t& done) override;
  int writeAt(int fd, const void* buffer, std::size_t size, std::int64_t offset,
              std::size_t& done) override;
  int infoOf(int fd, support::FileInfo& info) override;
  int setOwnerAndPermissions(int fd, uid_t owner, gid_t group, mode_t permissions) override;
  int syncFile(int fd) override;
  int closeFile(int fd) override;
  int renameFile(const std::string& from, const std::string& to) override;
  int removeFile(const std::string& path) override;
  int canonicalPath(const std::string& path, std::string& canonical) override;
  int openDirectory(const std::string& path, int& fd) override;
  int infoAt(int dirFd, const char* name, support::FileInfo& info) override;
  int listDirectory(int dirFd, std::vector<std::string>& names) override;
  int syncDirectory(const std::string& path) override;

 private:
  // Counts the call; true when it is the one to fail.
  bool failsNow(Op op);

  support::FileSystem& real_ = support::posixFileSystem();
  std::array<int, static_cast<std::size_t>(Op::count)> calls_{};
  Op failOp_ = Op::count;
  int failAt_ = -1;
  int failError_ = 0;
};

}  // namespace testing_support
