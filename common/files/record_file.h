// A file of fixed-size records, addressed by 32-bit record numbers. Every
// operation reports failure through the pending error number (run.h). Every
// read reads the file, so it gives what the file holds at that moment, also
// what this run wrote there through another handle. A file may be mapped
// (mapWhole): reads and writes within it then go through the shared view,
// which shows the file's bytes as they are, without a call per record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "run/run.h"

namespace support {

class RecordFile {
 public:
  explicit RecordFile(FileSystem& fs = systemFileSystem()) : fs_(fs) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  // Binds a stored DOS name: its first 79 characters, up to a zero byte.
  void assign(std::string_view name);
  // Opens the existing file for reading and writing, at record 0.
  void openExisting(std::uint16_t recordSize);
  // Opens it for reading only (a check that changes nothing): a write fails.
  void openForReading(std::uint16_t recordSize);

  void readRecord(std::span<std::uint8_t> buffer);
  void writeRecord(std::span<const std::uint8_t> buffer);
  // Writes only `bytes` at `offset` within the record at the position and
  // moves past that record: the rest of the record stays as the file holds
  // it, whoever wrote it since it was read.
  void writeRecordPart(std::size_t offset, std::span<const std::uint8_t> bytes);
  // Reads up to buffer.size() / record size records from `first` by a call,
  // never through the view, without moving and without the pending error.
  // Returns how many whole records it read. Safe on other threads while this
  // thread reads and writes.
  std::uint32_t peekRecords(std::uint32_t first, std::span<std::uint8_t> buffer) const;
  // The same through the view where the records lie in it (no call at all),
  // by peekRecords elsewhere; never past the records there were at open.
  std::uint32_t loadRecords(std::uint32_t first, std::span<std::uint8_t> buffer) const;
  // Maps the file as opened, when it is not empty and the file system allows
  // a shared writable view; otherwise everything stays positioned calls.
  void mapWhole();
  bool isMapped() const { return view_ != nullptr; }
  // Fails with kReadPastEnd when the file is now shorter than at open
  // (another process cut it): within a view's last page that shows as
  // nothing at all, the bytes past the end reading as zeros and stores there
  // lost.
  void checkNotCut();
  // Writes what was stored since the file was opened through to the disk,
  // if anything was, so a write that fails late fails here.
  void flush();
  // What the system told of the file when it was opened.
  const FileInfo& infoAtOpen() const { return infoAtOpen_; }
  void seek(std::uint32_t record);
  std::uint32_t position() const;
  std::uint32_t count() const;
  bool atEnd() const;
  void close();
  // Closes the file but for its flush: when anything was stored since it was
  // opened, its view is written to the file, its write-back started, and its
  // handle given to the caller, who flushes (syncFile) and closes it later;
  // otherwise it is closed and kNoHandle given. A failure is pending then.
  FileSystem::Handle closeForLaterFlush();

  bool isOpen() const { return fd_ != FileSystem::kNoHandle; }
  // The open file, for an operation on it that is not by record (its
  // replacement): the file's own, still closed by it.
  FileSystem::Handle handle() const { return fd_; }
  const std::string& name() const { return name_; }
  // The file as a failure names it to the operator: its name as assigned,
  // unless the tool spells it otherwise (the host's own spelling of a name
  // it looks up in lower case).
  void setShownName(std::string_view shown) { shownName_ = shown; }
  const std::string& shownName() const { return shownName_.empty() ? name_ : shownName_; }
  // Where the name led on this system, once opened or created.
  const std::string& hostPath() const { return hostPath_; }
  FileSystem& fileSystem() const { return fs_; }

 private:
  bool opened(std::uint16_t recordSize, std::uint16_t error, bool writable = true);
  std::uint16_t readAt(std::int64_t at, std::span<std::uint8_t> buffer) const;
  void unmap();
  void write(std::int64_t at, std::span<const std::uint8_t> bytes, std::int64_t advance);

  FileSystem& fs_;
  std::string name_;
  std::string shownName_;  // "" while the name is shown as it is
  std::string hostPath_;
  FileSystem::Handle fd_ = FileSystem::kNoHandle;
  std::uint16_t recordSize_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t length_ = 0;
  FileInfo infoAtOpen_;
  bool written_ = false;  // since open
  std::uint8_t* view_ = nullptr;
  std::size_t viewSize_ = 0;
};

}  // namespace support
