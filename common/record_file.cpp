#include "record_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "dos_errors.h"
#include "dos_path.h"

namespace support {
namespace {

constexpr std::size_t kNameLimit = 79;

// A file with no write permission bit at all is this system's read-only
// attribute: it is refused for writing even to root.
bool isReadOnly(const FileInfo& info) { return (info.permissions & 0222) == 0; }

}  // namespace

RecordFile::~RecordFile() {
  if (!replacementPath_.empty()) abandonReplacement();
  if (fd_ >= 0) fs_.closeFile(fd_);
}

void RecordFile::assign(std::string_view name) {
  name = name.substr(0, std::min(name.find('\0'), kNameLimit));
  if (fd_ >= 0) fs_.closeFile(fd_);  // only ever called on a closed file; never leak one
  fd_ = -1;
  name_ = name;
  hostPath_.clear();
}

bool RecordFile::opened(std::uint16_t recordSize, int error) {
  FileInfo info;
  if (error == 0) error = fs_.infoOf(fd_, info);
  if (error == 0 && info.kind == FileKind::directory) error = EISDIR;
  if (error == 0 && isReadOnly(info)) error = EACCES;
  if (error != 0) {
    if (fd_ >= 0) fs_.closeFile(fd_);
    fd_ = -1;
    setIoError(dosErrorFromErrno(error));
    return false;
  }
  recordSize_ = recordSize;
  offset_ = 0;
  length_ = info.size;
  aheadSize_ = 0;
  return true;
}

void RecordFile::openExisting(std::uint16_t recordSize) {
  if (fd_ >= 0) close();
  if (std::uint16_t error = resolveDosPath(fs_, name_, hostPath_)) return setIoError(error);
  opened(recordSize, fs_.openFile(hostPath_, OpenMode::readWrite, fd_));
}

void RecordFile::create(std::uint16_t recordSize) {
  if (fd_ >= 0) close();
  std::uint16_t error = resolveDosPath(fs_, name_, hostPath_);
  if (error != 0 && error != kFileNotFound) return setIoError(error);
  // A read-only file is refused before it is cut, not after.
  FileInfo existing;
  if (error == 0 && fs_.infoAt(FileSystem::kCurrentDirectory, hostPath_.c_str(), existing) == 0 &&
      isReadOnly(existing))
    return setIoError(kAccessDenied);
  opened(recordSize, fs_.openFile(hostPath_, OpenMode::createTruncate, fd_));
}

void RecordFile::openReplacement(std::uint16_t recordSize) {
  openExisting(recordSize);
  if (fd_ < 0) return;
  int original = fd_;
  fd_ = -1;  // the copy's handle once it exists
  FileInfo info;
  std::uint16_t error = dosErrorFromErrno(fs_.infoOf(original, info));
  if (error == 0) error = prepareReplacement(length_, info, original);
  fs_.closeFile(original);
  if (error != 0) {
    abandonReplacement();
    setIoError(error);
  }
}

// Makes the copy beside the file: same owner and permissions, same bytes.
std::uint16_t RecordFile::prepareReplacement(std::int64_t length, const FileInfo& original,
                                             int sourceFd) {
  // Beside the file the link points to, so a link stays a link.
  std::string target;
  if (int error = fs_.canonicalPath(hostPath_, target)) return dosErrorFromErrno(error);
  hostPath_ = target;
  std::string directory = hostPath_.substr(0, hostPath_.find_last_of('/') + 1);
  std::string base = hostPath_.substr(directory.size());
  int fd = -1;
  int error = EEXIST;
  for (unsigned attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
    replacementPath_ = directory + "." + base + ".new-" + std::to_string(::getpid()) + "-" +
                       std::to_string(attempt);
    error = fs_.openFile(replacementPath_, OpenMode::createExclusive, fd);
  }
  if (error != 0) {
    replacementPath_.clear();
    return dosErrorFromErrno(error);
  }
  registerExitCleanup(this);
  fd_ = fd;
  error = fs_.setOwnerAndPermissions(fd, original.owner, original.group, original.permissions);
  std::vector<std::uint8_t> chunk(std::size_t{64} * 1024);
  for (std::int64_t at = 0; error == 0 && at < length;) {
    std::size_t got = 0;
    std::size_t put = 0;
    std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(length - at, static_cast<std::int64_t>(chunk.size())));
    error = fs_.readAt(sourceFd, chunk.data(), want, at, got);
    if (error == 0 && got == 0) error = EIO;  // the file shrank under us
    if (error == 0) error = fs_.writeAt(fd, chunk.data(), got, at, put);
    if (error == 0 && put < got) return kWriteFailed;
    at += static_cast<std::int64_t>(got);
  }
  return dosErrorFromErrno(error);
}

void RecordFile::readRecord(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) return setIoError(kFileNotOpen);
  auto inAhead = [&] {
    return offset_ >= aheadStart_ &&
           offset_ + recordSize_ <= aheadStart_ + static_cast<std::int64_t>(aheadSize_);
  };
  if (!inAhead()) {
    // Whole records only, so a failure further on is not blamed on this one.
    std::size_t want = std::max<std::size_t>(kReadAhead / recordSize_, 1) * recordSize_;
    ahead_.resize(want);
    aheadStart_ = offset_;
    aheadSize_ = 0;
    if (fs_.readAt(fd_, ahead_.data(), want, offset_, aheadSize_) != 0) aheadSize_ = 0;
  }
  if (!inAhead()) {
    std::size_t got = 0;
    int error = fs_.readAt(fd_, buffer.data(), recordSize_, offset_, got);
    if (error != 0) return setIoError(dosErrorFromErrno(error));
    if (got < recordSize_) return setIoError(kReadPastEnd);
  } else {
    std::copy_n(ahead_.begin() + (offset_ - aheadStart_), recordSize_, buffer.begin());
  }
  offset_ += recordSize_;
}

void RecordFile::writeRecord(std::span<const std::uint8_t> buffer) {
  if (fd_ < 0) return setIoError(kFileNotOpen);
  std::size_t put = 0;
  int error = fs_.writeAt(fd_, buffer.data(), recordSize_, offset_, put);
  length_ = std::max(length_, offset_ + static_cast<std::int64_t>(put));
  // What reached the file replaces what was read ahead of it.
  std::int64_t from = std::max(offset_, aheadStart_);
  std::int64_t to = std::min(offset_ + static_cast<std::int64_t>(put),
                             aheadStart_ + static_cast<std::int64_t>(aheadSize_));
  if (from < to)
    std::copy(buffer.begin() + (from - offset_), buffer.begin() + (to - offset_),
              ahead_.begin() + (from - aheadStart_));
  if (error != 0) return setIoError(dosErrorFromErrno(error));
  if (put < recordSize_) return setIoError(kWriteFailed);
  offset_ += recordSize_;
}

void RecordFile::seek(std::uint32_t record) {
  if (fd_ < 0) return setIoError(kFileNotOpen);
  offset_ = static_cast<std::int64_t>(record) * recordSize_;
}

std::uint32_t RecordFile::position() const {
  return fd_ < 0 ? 0 : static_cast<std::uint32_t>(offset_ / recordSize_);
}

std::uint32_t RecordFile::count() const {
  return fd_ < 0 ? 0 : static_cast<std::uint32_t>(length_ / recordSize_);
}

bool RecordFile::atEnd() const { return fd_ < 0 || offset_ >= length_; }

void RecordFile::close() {
  if (fd_ < 0) return setIoError(kFileNotOpen);
  if (!replacementPath_.empty()) {
    if (std::uint16_t error = commitReplacement()) setIoError(error);
    return;
  }
  int error = fs_.closeFile(fd_);
  fd_ = -1;
  aheadSize_ = 0;
  if (error != 0) setIoError(dosErrorFromErrno(error));
}

// Makes the copy durable, then swaps it in: the file is either the old one or
// the new one whole, whatever fails and whenever the machine stops.
std::uint16_t RecordFile::commitReplacement() {
  int error = fs_.syncFile(fd_);
  int closed = fs_.closeFile(fd_);
  fd_ = -1;
  if (error == 0) error = closed;
  if (error == 0) error = fs_.renameFile(replacementPath_, hostPath_);
  if (error != 0) {
    abandonReplacement();
    return dosErrorFromErrno(error);
  }
  replacementPath_.clear();
  unregisterExitCleanup(this);
  // The rename itself reaches the disk with the directory; the file is
  // already whole, so a failure here loses nothing and is not reported.
  fs_.syncDirectory(hostPath_.substr(0, hostPath_.find_last_of('/') + 1));
  return kNoError;
}

void RecordFile::abandonReplacement() {
  if (fd_ >= 0) fs_.closeFile(fd_);
  fd_ = -1;
  if (!replacementPath_.empty()) fs_.removeFile(replacementPath_);
  replacementPath_.clear();
  unregisterExitCleanup(this);
}

void RecordFile::cleanUpAtExit() { abandonReplacement(); }

}  // namespace support
