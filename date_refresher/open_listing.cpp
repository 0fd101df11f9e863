#include "open_listing.h"

#include "files/file_failure.h"

namespace stampwel {
namespace {

// Entries between two looks at whether the listing was cut short.
constexpr std::uint32_t kCutCheckInterval = 1024;

}  // namespace

void OpenListing::open(std::string_view name) {
  name_ = name;
  replacements_ = 0;
  openUnderName();
}

void OpenListing::adopt(std::string_view name) {
  name_ = name;
  replacements_ = 0;
  count_ = file_.count();
  file_.seek(0);
}

void OpenListing::openUnderName() {
  file_.assign(name_);
  if (writes_)
    file_.openExisting(ListingEntry::kSize);
  else
    file_.openForReading(ListingEntry::kSize);
  if (support::pendingIoError() == support::kTooManyOpenFiles && flushes_.holdsAny()) {
    support::ioResult();
    flushes_.flushAll();
    openUnderName();
    return;
  }
  support::checkFile(file_, "open listing");
  // Stores through a shared view need no call per entry; a file system
  // without one gets positioned writes.
  if (writes_) file_.mapWhole();
  count_ = file_.count();
}

void OpenListing::read(std::uint32_t index, ListingEntry& entry) {
  // A cut inside the view's last page shows no fault: look now and then.
  if (index % kCutCheckInterval == 0 && index > 0) {
    file_.checkNotCut();
    support::checkFile(file_, "read listing");
  }
  file_.readRecord(entry.bytes);
  support::checkFile(file_, "read listing");
}

// By volume and file number. A name that leads nowhere now has no other
// file to refresh; a system that numbers no files cannot tell.
bool OpenListing::replaced() {
  const support::FileInfo& opened = file_.infoAtOpen();
  support::FileSystem& fs = file_.fileSystem();
  const char* path = file_.hostPath().c_str();
  support::FileInfo now;
  std::uint16_t error = fs.basicInfoAt(support::FileSystem::kCurrentDirectory, path, now);
  if (error == 0 && now.fileId == 0)
    error = fs.identityAt(support::FileSystem::kCurrentDirectory, path, now);
  if (error == support::kFileNotFound || error == support::kPathNotFound) return false;
  support::setIoError(error);
  support::checkFile(file_, "look up listing");
  if (opened.fileId == 0) return false;
  bool other = now.fileId != opened.fileId || now.volume != opened.volume;
  named_ = now;
  namedHere_ = !other;
  return other;
}

bool OpenListing::endEntries() {
  namedHere_ = false;
  if (count_ > 0 && !file_.atEnd()) support::setIoError(support::kReadPastEnd);
  support::checkFile(file_, "read listing");
  // A dry run stored nothing, so the file under the name is as good as any.
  bool again = writes_ && replaced();
  // Cut short meanwhile: the name's size tells where it leads to this file.
  if (namedHere_) {
    if (named_.size < file_.infoAtOpen().size) support::setIoError(support::kReadPastEnd);
  } else {
    file_.checkNotCut();
  }
  support::checkFile(file_, "read listing");
  return again;
}

void OpenListing::closeInto(bool keep) {
  if (keep && namedHere_) {
    file_.flush();
    support::checkFile(file_, "flush listing");
    return;
  }
  flushes_.close(file_);
}

void OpenListing::openReplacement() {
  if (replacements_ == kMaxReplacements) {
    // Given up after that many: what the name leads to may never hold the
    // run's dates. A status of its own, not a held lock's.
    support::setIoError(support::kLockViolation);
    support::checkFile(file_, "finish listing");
  }
  ++replacements_;
  openUnderName();
}

bool OpenListing::close() {
  bool again = endEntries();
  closeInto(false);
  if (again) openReplacement();
  return again;
}

}  // namespace stampwel
