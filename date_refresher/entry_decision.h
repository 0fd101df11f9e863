// stampwel's rule for one entry: from the entry as read and what a lookup
// found for it, what to do. Nothing here touches a file; the writer applies
// the decision, a dry run applies it by storing nothing, and the report
// hears of it.
#pragma once

#include <optional>
#include <string_view>

#include "file_base_records.h"
#include "file_lookup.h"
#include "packed_date_time.h"

namespace stampwel {

// What one lookup found, with what it was asked under.
struct LookupOutcome {
  FileLookup::Found found = FileLookup::Found::nothing;
  // The file's time as a local packed date; none when nothing was found or
  // the moment has no local time (the entry then keeps its date).
  std::optional<PackedDateTime> packed;
  std::string_view name;  // the entry's name the lookup was made for
  // The date the lookup was told the entry holds, letting it leave a file's
  // DOS attributes unread (fileUnlessHidden); none when it read them.
  std::optional<PackedDateTime> assumedDate;
};

struct EntryDecision {
  enum class Action {
    store,        // store `date`: the entry's file has another date
    keepCurrent,  // the entry holds its file's date already
    keepMissing,  // no file the rules match: the entry keeps its date
    lookUpAgain,  // the lookup does not answer for the entry as it is now
  };
  Action action = Action::keepMissing;
  PackedDateTime date = 0;  // store: the date
  // lookUpAgain: whether the next lookup must read the DOS attributes (no
  // date assumed); otherwise it is made as the first was.
  bool readAttributes = false;

  friend bool operator==(const EntryDecision&, const EntryDecision&) = default;
};

// The rule. `held` and `name` are the entry as read now. A lookup made for
// another name, or one that left the attributes unread where they decide,
// is looked up again; a file found whose date differs is stored; otherwise
// the entry keeps its date, found current or not found. A hidden or system
// file is not found whatever its date, so a shortcut taken may end in
// "current" only where the caller asked for it, by assuming a date.
EntryDecision decideEntry(std::string_view name, PackedDateTime held, const LookupOutcome& outcome);

// The read-back after a store of `stored` into the entry read as `before`:
// the store landed on that entry when every byte but the date is as it was
// and the date is the one stored. Otherwise the host rewrote the entry
// meanwhile, and the entry as read back is decided anew. A name whose
// length runs into the date bytes is the name as read before the store: the
// store changes its last characters, not which entry it is.
bool storeLanded(const ListingEntry& before, const ListingEntry& readBack, PackedDateTime stored);

}  // namespace stampwel
