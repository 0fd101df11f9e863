// Applies the rule for one entry (entry_decision.h) to a listing: looks the
// entry up where no lookup answers for it, stores the date decided, reads
// the entry back and decides again for the name it then holds. The full
// pass calls it for every entry in turn; it serves one entry as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "entry_decision.h"
#include "file_base_records.h"
#include "file_lookup.h"
#include "files/record_file.h"
#include "run_report.h"

namespace stampwel {

class EntryWriter {
 public:
  // Lookups join `filesPath` and the entry's name. With `stores` false (a
  // dry run) nothing is written and the report hears what would be. With
  // `assumeDates` a lookup may leave the DOS attributes of a file whose
  // date the entry holds unread, when nothing tells a hidden file's entry
  // from a current one.
  EntryWriter(support::RecordFile& listing, std::string_view filesPath, FileLookup& lookup,
              FileLookup::Cursor& cursor, RunReport& report, bool stores, bool assumeDates);

  // Entry `index` of the listing, as just read into `entry`; `found` is what
  // another thread's lookup found for it, if any. Only the date bytes are
  // written, and only when they change, so whatever else the host changed
  // in the entry since it was read stays. Returns the date the entry holds
  // now (in a dry run: would hold).
  PackedDateTime refresh(std::uint32_t index, ListingEntry& entry,
                         std::optional<LookupOutcome> found);

  // The writer's own lookup of the entry's name, at this point of the run:
  // the listing itself counts as any file, its time as the stores before
  // have left it.
  LookupOutcome lookUp(ListingEntry& entry, bool readAttributes);

 private:
  // Stores `date` in entry `index` and reads the entry back into `entry`.
  void store(std::uint32_t index, ListingEntry& entry, PackedDateTime date);

  support::RecordFile& listing_;
  std::string_view filesPath_;
  FileLookup& lookup_;
  FileLookup::Cursor& cursor_;
  RunReport& report_;
  bool stores_;
  bool assumeDates_;
};

// The packed local time of a file found; none when nothing was found or the
// moment has no local time. On the writing thread only: the C library's
// conversion takes a process-wide lock.
std::optional<PackedDateTime> packedLocalTime(FileLookup::Found found, std::int64_t seconds);

}  // namespace stampwel
