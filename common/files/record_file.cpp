/*
 * Reads and writes a file as records of one fixed size, through a shared view where mapWhole got
 * one and by positioned calls otherwise. assign names the file, openExisting or openForReading
 * resolves that name and passes the result of the open to opened, and mapWhole may follow. offset_
 * is a byte position that record reads and writes move only on success; length_ is the size found
 * at open, grown by writes past it. written_ lets flush and closeForLaterFlush skip the disk when
 * nothing was written.
 */
#include "files/record_file.h"

#include <algorithm>
#include <utility>

#include "system/dos_errors.h"
#include "files/dos_path.h"

namespace support {
namespace {

constexpr std::size_t kNameLimit = 79;

}  // namespace

RecordFile::~RecordFile() {
  unmap();
  if (fd_ != FileSystem::kNoHandle) fs_.closeFile(fd_);
}

void RecordFile::unmap() {
  if (view_ != nullptr) fs_.unmapFile(view_, viewSize_);
  view_ = nullptr;
  viewSize_ = 0;
}

void RecordFile::mapWhole() {
  // An empty file gets no view, since mapFile needs a size above 0; a second call keeps the view
  // there is.
  if (fd_ == FileSystem::kNoHandle || view_ != nullptr || length_ <= 0) return;
  // Larger than this system addresses in memory (a 32-bit size_t): never a
  // view of the part its size's low bits give.
  if (!std::in_range<std::size_t>(length_)) return;
  std::uint8_t* view = nullptr;
  if (fs_.mapFile(fd_, static_cast<std::size_t>(length_), view) != 0) return;  // positioned calls then
  view_ = view;
  viewSize_ = static_cast<std::size_t>(length_);
}

void RecordFile::assign(std::string_view name) {
  // Cut at the first NUL or at 79 characters, whichever comes first; without a NUL, find gives
  // npos and the limit decides.
  name = name.substr(0, std::min(name.find('\0'), kNameLimit));
  unmap();
  // Only ever called on a closed file; never leak one.
  if (fd_ != FileSystem::kNoHandle) fs_.closeFile(fd_);
  fd_ = FileSystem::kNoHandle;
  name_ = name;
  shownName_.clear();
  hostPath_.clear();
}

bool RecordFile::opened(std::uint16_t recordSize, std::uint16_t error, bool writable) {
  FileInfo info;
  if (error == 0) error = fs_.infoOf(fd_, info);
  if (error == 0 && info.kind != FileKind::regular) error = kNotRegularFile;
  if (error == 0 && writable && info.readOnly) error = kAccessDenied;
  if (error != 0) {
    // The open itself may have succeeded and a later check failed, so the handle is closed here
    // and the object is left closed.
    if (fd_ != FileSystem::kNoHandle) fs_.closeFile(fd_);
    fd_ = FileSystem::kNoHandle;
    setIoError(error);
    return false;
  }
  recordSize_ = recordSize;
  offset_ = 0;
  length_ = info.size;
  infoAtOpen_ = info;
  written_ = false;
  return true;
}

void RecordFile::openExisting(std::uint16_t recordSize) {
  if (fd_ != FileSystem::kNoHandle) close();
  if (std::uint16_t error = resolveDosPath(fs_, name_, hostPath_)) return setIoError(error);
  opened(recordSize, fs_.openFile(hostPath_, OpenMode::readWrite, fd_));
}

void RecordFile::openForReading(std::uint16_t recordSize) {
  if (fd_ != FileSystem::kNoHandle) close();
  if (std::uint16_t error = resolveDosPath(fs_, name_, hostPath_)) return setIoError(error);
  opened(recordSize, fs_.openFile(hostPath_, OpenMode::readOnly, fd_), false);
}

// A record past the view (the file grew since it was mapped) is read by a call.
std::uint16_t RecordFile::readAt(std::int64_t at, std::span<std::uint8_t> buffer) const {
  if (fd_ == FileSystem::kNoHandle) return kFileNotOpen;
  // The whole record must lie in the view: with 100-byte records and a 250-byte view, record 2
  // ends at 300 and goes to the positioned read, which gives kReadPastEnd if the file still ends
  // at 250.
  if (view_ != nullptr && at + recordSize_ <= static_cast<std::int64_t>(viewSize_))
    return fs_.loadFromMap(view_ + at, buffer.data(), recordSize_);
  std::size_t got = 0;
  if (std::uint16_t error = fs_.readAt(fd_, buffer.data(), recordSize_, at, got)) return error;
  return got < recordSize_ ? kReadPastEnd : kNoError;
}

void RecordFile::readRecord(std::span<std::uint8_t> buffer) {
  if (std::uint16_t error = readAt(offset_, buffer)) return setIoError(error);
  offset_ += recordSize_;
}

std::uint32_t RecordFile::peekRecords(std::uint32_t first, std::span<std::uint8_t> buffer) const {
  if (fd_ == FileSystem::kNoHandle || recordSize_ == 0) return 0;
  std::size_t got = 0;
  // Asks for whole records only, and the count comes from the bytes got: a 1000-byte buffer with
  // 300-byte records asks for 900, and 650 bytes got make 2 records.
  fs_.readAt(fd_, buffer.data(), buffer.size() - buffer.size() % recordSize_,
             static_cast<std::int64_t>(first) * recordSize_, got);
  return static_cast<std::uint32_t>(got / recordSize_);
}

std::uint32_t RecordFile::loadRecords(std::uint32_t first, std::span<std::uint8_t> buffer) const {
  // The zero test must stand before count(), which divides by recordSize_; the last test keeps
  // count() - first from wrapping round.
  if (fd_ == FileSystem::kNoHandle || recordSize_ == 0 || first >= count()) return 0;
  std::uint32_t wanted = std::min<std::uint32_t>(
      static_cast<std::uint32_t>(buffer.size() / recordSize_), count() - first);
  std::int64_t at = std::int64_t{first} * recordSize_;
  std::size_t size = std::size_t{wanted} * recordSize_;
  std::int64_t end = at + static_cast<std::int64_t>(size);
  if (view_ != nullptr && end <= static_cast<std::int64_t>(viewSize_))
    return fs_.loadFromMap(view_ + at, buffer.data(), size) == kNoError ? wanted : 0;
  return std::min(wanted, peekRecords(first, buffer.first(size)));
}

void RecordFile::writeRecord(std::span<const std::uint8_t> buffer) {
  write(offset_, buffer.first(recordSize_), recordSize_);
}

void RecordFile::writeRecordPart(std::size_t offset, std::span<const std::uint8_t> bytes) {
  // Writes only the part but moves on a full record: at offset_ 300 with 100-byte records, 10
  // bytes at offset 20 go to 320, and offset_ becomes 400.
  write(offset_ + static_cast<std::int64_t>(offset), bytes, recordSize_);
}

void RecordFile::write(std::int64_t at, std::span<const std::uint8_t> bytes, std::int64_t advance) {
  if (fd_ == FileSystem::kNoHandle) return setIoError(kFileNotOpen);
  // Set before the attempt, so that a write that fails halfway is still flushed.
  written_ = true;
  auto end = at + static_cast<std::int64_t>(bytes.size());
  // The view never reaches past length_, so a store into it leaves length_ as it is.
  if (view_ != nullptr && end <= static_cast<std::int64_t>(viewSize_)) {
    std::uint16_t error = fs_.storeToMap(view_ + at, bytes.data(), bytes.size());
    // A fault is a full disk, unless another process cut the file short.
    FileInfo info;
    if (error == kWriteFailed && fs_.infoOf(fd_, info) == 0 && info.size < end)
      error = kReadPastEnd;
    if (error != 0) return setIoError(error);
    offset_ += advance;
    return;
  }
  std::size_t put = 0;
  std::uint16_t error = fs_.writeAt(fd_, bytes.data(), bytes.size(), at, put);
  // Bytes that did arrive count even when the write fails: 40 of 100 put at 500 make length_ 540,
  // while offset_ stays at 500.
  length_ = std::max(length_, at + static_cast<std::int64_t>(put));
  if (error != 0) return setIoError(error);
  if (put < bytes.size()) return setIoError(kWriteFailed);
  offset_ += advance;
}

void RecordFile::checkNotCut() {
  if (fd_ == FileSystem::kNoHandle) return setIoError(kFileNotOpen);
  FileInfo info;
  if (std::uint16_t error = fs_.infoOf(fd_, info)) return setIoError(error);
  // Measured against the size at open, not length_, which this object's own writes raise.
  if (info.size < infoAtOpen_.size) setIoError(kReadPastEnd);
}

// Where the system keeps a view's stores apart from the file, they are
// written to it first (syncMap).
void RecordFile::flush() {
  if (fd_ == FileSystem::kNoHandle) return setIoError(kFileNotOpen);
  if (!written_) return;
  if (view_ != nullptr)
    if (std::uint16_t error = fs_.syncMap(view_, viewSize_)) return setIoError(error);
  if (std::uint16_t error = fs_.syncFile(fd_)) return setIoError(error);
  // Reached only when both steps succeeded; after a failure written_ stays true and a later flush
  // tries again.
  written_ = false;
}

void RecordFile::seek(std::uint32_t record) {
  if (fd_ == FileSystem::kNoHandle) return setIoError(kFileNotOpen);
  // Not checked against count(): a position past the end is taken, and atEnd then answers true.
  offset_ = static_cast<std::int64_t>(record) * recordSize_;
}

std::uint32_t RecordFile::position() const {
  return fd_ == FileSystem::kNoHandle ? 0 : static_cast<std::uint32_t>(offset_ / recordSize_);
}

std::uint32_t RecordFile::count() const {
  // A partial record at the end is not counted, though atEnd compares bytes: 250 bytes of 100-byte
  // records count as 2, yet at offset 200 atEnd is still false.
  return fd_ == FileSystem::kNoHandle ? 0 : static_cast<std::uint32_t>(length_ / recordSize_);
}

bool RecordFile::atEnd() const { return fd_ == FileSystem::kNoHandle || offset_ >= length_; }

void RecordFile::close() {
  if (fd_ == FileSystem::kNoHandle) return setIoError(kFileNotOpen);
  unmap();
  std::uint16_t error = fs_.closeFile(fd_);
  // Forgotten even when closeFile fails, so the destructor does not close the same handle twice.
  fd_ = FileSystem::kNoHandle;
  if (error != 0) setIoError(error);
}

// Hands the open file to the caller, who must then sync and close it. kNoHandle means there is
// nothing to flush, because the file was closed here unwritten, or that a failure went to
// setIoError.
FileSystem::Handle RecordFile::closeForLaterFlush() {
  if (fd_ == FileSystem::kNoHandle) {
    setIoError(kFileNotOpen);
    return FileSystem::kNoHandle;
  }
  if (!written_) {
    close();
    return FileSystem::kNoHandle;
  }
  // The view's stores must reach the file before the write-back starts and before unmap below
  // drops the view.
  std::uint16_t error = view_ != nullptr ? fs_.syncMap(view_, viewSize_) : std::uint16_t{kNoError};
  if (error == 0) error = fs_.startWriteBack(fd_);
  if (error != 0) {
    setIoError(error);
    return FileSystem::kNoHandle;  // still open: the failure ends the run
  }
  unmap();
  FileSystem::Handle handle = fd_;
  fd_ = FileSystem::kNoHandle;
  written_ = false;
  return handle;
}

}  // namespace support
