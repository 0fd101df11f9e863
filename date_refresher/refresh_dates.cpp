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

// The packed local time of a file found; none when nothing was found or the
// moment has no local time.
std::optional<PackedDateTime> packedLocalTime(FileLookup::Found found, std::int64_t seconds) {
  std::tm local{};
  if (found == FileLookup::Found::nothing || !support::localTimeOf(seconds, local))
    return std::nullopt;
  return packDateTime(local);
}

}  // namespace

using support::ioCheck;
using support::writeBlankLine;
using support::writeLine;

unsigned defaultJobs() {
  unsigned processors = support::usableProcessorCount();
  return std::min(processors - 1, kMostLookupThreads) + 1;
}

void refreshDates(support::FileSystem& fs, unsigned jobs, const ReportOptions& options) {
  FileBaseRecord base;
  ListingEntry entry;
  support::RecordFile baseFile(fs);
  support::RecordFile listFile(fs);
  RunReport report(fs, options);
  FileLookup lookup(fs);
  FileLookup::Cursor cursor;  // this thread's, when it looks up itself
  // Made after what its threads use, so it stops them before those go.
  std::optional<LookupPool> pool;
  if (jobs > 1) pool.emplace(lookup, jobs - 1);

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
    std::uint32_t count = listFile.count();
    if (pool && count > 0)
      pool->startListing(listFile, base.filesPath().text(), count, baseFile, baseFile.position());
    if (count > 0) {
      std::uint32_t index = 0;
      do {
        listFile.readRecord(entry.bytes);
        support::checkFile(listFile, "read listing");
        PackedDateTime held = entry.dateTime();
        std::int64_t seconds = 0;
        auto lookUp = [&](std::optional<PackedDateTime> entryDate) {
          support::WorkString path(base.filesPath().text());
          path.append(entry.fileName().text());
          return lookup.lookupFileTime(path.view(), seconds, cursor, entryDate);
        };
        FileLookup::Found found = pool ? pool->take(index, seconds) : lookUp(held);
        ++index;
        // Local time comes from this thread only: the C library's
        // conversion takes a process-wide lock.
        std::optional<PackedDateTime> packed = packedLocalTime(found, seconds);
        if (found == FileLookup::Found::fileUnlessHidden && packed != held) {
          // A new date after all: whether the file is hidden now decides.
          found = lookUp(std::nullopt);
          packed = packedLocalTime(found, seconds);
        }
        // Only the date bytes are written, and only when they change, so
        // whatever else the host changed in the entry since it was read
        // stays; a file not found leaves the entry alone.
        bool changes = found == FileLookup::Found::file && packed && *packed != held;
        if (changes && !report.dryRun()) {
          entry.setDateTime(*packed);
          listFile.seek(listFile.position() - 1);
          support::checkFile(listFile, "seek in listing");
          listFile.writeRecordPart(ListingEntry::kDateTimeOffset, entry.dateTimeBytes());
          support::checkFile(listFile, "write listing");
        }
        report.entry(entry.fileName().text(), held,
                     found == FileLookup::Found::nothing ? std::nullopt
                                                         : std::optional(changes ? *packed : held));
        support::checkBreak();  // between entries, never inside a write
      } while (!listFile.atEnd());
    }
    if (pool) pool->finishListing();
    lookup.releaseCursor(cursor);
    listFile.close();
    support::checkFile(listFile, "close listing");
    report.endBase();
  } while (!baseFile.atEnd());
  baseFile.close();
  support::checkFile(baseFile, "close");
  report.endRun();
  support::terminate(0);
}

}  // namespace stampwel
