#include "open_listing.h"

#include "file_failure.h"

namespace stampwel {
namespace {

// Entries between two looks at whether the listing was cut short.
constexpr std::uint32_t kCutCheckInterval = 1024;

}  // namespace

void OpenListing::open(std::string_view name) {
  file_.assign(name);
  if (writes_)
    file_.openExisting(ListingEntry::kSize);
  else
    file_.openForReading(ListingEntry::kSize);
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

void OpenListing::close() {
  if (count_ > 0 && !file_.atEnd()) support::setIoError(support::kReadPastEnd);
  support::checkFile(file_, "read listing");
  file_.checkNotCut();
  support::checkFile(file_, "read listing");
  file_.flush();
  support::checkFile(file_, "flush listing");
  file_.close();
  support::checkFile(file_, "close listing");
}

}  // namespace stampwel
