#include "entry_writer.h"

#include <atomic>

#include "system/clock.h"
#include "files/file_failure.h"
#include "text/short_string.h"

namespace stampwel {
namespace {

// Times an entry's date is stored again because the entry changed under the
// store (the host moving entries); the writer gives up after that many.
constexpr int kMaxStores = 8;
// Decisions for one entry at most: each store may be followed by a lookup
// for the new name and one that reads the attributes.
constexpr int kMaxDecisions = 3 * kMaxStores + 2;

}  // namespace

std::optional<PackedDateTime> packedLocalTime(FileLookup::Found found, std::int64_t seconds) {
  std::tm local{};
  if (found == FileLookup::Found::nothing || !support::localTimeOf(seconds, local))
    return std::nullopt;
  return packDateTime(local);
}

EntryWriter::EntryWriter(support::RecordFile& listing, std::string_view filesPath,
                         FileLookup& lookup, FileLookup::Cursor& cursor, RunReport& report,
                         bool stores, bool assumeDates)
    : listing_(listing),
      filesPath_(filesPath),
      lookup_(lookup),
      cursor_(cursor),
      report_(report),
      stores_(stores),
      assumeDates_(assumeDates) {}

LookupOutcome EntryWriter::lookUp(ListingEntry& entry, bool readAttributes) {
  support::WorkString path(filesPath_);
  path.append(entry.fileName().text());
  LookupOutcome outcome;
  outcome.name = entry.fileName().text();
  if (assumeDates_ && !readAttributes) outcome.assumedDate = entry.dateTime();
  std::int64_t seconds = 0;
  outcome.found = lookup_.lookupFileTime(path.view(), seconds, cursor_, outcome.assumedDate);
  if (outcome.found == FileLookup::Found::openListing) outcome.found = FileLookup::Found::file;
  outcome.packed = packedLocalTime(outcome.found, seconds);
  return outcome;
}

PackedDateTime EntryWriter::refresh(std::uint32_t index, ListingEntry& entry,
                                    std::optional<LookupOutcome> found) {
  using Action = EntryDecision::Action;
  bool readAttributes = false;
  int stores = 0;
  // The first date held and the last one stored, for an entry given up on.
  const PackedDateTime first = entry.dateTime();
  std::optional<PackedDateTime> lastStored;
  for (int decisions = 0; decisions < kMaxDecisions; ++decisions) {
    LookupOutcome outcome = found ? *found : lookUp(entry, readAttributes);
    found.reset();
    PackedDateTime held = entry.dateTime();
    EntryDecision decision = decideEntry(entry.fileName().text(), held, outcome);
    switch (decision.action) {
      case Action::lookUpAgain:
        readAttributes = decision.readAttributes;
        continue;
      case Action::keepCurrent:
        report_.entry(entry.fileName().text(), held, held);
        return held;
      case Action::keepMissing:
        report_.entry(entry.fileName().text(), held, std::nullopt);
        return held;
      case Action::store:
        break;
    }
    if (!stores_) {
      report_.entry(entry.fileName().text(), held, decision.date);
      return decision.date;
    }
    if (stores++ == kMaxStores) break;
    ListingEntry before = entry;
    store(index, entry, decision.date);
    lastStored = decision.date;
    if (storeLanded(before, entry, decision.date)) {
      report_.entry(before.fileName().text(), held, decision.date);
      return decision.date;
    }
    // The host rewrote the entry meanwhile: the entry as it is now decides.
    readAttributes = false;
  }
  // Given up after kMaxStores stores, the entry changing under each: it
  // is counted once all the same, as the date last stored.
  report_.entry(entry.fileName().text(), first, lastStored.value_or(first));
  return entry.dateTime();
}

void EntryWriter::store(std::uint32_t index, ListingEntry& entry, PackedDateTime date) {
  ListingEntry stored = entry;
  stored.setDateTime(date);
  listing_.seek(index);
  support::checkFile(listing_, "seek in listing");
  listing_.writeRecordPart(ListingEntry::kDateTimeOffset, stored.dateTimeBytes());
  support::checkFile(listing_, "write listing");
  // The read-back tells whether the host rewrote the entry meanwhile, and
  // it can only if it sees the file as it is after the store: a processor
  // may let a load complete before an earlier store to another address is
  // visible to others (x86 too), and the read would then miss a write of the
  // host's landing between the two, over whose entry the store then lands
  // with another file's date. A full fence keeps the load after the store.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  listing_.seek(index);
  listing_.readRecord(entry.bytes);
  support::checkFile(listing_, "read listing");
}

}  // namespace stampwel
