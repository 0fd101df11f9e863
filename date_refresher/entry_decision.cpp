#include "entry_decision.h"

namespace stampwel {

EntryDecision decideEntry(std::string_view name, PackedDateTime held, const LookupOutcome& outcome) {
  using Action = EntryDecision::Action;
  using Found = FileLookup::Found;
  // A result belongs only to the name it was made for (the host may have
  // moved entries since).
  if (outcome.name != name) return {Action::lookUpAgain};
  if (outcome.found == Found::nothing) return {Action::keepMissing};
  if (outcome.found == Found::fileUnlessHidden) {
    // The attributes were left unread on the word that the entry holds
    // this date: they decide as soon as it is another, or the file's is.
    if (outcome.assumedDate != held || outcome.packed != held) return {Action::lookUpAgain, 0, true};
    return {Action::keepCurrent};
  }
  // A moment without a local time gives no date to store: the entry stays.
  if (!outcome.packed || *outcome.packed == held) return {Action::keepCurrent};
  return {Action::store, *outcome.packed};
}

bool storeLanded(const ListingEntry& before, const ListingEntry& readBack, PackedDateTime stored) {
  ListingEntry expected = before;
  expected.setDateTime(stored);
  return readBack.bytes == expected.bytes;
}

}  // namespace stampwel
