// One pass over the entries of one open listing by the rule for one entry,
// the same for a run and for the watch: every entry in listing order, or
// only those at given indices (the entries a few changed names could
// name). Each entry is read, looked up (ahead on the lookup threads, where
// there are threads and every entry is passed over), refreshed by the entry
// writer, and told to the caller when its date changed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "entry_writer.h"
#include "file_base_records.h"
#include "lookup_pool.h"
#include "files/file_failure.h"
#include "open_listing.h"

namespace stampwel {

struct ListingPass {
  OpenListing& listing;
  EntryWriter& writer;
  // Threads that look entries up ahead, or null: the writer looks each up.
  LookupPool* pool = nullptr;
  std::string_view filesPath;
  // The base after this one, readied by the pool meanwhile (bases may be
  // a file that is never open: nothing is readied then).
  const support::RecordFile* bases = nullptr;
  std::uint32_t nextBase = 0;
  bool assumeDates = false;
};

// Passes over the listing's first `count` entries, or those of `indices`
// (ascending) when given. `stop()` is asked between entries; true ends the
// pass there. `changed(index, entry, held, now)` hears of an entry whose
// date changed (stored, or in a dry run would be), with the date it held
// and the one it has now. Returns false when `stop` ended it. A failure ends
// it as the entry writer's checks end it; the lookup threads are let go of
// the listing however it ends. A template: it stands in the run's loop over
// every entry.
template <typename Stop, typename Changed>
bool passOverEntries(const ListingPass& pass, std::uint32_t count,
                     const std::vector<std::uint32_t>* indices, Stop stop, Changed changed) {
  support::RecordFile& file = pass.listing.file();
  // Let go of the listing however the pass ends, before it is closed.
  struct LookedUpAhead {
    LookupPool* pool;
    ~LookedUpAhead() {
      if (pool) pool->finishListingEarly();
    }
  } ahead{indices == nullptr && count > 0 ? pass.pool : nullptr};
  if (ahead.pool)
    ahead.pool->startListing(file, pass.filesPath, count, *pass.bases, pass.nextBase,
                             pass.assumeDates);
  ListingEntry entry;
  std::string takenName;  // what a lookup thread looked up
  std::size_t steps = indices ? indices->size() : count;
  for (std::size_t step = 0; step < steps; ++step) {
    if (stop()) return false;
    std::uint32_t index = indices ? (*indices)[step] : static_cast<std::uint32_t>(step);
    if (indices) {
      file.seek(index);
      support::checkFile(file, "seek in listing");
    }
    pass.listing.read(index, entry);
    PackedDateTime held = entry.dateTime();
    PackedDateTime now = pass.writer.refresh(
        index, entry, ahead.pool ? ahead.pool->take(index, takenName) : std::nullopt);
    if (now != held) changed(index, entry, held, now);
  }
  return !stop();
}

}  // namespace stampwel
