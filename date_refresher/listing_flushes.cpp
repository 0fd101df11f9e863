/*
 * Gathers the handles of closed listings and syncs and closes them in batches. close() takes a
 * handle over and calls flushAll() when the batch is full; the rest needs a last flushAll(), since
 * the destructor closes without syncing. held_ owns its handles, so one that is closed must leave
 * it.
 */
#include "listing_flushes.h"

#include <algorithm>

#include "files/file_failure.h"
#include "run/run.h"
#include "system/process.h"

namespace stampwel {

std::size_t ListingFlushes::batchSizeFor(unsigned openFileLimit) {
  constexpr std::size_t kMaxHeld = 64;
  // A limit of 256 gives 16 and 1024 gives 64; below 16 the division yields 0, which is raised to
  // 1.
  return std::clamp<std::size_t>(openFileLimit / 16, 1, kMaxHeld);
}

ListingFlushes::ListingFlushes(support::FileSystem& fs)
    : fs_(fs), batchSize_(batchSizeFor(support::openFileLimit())) {}

ListingFlushes::ListingFlushes(support::FileSystem& fs, std::size_t batchSize)
    : fs_(fs), batchSize_(batchSize) {}

ListingFlushes::~ListingFlushes() {
  for (const Held& held : held_) fs_.closeFile(held.handle);
}

void ListingFlushes::close(support::RecordFile& listing) {
  support::FileSystem::Handle handle = listing.closeForLaterFlush();
  support::checkFile(listing, "flush listing");
  if (handle == support::FileSystem::kNoHandle) return;
  held_.push_back({handle, listing.name(), listing.hostPath()});
  if (held_.size() >= batchSize_) flushAll();
}

void ListingFlushes::flushWhatItCan() {
  for (const Held& held : held_) {
    fs_.syncFile(held.handle);
    fs_.closeFile(held.handle);
  }
  held_.clear();
}

void ListingFlushes::flushAll() {
  // In the order closed; each one done leaves the list at once, so that a
  // failure leaves only the rest for the destructor to close.
  std::size_t done = 0;
  for (; done < held_.size(); ++done) {
    Held& held = held_[done];
    std::uint16_t error = fs_.syncFile(held.handle);
    const char* doing = "flush listing";
    if (error == 0) {
      error = fs_.closeFile(held.handle);
      doing = "close listing";
    } else {
      // This close's own result is dropped, so the sync's error is the one reported.
      fs_.closeFile(held.handle);
    }
    if (error != 0) {
      // Moved out first because the erase destroys its element; the erase includes it, so the
      // destructor cannot close its handle again.
      Held failed = std::move(held);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(done) + 1);
      support::runErrorNamed(
          error, support::fileFailureLine(fs_, doing, failed.name, failed.hostPath, error));
    }
  }
  held_.clear();
}

}  // namespace stampwel
