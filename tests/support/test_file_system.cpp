#include "test_file_system.h"

namespace testing_support {

void TestFileSystem::failCall(Op op, int error, int skip) {
  failOp_ = op;
  failAt_ = calls(op) + skip;
  failError_ = error;
}

bool TestFileSystem::failsNow(Op op) {
  int index = calls_[static_cast<std::size_t>(op)]++;
  if (beforeCall) beforeCall(op, index);
  if (op != failOp_ || index != failAt_) return false;
  failOp_ = Op::count;
  return true;
}

#define FAIL_OR(op, call) \
  do {                    \
    if (failsNow(op)) return failError_; \
    return call;          \
  } while (0)

int TestFileSystem::openFile(const std::string& path, support::OpenMode mode, int& fd) {
  fd = -1;
  FAIL_OR(Op::openFile, real_.openFile(path, mode, fd));
}
int TestFileSystem::readAt(int fd, void* buffer, std::size_t size, std::int64_t offset,
                           std::size_t& done) {
  done = 0;
  FAIL_OR(Op::readAt, real_.readAt(fd, buffer, size, offset, done));
}
int TestFileSystem::writeAt(int fd, const void* buffer, std::size_t size, std::int64_t offset,
                            std::size_t& done) {
  done = 0;
  if (failsNow(Op::writeAt)) {
    if (failError_ != 0) return failError_;
    return real_.writeAt(fd, buffer, size / 2, offset, done);  // a short write
  }
  return real_.writeAt(fd, buffer, size, offset, done);
}
int TestFileSystem::infoOf(int fd, support::FileInfo& info) {
  FAIL_OR(Op::infoOf, real_.infoOf(fd, info));
}
int TestFileSystem::setOwnerAndPermissions(int fd, uid_t owner, gid_t group, mode_t permissions) {
  FAIL_OR(Op::setOwnerAndPermissions, real_.setOwnerAndPermissions(fd, owner, group, permissions));
}
int TestFileSystem::syncFile(int fd) { FAIL_OR(Op::syncFile, real_.syncFile(fd)); }
int TestFileSystem::closeFile(int fd) {
  if (failsNow(Op::closeFile)) {
    real_.closeFile(fd);  // the handle is gone either way, as close(2) leaves it
    return failError_;
  }
  return real_.closeFile(fd);
}
int TestFileSystem::renameFile(const std::string& from, const std::string& to) {
  FAIL_OR(Op::renameFile, real_.renameFile(from, to));
}
int TestFileSystem::removeFile(const std::string& path) {
  FAIL_OR(Op::removeFile, real_.removeFile(path));
}
int TestFileSystem::canonicalPath(const std::string& path, std::string& canonical) {
  FAIL_OR(Op::canonicalPath, real_.canonicalPath(path, canonical));
}
int TestFileSystem::openDirectory(const std::string& path, int& fd) {
  fd = -1;
  FAIL_OR(Op::openDirectory, real_.openDirectory(path, fd));
}
int TestFileSystem::infoAt(int dirFd, const char* name, support::FileInfo& info) {
  FAIL_OR(Op::infoAt, real_.infoAt(dirFd, name, info));
}
int TestFileSystem::listDirectory(int dirFd, std::vector<std::string>& names) {
  FAIL_OR(Op::listDirectory, real_.listDirectory(dirFd, names));
}
int TestFileSystem::syncDirectory(const std::string& path) {
  FAIL_OR(Op::syncDirectory, real_.syncDirectory(path));
}

#undef FAIL_OR

}  // namespace testing_support
