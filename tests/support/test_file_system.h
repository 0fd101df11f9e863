// The real file system with a hand on every call: a test can count calls and
// make any chosen one fail with a chosen error number, or write short. Calls
// may come from several threads: each is counted, and beforeCall run, under
// one lock.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>

#include "files/file_system.h"

namespace testing_support {

enum class Op {
  openFile, readAt, writeAt, infoOf, copyMetadata, syncFile, closeFile, renameFile,
  removeFile, canonicalPath, openDirectory, infoAt, listDirectory, syncDirectory,
  mapFile, unmapFile, loadFromMap, storeToMap, basicInfoAt, addDosAttributesAt, identityAt, syncMap, startWriteBack, count
};
const char* opName(Op op);

class TestFileSystem final : public support::FileSystem {
 public:
  // The call of `op` that comes `skip` calls from now fails with `error`.
  // With error 0 and op writeAt, that write stops half way and reports success.
  void failCall(Op op, std::uint16_t error, int skip = 0);
  // Call number `index` of all calls, counted from 0, fails with `error`.
  void failNthCall(int index, std::uint16_t error);
  int calls(Op op) const {
    std::lock_guard lock(mutex_);
    return calls_[static_cast<std::size_t>(op)];
  }
  int totalCalls() const {
    std::lock_guard lock(mutex_);
    return total_;
  }
  // The next `count` renames fail with `error` as Windows' ReplaceFileW can
  // once it has begun: `from` stays under its own name and is reported
  // stranded, and `to` is first moved to the backup name when `moveAside`
  // (error 1177) or stays where it is (1176 with a backup name).
  void strandRenames(int count, bool moveAside, std::uint16_t error);
  // Called before every call, with the operation, how many calls of it came
  // before, and how many calls of any kind; on the calling thread.
  std::function<void(Op, int, int)> beforeCall;
  // Called before each call outside the lock that beforeCall runs under, so
  // it may hold its thread (staging a race) while other threads' calls go
  // on; it keeps its own state safe for several threads.
  std::function<void(Op)> holdBeforeCall;
  // When not negative, infoOf tells this size instead of the file's: a file
  // larger than this system can address in memory, on a small test file.
  std::int64_t claimedSize = -1;
  // The operation of every call so far, in order.
  const std::vector<Op>& history() const { return history_; }
  void resetCounts();

  std::string hostNameOf(std::string_view stored) const override {
    return real_.hostNameOf(stored);
  }
  std::uint16_t openFile(const std::string& path, support::OpenMode mode, Handle& fd) override;
  std::uint16_t readAt(Handle fd, void* buffer, std::size_t size, std::int64_t offset,
                       std::size_t& done) override;
  std::uint16_t writeAt(Handle fd, const void* buffer, std::size_t size, std::int64_t offset,
                        std::size_t& done) override;
  std::uint16_t infoOf(Handle fd, support::FileInfo& info) override;
  std::uint16_t copyMetadata(Handle from, Handle to) override;
  std::uint16_t syncFile(Handle fd) override;
  std::uint16_t startWriteBack(Handle fd) override;
  std::uint16_t closeFile(Handle fd) override;
  std::uint16_t renameFile(const std::string& from, const std::string& to,
                           const std::string& backup, bool& stranded) override;
  std::uint16_t removeFile(const std::string& path) override;
  std::uint16_t canonicalPath(const std::string& path, std::string& canonical) override;
  std::uint16_t openDirectory(const std::string& path, Handle& fd) override;
  std::uint16_t infoAt(Handle dirFd, const char* name, support::FileInfo& info) override;
  std::uint16_t basicInfoAt(Handle dirFd, const char* name, support::FileInfo& info) override;
  std::uint16_t addDosAttributesAt(Handle dirFd, const char* name, support::FileInfo& info) override;
  std::uint16_t identityAt(Handle dirFd, const char* name, support::FileInfo& info) override;
  std::uint16_t listDirectory(Handle dirFd, std::vector<std::string>& names) override;
  std::uint16_t syncDirectory(const std::string& path) override;
  std::uint16_t mapFile(Handle fd, std::size_t size, std::uint8_t*& view) override;
  std::uint16_t unmapFile(std::uint8_t* view, std::size_t size) override;
  std::uint16_t loadFromMap(const std::uint8_t* at, void* bytes, std::size_t size) override;
  std::uint16_t storeToMap(std::uint8_t* at, const void* bytes, std::size_t size) override;
  std::uint16_t syncMap(std::uint8_t* view, std::size_t size) override;

 private:
  // Counts the call; true when it is the one to fail.
  bool failsNow(Op op);

  support::FileSystem& real_ = support::systemFileSystem();
  mutable std::recursive_mutex mutex_;  // recursive: a hook may call the file system
  std::array<int, static_cast<std::size_t>(Op::count)> calls_{};
  int total_ = 0;
  std::vector<Op> history_;
  Op failOp_ = Op::count;
  int failAt_ = -1;
  int failTotalAt_ = -1;
  std::uint16_t failError_ = 0;
  int strandedRenames_ = 0;
  bool strandMovesAside_ = false;
  std::uint16_t strandError_ = 0;
};

}  // namespace testing_support
