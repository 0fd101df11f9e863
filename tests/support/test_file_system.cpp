/*
 * Wraps the system's file system so that tests can watch its calls and make chosen ones fail. Each
 * file operation first passes through failsNow, which counts it, records it in the history, runs
 * the hooks and decides whether it fails. If it does not, the call goes on to real_. Tests arm
 * faults beforehand with failCall, failNthCall or strandRenames. The first two share failError_,
 * so the one armed last sets the error for both.
 */
#include "test_file_system.h"

namespace testing_support {

const char* opName(Op op) {
  static const char* const names[] = {"openFile",  "readAt",       "writeAt",    "infoOf",
                                      "copyMetadata", "syncFile", "closeFile",  "renameFile",
                                      "removeFile", "canonicalPath", "openDirectory", "infoAt",
                                      "listDirectory", "syncDirectory", "mapFile", "unmapFile",
                                      "loadFromMap", "storeToMap", "basicInfoAt",
                                      "addDosAttributesAt", "identityAt", "syncMap", "startWriteBack"};
  // The table must keep the order of Op, since the enum value is the index. Op::count lies one
  // past the last name and gives "none".
  return op < Op::count ? names[static_cast<std::size_t>(op)] : "none";
}

void TestFileSystem::failCall(Op op, std::uint16_t error, int skip) {
  std::lock_guard lock(mutex_);
  failOp_ = op;
  // calls() takes mutex_ again, which works because the mutex is recursive. After three reads, a
  // skip of 1 gives index 4, the fifth read.
  failAt_ = calls(op) + skip;
  failError_ = error;
}

void TestFileSystem::failNthCall(int index, std::uint16_t error) {
  std::lock_guard lock(mutex_);
  // The index counts from the last resetCounts, not from this call.
  failTotalAt_ = index;
  failError_ = error;
}

void TestFileSystem::strandRenames(int count, bool moveAside, std::uint16_t error) {
  std::lock_guard lock(mutex_);
  strandedRenames_ = count;
  strandMovesAside_ = moveAside;
  strandError_ = error;
}

// Armed faults stay armed and keep their index, which is then matched against the counts starting
// again at 0.
void TestFileSystem::resetCounts() {
  std::lock_guard lock(mutex_);
  calls_.fill(0);
  total_ = 0;
  history_.clear();
}

bool TestFileSystem::failsNow(Op op) {
  if (holdBeforeCall) holdBeforeCall(op);
  std::lock_guard lock(mutex_);
  // The index is the count before this call, so the first call of an operation is 0.
  int index = calls_[static_cast<std::size_t>(op)]++;
  int overall = total_++;
  history_.push_back(op);
  // The call is already counted but not yet judged: failCall with skip 0 from this hook hits the
  // next call of the same operation, while failNthCall with the current overall number hits this
  // one.
  if (beforeCall) beforeCall(op, index, overall);
  if (overall == failTotalAt_) {
    // Each fault fires once; -1 matches no call number.
    failTotalAt_ = -1;
    return true;
  }
  if (op != failOp_ || index != failAt_) return false;
  // No operation passes Op::count, so this disarms the fault. failError_ stays set for the caller
  // to return.
  failOp_ = Op::count;
  return true;
}

// On a chosen failure the real call is never evaluated, so the disk stays as it was. An armed
// error of 0 thus reports success with nothing done.
#define FAIL_OR(op, call) \
  do {                    \
    if (failsNow(op)) return failError_; \
    return call;          \
  } while (0)

std::uint16_t TestFileSystem::openFile(const std::string& path, support::OpenMode mode,
                                       Handle& fd) {
  // Cleared first, so an injected failure leaves no stale handle with the caller.
  fd = kNoHandle;
  FAIL_OR(Op::openFile, real_.openFile(path, mode, fd));
}
std::uint16_t TestFileSystem::readAt(Handle fd, void* buffer, std::size_t size,
                                     std::int64_t offset, std::size_t& done) {
  done = 0;
  FAIL_OR(Op::readAt, real_.readAt(fd, buffer, size, offset, done));
}
std::uint16_t TestFileSystem::writeAt(Handle fd, const void* buffer, std::size_t size,
                                      std::int64_t offset, std::size_t& done) {
  done = 0;
  if (failsNow(Op::writeAt)) {
    if (failError_ != 0) return failError_;
    // A 9-byte write passes on only its first 4 bytes.
    return real_.writeAt(fd, buffer, size / 2, offset, done);  // a short write
  }
  return real_.writeAt(fd, buffer, size, offset, done);
}
std::uint16_t TestFileSystem::infoOf(Handle fd, support::FileInfo& info) {
  if (failsNow(Op::infoOf)) return failError_;
  std::uint16_t error = real_.infoOf(fd, info);
  // Only the size is replaced, and only after a real success; infoAt and basicInfoAt ignore
  // claimedSize.
  if (error == 0 && claimedSize >= 0) info.size = claimedSize;
  return error;
}
std::uint16_t TestFileSystem::copyMetadata(Handle from, Handle to) {
  FAIL_OR(Op::copyMetadata, real_.copyMetadata(from, to));
}
std::uint16_t TestFileSystem::syncFile(Handle fd) { FAIL_OR(Op::syncFile, real_.syncFile(fd)); }
std::uint16_t TestFileSystem::startWriteBack(Handle fd) {
  FAIL_OR(Op::startWriteBack, real_.startWriteBack(fd));
}
std::uint16_t TestFileSystem::closeFile(Handle fd) {
  if (failsNow(Op::closeFile)) {
    real_.closeFile(fd);  // the handle is gone either way, as close(2) leaves it
    return failError_;
  }
  return real_.closeFile(fd);
}
std::uint16_t TestFileSystem::renameFile(const std::string& from, const std::string& to,
                                         const std::string& backup, bool& stranded) {
  stranded = false;
  // An injected failure comes first and uses up none of the stranded renames.
  if (failsNow(Op::renameFile)) return failError_;
  {
    std::lock_guard lock(mutex_);
    if (strandedRenames_ > 0) {
      --strandedRenames_;
      bool ignored = false;
      support::FileInfo info;
      // Asks real_ directly, so these extra steps are neither counted nor able to fail by
      // injection. With no file at `to` there is nothing to move aside.
      if (strandMovesAside_ && real_.infoAt(kCurrentDirectory, to.c_str(), info) == 0)
        if (std::uint16_t error = real_.renameFile(to, backup, {}, ignored)) return error;
      stranded = true;
      return strandError_;
    }
  }
  return real_.renameFile(from, to, backup, stranded);
}
std::uint16_t TestFileSystem::removeFile(const std::string& path) {
  FAIL_OR(Op::removeFile, real_.removeFile(path));
}
std::uint16_t TestFileSystem::canonicalPath(const std::string& path, std::string& canonical) {
  FAIL_OR(Op::canonicalPath, real_.canonicalPath(path, canonical));
}
std::uint16_t TestFileSystem::openDirectory(const std::string& path, Handle& fd) {
  fd = kNoHandle;
  FAIL_OR(Op::openDirectory, real_.openDirectory(path, fd));
}
std::uint16_t TestFileSystem::infoAt(Handle dirFd, const char* name, support::FileInfo& info) {
  FAIL_OR(Op::infoAt, real_.infoAt(dirFd, name, info));
}

std::uint16_t TestFileSystem::basicInfoAt(Handle dirFd, const char* name, support::FileInfo& info) {
  FAIL_OR(Op::basicInfoAt, real_.basicInfoAt(dirFd, name, info));
}

std::uint16_t TestFileSystem::addDosAttributesAt(Handle dirFd, const char* name,
                                                 support::FileInfo& info) {
  FAIL_OR(Op::addDosAttributesAt, real_.addDosAttributesAt(dirFd, name, info));
}

std::uint16_t TestFileSystem::identityAt(Handle dirFd, const char* name, support::FileInfo& info) {
  FAIL_OR(Op::identityAt, real_.identityAt(dirFd, name, info));
}
std::uint16_t TestFileSystem::listDirectory(Handle dirFd, std::vector<std::string>& names) {
  FAIL_OR(Op::listDirectory, real_.listDirectory(dirFd, names));
}
std::uint16_t TestFileSystem::syncDirectory(const std::string& path) {
  FAIL_OR(Op::syncDirectory, real_.syncDirectory(path));
}

std::uint16_t TestFileSystem::mapFile(Handle fd, std::size_t size, std::uint8_t*& view) {
  // An injected failure leaves a null view, not an old address.
  view = nullptr;
  FAIL_OR(Op::mapFile, real_.mapFile(fd, size, view));
}
std::uint16_t TestFileSystem::unmapFile(std::uint8_t* view, std::size_t size) {
  if (failsNow(Op::unmapFile)) {
    real_.unmapFile(view, size);  // gone either way
    return failError_;
  }
  return real_.unmapFile(view, size);
}
std::uint16_t TestFileSystem::loadFromMap(const std::uint8_t* at, void* bytes, std::size_t size) {
  FAIL_OR(Op::loadFromMap, real_.loadFromMap(at, bytes, size));
}
std::uint16_t TestFileSystem::storeToMap(std::uint8_t* at, const void* bytes, std::size_t size) {
  FAIL_OR(Op::storeToMap, real_.storeToMap(at, bytes, size));
}
std::uint16_t TestFileSystem::syncMap(std::uint8_t* view, std::size_t size) {
  FAIL_OR(Op::syncMap, real_.syncMap(view, size));
}

#undef FAIL_OR

}  // namespace testing_support
