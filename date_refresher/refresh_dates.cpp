#include "refresh_dates.h"

#include <algorithm>
#include <optional>

#include "clock.h"
#include "file_base_records.h"
#include "file_lookup.h"
#include "lookup_pool.h"
#include "process.h"
#include "record_file.h"
#include "run.h"

namespace stampwel {
namespace {

constexpr unsigned kMostLookupThreads = 8;
// Times an entry's date is stored again because its name changed under the
// store (the host moving entries); beyond that the host's hand is faster.
constexpr int kMostStores = 8;
// Entries between two looks at whether the listing was cut short.
constexpr std::uint32_t kCutCheckInterval = 1024;

// The packed local time of a file found; none when nothing was found or the
// moment has no local time.
std::optional<PackedDateTime> packedLocalTime(FileLookup::Found found, std::int64_t seconds) {
  std::tm local{};
  if (found == FileLookup::Found::nothing || !support::localTimeOf(seconds, local))
    return std::nullopt;
  return packDateTime(local);
}

using support::ioCheck;

// The writer's side of one listing: looks its entries up (or takes what a
// lookup thread found) and stores the dates that change.
class ListingWriter {
 public:
  ListingWriter(support::RecordFile& listing, std::string_view filesPath, FileLookup& lookup,
                FileLookup::Cursor& cursor, LookupPool* pool)
      : listing_(listing), filesPath_(filesPath), lookup_(lookup), cursor_(cursor), pool_(pool) {}

  // Entry `index`, just read into `entry`. Only the date bytes are written,
  // and only when they change, so whatever else the host changed in the
  // entry since it was read stays; a file not found leaves the entry alone.
  // The date stored is that of the file the entry names once stored: should
  // its name change under the store, the new name's date is stored.
  void refresh(std::uint32_t index, ListingEntry& entry) {
    std::int64_t seconds = 0;
    std::optional<FileLookup::Found> taken =
        pool_ ? pool_->take(index, entry.fileName().text(), seconds) : std::nullopt;
    for (int store = 0; store < kMostStores; ++store) {
      PackedDateTime held = entry.dateTime();
      FileLookup::Found found = taken ? *taken : lookUp(entry, held, seconds);
      taken.reset();
      // Local time comes from this thread only: the C library's
      // conversion takes a process-wide lock.
      std::optional<PackedDateTime> packed = packedLocalTime(found, seconds);
      if (found == FileLookup::Found::fileUnlessHidden && packed != held) {
        // A new date after all: whether the file is hidden now decides.
        found = lookUp(entry, std::nullopt, seconds);
        packed = packedLocalTime(found, seconds);
      }
      if (found != FileLookup::Found::file || !packed || *packed == held) return;
      ListingEntry stored = entry;
      stored.setDateTime(*packed);
      listing_.seek(index);
      ioCheck();
      listing_.writeRecordPart(ListingEntry::kDateTimeOffset, stored.dateTimeBytes());
      ioCheck();
      listing_.seek(index);
      listing_.readRecord(entry.bytes);
      ioCheck();
      if (entry.fileName().text() == stored.fileName().text()) return;
    }
  }

 private:
  // The writer's own lookup, at this point of the run: the listing itself
  // counts as any file, its time as the stores before have left it.
  FileLookup::Found lookUp(ListingEntry& entry, std::optional<PackedDateTime> entryDate,
                           std::int64_t& seconds) {
    support::WorkString path(filesPath_);
    path.append(entry.fileName().text());
    FileLookup::Found found = lookup_.lookupFileTime(path.view(), seconds, cursor_, entryDate);
    return found == FileLookup::Found::openListing ? FileLookup::Found::file : found;
  }

  support::RecordFile& listing_;
  std::string_view filesPath_;
  FileLookup& lookup_;
  FileLookup::Cursor& cursor_;
  LookupPool* pool_;
};

// Ends a listing: the records counted at open were the run's, so a partial
// one after them is reported as its read would be (a listing shorter than
// one entry is passed over); a file cut short meanwhile too; and what was
// stored reaches the disk.
void closeListing(support::RecordFile& listing) {
  if (listing.count() > 0 && !listing.atEnd()) support::setIoError(support::kReadPastEnd);
  ioCheck();
  listing.checkNotCut();
  ioCheck();
  listing.flush();
  ioCheck();
  listing.close();
  ioCheck();
}

}  // namespace

using support::writeBlankLine;
using support::writeLine;

unsigned defaultJobs() {
  unsigned processors = support::usableProcessorCount();
  return std::min(processors - 1, kMostLookupThreads) + 1;
}

void refreshDates(support::FileSystem& fs, unsigned jobs,
                  const LookupPool::ThreadStarter& startThread) {
  FileBaseRecord base;
  ListingEntry entry;
  support::RecordFile baseFile(fs);
  support::RecordFile listFile(fs);
  FileLookup lookup(fs);
  FileLookup::Cursor cursor;  // this thread's, when it looks up itself
  // Made after what its threads use, so it stops them before those go.
  std::optional<LookupPool> pool;
  if (jobs > 1) pool.emplace(lookup, jobs - 1, startThread);
  if (pool && pool->threadCount() == 0) pool.reset();  // none to be had: all on this thread

  writeLine(kBanner);
  ioCheck();
  writeLine(kCopyright);
  ioCheck();
  writeBlankLine();
  ioCheck();
  writeLine("Processing FBASES.DAT");
  ioCheck();
  writeBlankLine();
  ioCheck();

  baseFile.assign("FBASES.DAT");
  baseFile.openExisting(FileBaseRecord::kSize);
  ioCheck();
  if (baseFile.atEnd()) {  // an empty FBASES.DAT: no base to handle
    baseFile.close();
    ioCheck();
    support::terminate(0);
  }
  do {
    baseFile.readRecord(base.bytes);
    ioCheck();
    support::WorkString listingName(base.listingName().text());
    listingName.append(".DIR");
    listFile.assign(listingName.view());
    writeLine(base.name().text());
    ioCheck();
    listFile.openExisting(ListingEntry::kSize);
    ioCheck();
    lookup.startBase();
    // Stores through a shared view need no call per entry; a file system
    // without one gets positioned writes.
    listFile.mapWhole();
    lookup.setOpenListing(listFile.infoAtOpen());
    // The entries there are now are the run's: one the host adds meanwhile
    // is left for the next run.
    std::uint32_t count = listFile.count();
    if (pool && count > 0)
      pool->startListing(listFile, base.filesPath().text(), count, baseFile, baseFile.position());
    ListingWriter writer(listFile, base.filesPath().text(), lookup, cursor, pool ? &*pool : nullptr);
    for (std::uint32_t index = 0; index < count; ++index) {
      listFile.readRecord(entry.bytes);
      ioCheck();
      writer.refresh(index, entry);
      // A cut inside the view's last page shows no fault: look now and then.
      if (index % kCutCheckInterval == kCutCheckInterval - 1) {
        listFile.checkNotCut();
        ioCheck();
      }
      support::checkBreak();  // between entries, never inside a write
    }
    if (pool) pool->finishListing();
    lookup.releaseCursor(cursor);
    closeListing(listFile);
  } while (!baseFile.atEnd());
  baseFile.close();
  ioCheck();
  support::terminate(0);
}

}  // namespace stampwel
