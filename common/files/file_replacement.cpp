#include "files/file_replacement.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "files/file_failure.h"
#include "system/dos_errors.h"
#include "files/host_path.h"
#include "system/process.h"
#include "run/run.h"

namespace support {
namespace {

constexpr std::string_view kCopyMark = ".new-";
constexpr std::string_view kBackupMark = ".old-";  // the file itself while a copy replaces it
constexpr int kStrandedRetries = 3;

// ".<name>.new-<process>-<attempt>"
std::string copyPrefix(const std::string& base) { return "." + base + std::string(kCopyMark); }

}  // namespace

void FileReplacement::begin(FileSystem::Handle file, const std::string& hostPath) {
  rollBack();
  active_ = true;
  inPlace_ = false;
  original_ = file;
  FileInfo& info = originalInfo_;
  if (std::uint16_t error = fs_.infoOf(original_, info)) return fail(error);
  if (info.kind != FileKind::regular) return fail(kNotRegularFile);
  if (info.readOnly) return fail(kAccessDenied);
  // Beside the file a link points to, so a symbolic link stays a link.
  if (std::uint16_t error = fs_.pathOfOpenFile(original_, hostPath, target_)) return fail(error);
  directory_ = hostParent(target_);
  removeStaleCopies(hostName(target_));

  if (info.linkCount > 1) {  // a copy would take the place of one name only
    inPlace_ = true;
    return;
  }
  std::uint16_t error = makeCopy();
  if (error == kAccessDenied) {  // the directory takes no new file
    inPlace_ = true;
    return;
  }
  if (error != 0) return fail(error);
  if (fs_.copyMetadata(original_, copy_.handle()) != 0) {
    // A rename would lose or add an owner, an attribute or an access
    // entry: write in place.
    copy_.discard();
    inPlace_ = true;
    return;
  }
  if ((error = copyBytes(info.size)) != 0) return fail(error);
}

std::uint16_t FileReplacement::makeCopy() {
  return copy_.create(joinHostPath(directory_, copyPrefix(hostName(target_))) +
                          std::to_string(currentProcessId()) + "-",
                      OpenMode::createPrivate);
}

std::uint16_t FileReplacement::copyBytes(std::int64_t length) {
  std::vector<std::uint8_t> chunk(std::size_t{64} * 1024);
  for (std::int64_t at = 0; at < length;) {
    std::size_t got = 0;
    std::size_t put = 0;
    auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(length - at, static_cast<std::int64_t>(chunk.size())));
    if (std::uint16_t error = fs_.readAt(original_, chunk.data(), want, at, got)) return error;
    if (got == 0) return kReadPastEnd;  // the file shrank under us
    if (std::uint16_t error = fs_.writeAt(copy_.handle(), chunk.data(), got, at, put)) return error;
    if (put < got) return kWriteFailed;
    at += static_cast<std::int64_t>(got);
  }
  return kNoError;
}

void FileReplacement::removeStaleCopies(const std::string& base) {
  FileSystem::Handle directory;
  if (fs_.openDirectory(directory_, directory) != 0) return;
  std::vector<std::string> names;
  std::uint16_t listed = fs_.listDirectory(directory, names);
  fs_.closeFile(directory);
  if (listed != 0) return;  // tidying only: the rewrite does not depend on it
  std::string prefix = copyPrefix(base);
  for (const std::string& name : names) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || rest[digits] != '-' || digits > 9)
      continue;
    int owner = std::stoi(std::string(rest.substr(0, digits)));
    if (owner != currentProcessId() && !processIsRunning(owner)) fs_.removeFile(joinHostPath(directory_, name));
  }
}

void FileReplacement::write(std::span<const std::uint8_t> bytes) {
  if (!active_) return setIoError(kFileNotOpen);
  if (inPlace_) {
    pending_.assign(bytes.begin(), bytes.end());
    return;
  }
  std::size_t put = 0;
  if (std::uint16_t error = fs_.writeAt(copy_.handle(), bytes.data(), bytes.size(), 0, put))
    return fail(error);
  if (put < bytes.size()) fail(kWriteFailed);
}

void FileReplacement::commit() {
  if (!active_) return setIoError(kFileNotOpen);
  std::uint16_t error = kNoError;
  if (inPlace_) {
    std::size_t put = 0;
    error = fs_.writeAt(original_, pending_.data(), pending_.size(), 0, put);
    if (error == 0 && put < pending_.size()) error = kWriteFailed;
    if (error == 0) error = fs_.syncFile(original_);
    if (error != 0) return fail(error);
  } else {
    // Durable first, then swapped in: the file is either the old one or the
    // new one whole, whatever fails and whenever the machine stops.
    error = fs_.syncFile(copy_.handle());
    std::uint16_t closed = copy_.close();
    if (error == 0) error = closed;
    if (error == 0) error = checkNameLeadsToFile();
    if (error == 0) error = moveCopyIntoPlace();
    if (error != 0) return fail(error);
    // The rename reaches the disk with the directory; the file is already
    // whole, so a failure here loses nothing and is not reported.
    fs_.syncDirectory(directory_);
  }
  original_ = FileSystem::kNoHandle;
  active_ = false;
}

std::uint16_t FileReplacement::checkNameLeadsToFile() {
  FileInfo named;
  if (std::uint16_t error = identityOfPath(fs_, target_, named)) return error;
  return sameFile(named, originalInfo_) ? std::uint16_t{kNoError} : std::uint16_t{kFileSwapped};
}

std::uint16_t FileReplacement::moveCopyIntoPlace() {
  std::string copy = copy_.path();
  std::string backup = copy;
  backup.replace(backup.rfind(kCopyMark), kCopyMark.size(), kBackupMark);
  bool stranded = false;
  std::uint16_t error = fs_.renameFile(copy, target_, backup, stranded);
  if (error == 0) copy_.release();  // it is the file now
  if (error == 0 || !stranded) return error;
  // The file may be gone, its bytes under the backup name, and the copy is
  // then the only one with the new record: it is never removed from here on,
  // not even by a signal. What kept it from moving (a scanner holding it)
  // often lets go soon.
  copy_.release();
  for (int attempt = 1; attempt <= kStrandedRetries && error != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    bool ignored = false;
    error = fs_.renameFile(copy, target_, backup, ignored);
  }
  if (error == 0) {
    fs_.removeFile(backup);  // the old bytes, if they were set aside; nothing needs them now
    return kNoError;
  }
  FileInfo info;
  bool aside = fs_.infoAt(FileSystem::kCurrentDirectory, backup.c_str(), info) == 0;
  std::string shownCopy = hostPathOnStandardError(copy);
  reportProblem("cannot move " + shownCopy + " into the place of " +
                hostPathOnStandardError(target_) + " (error " + std::to_string(error) +
                "): the edited file is kept as " + shownCopy + ", the original as " +
                hostPathOnStandardError(aside ? backup : target_));
  return error;
}

void FileReplacement::fail(std::uint16_t error) {
  rollBack();
  setIoError(error);
}

void FileReplacement::rollBack() {
  copy_.discard();
  original_ = FileSystem::kNoHandle;
  pending_.clear();
  active_ = false;
}

}  // namespace support
