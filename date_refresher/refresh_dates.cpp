#include "refresh_dates.h"

#include <algorithm>
#include <optional>

#include "clock.h"
#include "file_base_records.h"
#include "file_failure.h"
#include "file_lookup.h"
#include "lookup_pool.h"
#include "process.h"
#include "record_file.h"
#include "run.h"
#include "run_report.h"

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
                FileLookup::Cursor& cursor, LookupPool* pool, RunReport& report)
      : listing_(listing),
        filesPath_(filesPath),
        lookup_(lookup),
        cursor_(cursor),
        pool_(pool),
        report_(report) {}

  // Entry `index`, just read into `entry`. Only the date bytes are written,
  // and only when they change, so whatever else the host changed in the
  // entry since it was read stays; a file not found leaves the entry alone.
  // The date stored is that of the file the entry names once stored: should
  // its name change under the store, the new name's date is stored. The
  // report hears of the name the entry holds in the end; a dry run stores
  // nothing.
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
      bool changes = found == FileLookup::Found::file && packed && *packed != held;
      if (!changes || report_.dryRun()) {
        report_.entry(entry.fileName().text(), held,
                      found == FileLookup::Found::nothing
                          ? std::nullopt
                          : std::optional(changes ? *packed : held));
        return;
      }
      ListingEntry stored = entry;
      stored.setDateTime(*packed);
      listing_.seek(index);
      support::checkFile(listing_, "seek in listing");
      listing_.writeRecordPart(ListingEntry::kDateTimeOffset, stored.dateTimeBytes());
      support::checkFile(listing_, "write listing");
      listing_.seek(index);
      listing_.readRecord(entry.bytes);
      support::checkFile(listing_, "read listing");
      if (entry.fileName().text() == stored.fileName().text()) {
        report_.entry(entry.fileName().text(), held, *packed);
        return;
      }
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
  RunReport& report_;
};

// Ends a listing: the records counted at open were the run's, so a partial
// one after them is reported as its read would be (a listing shorter than
// one entry is passed over); a file cut short meanwhile too; and what was
// stored reaches the disk.
void closeListing(support::RecordFile& listing) {
  if (listing.count() > 0 && !listing.atEnd()) support::setIoError(support::kReadPastEnd);
  support::checkFile(listing, "read listing");
  listing.checkNotCut();
  support::checkFile(listing, "read listing");
  listing.flush();
  support::checkFile(listing, "flush listing");
  listing.close();
  support::checkFile(listing, "close listing");
}

}  // namespace

using support::writeBlankLine;
using support::writeLine;

unsigned defaultJobs() {
  unsigned processors = support::usableProcessorCount();
  return std::min(processors - 1, kMostLookupThreads) + 1;
}

void refreshDates(support::FileSystem& fs, unsigned jobs, const ReportOptions& options,
                  const LookupPool::ThreadStarter& startThread) {
  FileBaseRecord base;
  ListingEntry entry;
  support::RecordFile baseFile(fs);
  support::RecordFile listFile(fs);
  RunReport report(fs, options);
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
  // A dry run only reads, so a host it may not change can be checked.
  if (report.dryRun())
    baseFile.openForReading(FileBaseRecord::kSize);
  else
    baseFile.openExisting(FileBaseRecord::kSize);
  support::checkFile(baseFile, "open");
  if (baseFile.atEnd()) {  // an empty FBASES.DAT: no base to handle
    baseFile.close();
    support::checkFile(baseFile, "close");
    report.endRun();
    support::terminate(0);
  }
  do {
    baseFile.readRecord(base.bytes);
    support::checkFile(baseFile, "read");
    support::WorkString listingName(base.listingName().text());
    listingName.append(".DIR");
    listFile.assign(listingName.view());
    writeLine(base.name().text());
    ioCheck();
    report.startBase(base.name().text(), base.filesPath().text());
    if (report.dryRun())
      listFile.openForReading(ListingEntry::kSize);
    else
      listFile.openExisting(ListingEntry::kSize);
    support::checkFile(listFile, "open listing");
    lookup.startBase();
    // Stores through a shared view need no call per entry; a file system
    // without one gets positioned writes.
    if (!report.dryRun()) listFile.mapWhole();
    lookup.setOpenListing(listFile.infoAtOpen());
    // The entries there are now are the run's: one the host adds meanwhile
    // is left for the next run.
    std::uint32_t count = listFile.count();
    if (pool && count > 0)
      pool->startListing(listFile, base.filesPath().text(), count, baseFile, baseFile.position());
    ListingWriter writer(listFile, base.filesPath().text(), lookup, cursor, pool ? &*pool : nullptr,
                         report);
    for (std::uint32_t index = 0; index < count; ++index) {
      listFile.readRecord(entry.bytes);
      support::checkFile(listFile, "read listing");
      writer.refresh(index, entry);
      // A cut inside the view's last page shows no fault: look now and then.
      if (index % kCutCheckInterval == kCutCheckInterval - 1) {
        listFile.checkNotCut();
        support::checkFile(listFile, "read listing");
      }
      support::checkBreak();  // between entries, never inside a write
    }
    if (pool) pool->finishListing();
    lookup.releaseCursor(cursor);
    closeListing(listFile);
    report.endBase();
  } while (!baseFile.atEnd());
  baseFile.close();
  support::checkFile(baseFile, "close");
  report.endRun();
  support::terminate(0);
}

}  // namespace stampwel
