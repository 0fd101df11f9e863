#include "refresh_dates.h"

#include "file_base_records.h"
#include "file_lookup.h"
#include "record_file.h"
#include "run.h"

namespace stampwel {

using support::ioCheck;
using support::writeBlankLine;
using support::writeLine;

void refreshDates(support::FileSystem& fs) {
  FileBaseRecord base;
  ListingEntry entry;
  support::RecordFile baseFile(fs);
  support::RecordFile listFile(fs);
  FileLookup lookup(fs);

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
    if (listFile.count() > 0) {
      do {
        listFile.readRecord(entry.bytes);
        ioCheck();
        support::WorkString path(base.filesPath().text());
        path.append(entry.fileName().text());
        // Only the date bytes are written, so whatever else the host changed
        // in the entry since it was read stays; a file not found leaves the
        // entry alone.
        if (PackedDateTime packed; lookup.lookupFileTime(path.view(), packed)) {
          entry.setDateTime(packed);
          listFile.seek(listFile.position() - 1);
          ioCheck();
          listFile.writeRecordPart(ListingEntry::kDateTimeOffset, entry.dateTimeBytes());
          ioCheck();
        }
        support::checkBreak();  // between entries, never inside a write
      } while (!listFile.atEnd());
    }
    listFile.close();
    ioCheck();
  } while (!baseFile.atEnd());
  baseFile.close();
  ioCheck();
  support::terminate(0);
}

}  // namespace stampwel
