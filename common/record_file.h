// A file of fixed-size records, addressed by 32-bit record numbers. Every
// operation reports failure through the pending error number (run.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "run.h"

namespace support {

class RecordFile : private ExitCleanup {
 public:
  explicit RecordFile(FileSystem& fs = posixFileSystem()) : fs_(fs) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  // Binds a stored DOS name: its first 79 characters, up to a zero byte.
  void assign(std::string_view name);
  // Opens the existing file for reading and writing, at record 0.
  void openExisting(std::uint16_t recordSize);
  // Creates the file, or cuts an existing one to length 0.
  void create(std::uint16_t recordSize);
  // Opens the existing file for a rewrite that lands whole or not at all: a
  // copy beside it takes every write, and close puts it in the file's place
  // with the file's owner and permissions. A run that ends before the close
  // leaves the file as it was.
  void openReplacement(std::uint16_t recordSize);

  void readRecord(std::span<std::uint8_t> buffer);
  void writeRecord(std::span<const std::uint8_t> buffer);
  void seek(std::uint32_t record);
  std::uint32_t position() const;
  std::uint32_t count() const;
  bool atEnd() const;
  void close();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  const std::string& hostPath() const { return hostPath_; }

 private:
  bool opened(std::uint16_t recordSize, int error);
  std::uint16_t prepareReplacement(std::int64_t length, const FileInfo& original, int sourceFd);
  std::uint16_t commitReplacement();
  void abandonReplacement();
  void cleanUpAtExit() override;

  FileSystem& fs_;
  std::string name_;
  std::string hostPath_;
  std::string replacementPath_;  // set while a replacement is open
  int fd_ = -1;
  std::uint16_t recordSize_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t length_ = 0;

  // Records read ahead in one call, so a file worked through in order costs
  // one read per block rather than one per record. Writes keep it current.
  static constexpr std::size_t kReadAhead = 64 * 1024;
  std::vector<std::uint8_t> ahead_;
  std::int64_t aheadStart_ = 0;
  std::size_t aheadSize_ = 0;
};

}  // namespace support
