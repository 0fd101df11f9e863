#include "refresh_dates.h"

#include <algorithm>
#include <optional>

#include "entry_writer.h"
#include "file_base_records.h"
#include "files/file_failure.h"
#include "file_lookup.h"
#include "listing_flushes.h"
#include "listing_pass.h"
#include "lookup_pool.h"
#include "open_listing.h"
#include "system/process.h"
#include "files/record_file.h"
#include "run/run.h"
#include "run_report.h"

namespace stampwel {
namespace {

// Nine at most, whatever the processors: all of a run's lookups are in one
// directory at a time, and where its files' inodes come from disk, every
// lookup takes the directory's own lock in the kernel. Measured on 15
// processors, 100 x 10,000 entries read from disk: 1.53 s on 9 threads, 1.84
// on 12, 2.80 on 15 (12 s of processor time on 9, 36 s on 15, nearly all of
// the difference spent spinning on that lock).
// Names in another case lose beyond about 12 too, where the lookups take the
// processors the next directory's listing needs. Warm names that match the
// disk's gain up to every processor: --jobs gives them more.
constexpr unsigned kMaxJobs = 9;

}  // namespace

using support::ioCheck;
using support::writeLine;

// One thread for each processor this process may use (the writer, which
// looks up too when its next entry is not ready, and a lookup thread for
// each other one), up to kMaxJobs.
unsigned defaultJobs() { return std::clamp(support::usableProcessorCount(), 1u, kMaxJobs); }

void refreshDates(support::FileSystem& fs, unsigned jobs, const ReportOptions& options,
                  const LookupPool::ThreadStarter& startThread) {
  FileBaseRecord base;
  support::RecordFile baseFile(fs);
  support::RecordFile listFile(fs);
  RunReport report(fs, options);
  ListingFlushes flushes(fs);
  FileLookup lookup(fs);
  FileLookup::Cursor cursor;  // this thread's, when it looks up itself
  // Made after what its threads use, so it stops them before those go.
  std::optional<LookupPool> pool;
  if (jobs > 1) pool.emplace(lookup, jobs - 1, startThread);
  if (pool && pool->threadCount() == 0) pool.reset();  // none to be had: all on this thread
  // A hidden file is not found whatever its date; only where nothing tells
  // that from a current entry may its attributes go unread.
  const bool assumeDates = !report.tellsMissing();

  writeRunOpening();

  baseFile.assign("FBASES.DAT");
  // A dry run only reads, so a host it may not change can be checked.
  if (options.dryRun)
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
    writeLine(base.name().text());
    ioCheck();
    report.startBase(base.name().text(), base.filesPath().text());
    OpenListing listing(listFile, flushes, !options.dryRun);
    listing.open(listingName.view());
    lookup.startBase(baseFile.position() - 1);
    for (;;) {
      lookup.setOpenListing(listing.identity());
      EntryWriter writer(listFile, base.filesPath().text(), lookup, cursor, report,
                         !options.dryRun, assumeDates);
      ListingPass pass{listing,  writer,    pool ? &*pool : nullptr, base.filesPath().text(),
                       &baseFile, baseFile.position(), assumeDates};
      // A break ends the run between entries, never inside a write.
      passOverEntries(
          pass, listing.count(), nullptr,
          [] {
            support::checkBreak();
            return false;
          },
          [](std::uint32_t, const ListingEntry&, PackedDateTime, PackedDateTime) {});
      lookup.releaseCursor(cursor);
      if (!listing.close()) break;
      report.listingReplaced(listingName.view());
    }
    report.endBase();
  } while (!baseFile.atEnd());
  flushes.flushAll();
  baseFile.close();
  support::checkFile(baseFile, "close");
  report.endRun();
  support::terminate(0);
}

}  // namespace stampwel
