/*
 * Compares the date each listing entry stores with the date of the file its name leads to, and
 * prints the result without changing either. listDates walks the bases and opens each one's
 * listing; listEntry looks up, counts and prints one entry, leaving failed lookups to
 * describeMissing. Each output line is gathered in a Lines object and leaves it through write(). A
 * base's heading is built before its entries, and baseShown tracks whether it has been printed
 * yet.
 */
#include "list_dates.h"

#include <optional>
#include <string>

#include "entry_writer.h"
#include "file_base_records.h"
#include "file_lookup.h"
#include "files/dos_path.h"
#include "files/file_failure.h"
#include "files/record_file.h"
#include "run/run.h"
#include "run_report.h"
#include "system/dos_errors.h"
#include "text/display.h"
#include "text/short_string.h"

namespace stampwel {
namespace {

using Why = FileLookup::Detail::Why;

// The directory the base's plain names are looked up in, as stored.
std::string directoryOfNames(std::string_view filesPath) {
  // The stored path is a prefix that names are appended to, not always a bare directory. Adding a
  // letter gives the split a file name to take off: C:\DL\AB becomes C:\DL\ABX, whose directory
  // part is that of C:\DL.
  support::WorkString path(filesPath);
  path.append("X");
  return std::string(support::splitLastSegment(path.view()).directory);
}

class Lines {
 public:
  Lines() : utf8_(support::boundConsole().showsUtf8()) {}
  Lines& text(std::string_view hostText) {
    support::appendForDisplay(line_, hostText, utf8_, false);
    return *this;
  }
  Lines& path(std::string_view hostPath) {
    line_ += support::shownHostPath(hostPath, utf8_);
    return *this;
  }
  // Where a stored directory path leads, as redrivo --show shows it.
  Lines& lead(std::string_view dosPath, support::FileSystem& fs) {
    support::PathLead lead = support::wherePathLeads(fs, dosPath);
    // A reference, so the separator added below lands in `lead` itself before shownPathLead
    // formats it.
    std::string& last = lead.missing.empty() ? lead.found : lead.missing;
    if (last.back() != '/' && last.back() != '\\') last += '/';
    line_ += support::shownPathLead(lead, utf8_);
    return *this;
  }
  // Spaces up to `column`, at least one.
  Lines& to(std::size_t column) {
    // For column 16, a line of 12 gets 4 spaces and one of 20 gets 1. Comparing first keeps the
    // unsigned subtraction from wrapping.
    line_.append(line_.size() < column ? column - line_.size() : 1, ' ');
    return *this;
  }
  void write() {
    support::writeShownLine(std::move(line_));
    support::ioCheck();
    // A moved-from string has no specified content, so it is emptied before the object is used
    // again.
    line_.clear();
  }

 private:
  bool utf8_;
  std::string line_;
};

// Each entry looked up lands in exactly one of differ, same and missing, so these three add up to
// entries.
struct Counts {
  std::uint64_t entries = 0, bases = 0, differ = 0, same = 0, missing = 0;
};

// What an entry's lookup found, after its name and stored date.
void describeMissing(Lines& line, const FileLookup::Detail& detail, std::string_view filesPath,
                     std::string_view name, support::FileSystem& fs) {
  line.text("not found: ");
  switch (detail.why) {
    // An empty name arrives under the same reason as a dot name; only the text tells them apart.
    case Why::dotName:
      line.text(name.empty() ? "the entry names no file" : "a name starting with . is no entry's file");
      return;
    case Why::noDirectory: {
      // Joined as listEntry joins it, since the entry's name may bring directories of its own.
      // Only the first 79 characters are split, so anything past them does not affect the
      // directory shown.
      support::WorkString path(filesPath);
      path.append(name);
      std::string directory(support::splitLastSegment(path.view().substr(0, 79)).directory);
      line.text(directory).text(" is not there (").lead(directory, fs).text(")");
      return;
    }
    case Why::noMatch:
      line.text("no such file in ").path(detail.path);
      return;
    case Why::notRegular:
      line.path(detail.path).text(" is not a regular file");
      return;
    case Why::hiddenOrSystem:
      line.path(detail.path).text(" is a hidden or system file");
      return;
    case Why::failed:
      line.path(detail.path).text(": ").text(support::describeErrorNumber(detail.error));
      return;
    case Why::found:
      return;
  }
}

void listEntry(ListingEntry& entry, std::string_view filesPath, FileLookup& lookup,
               FileLookup::Cursor& cursor, const ListOptions& options, Counts& counts,
               Lines& baseLine, bool& baseShown, support::FileSystem& fs) {
  ++counts.entries;
  std::string_view name = entry.fileName().text();
  support::WorkString path(filesPath);
  path.append(name);
  std::int64_t seconds = 0;
  FileLookup::Detail detail;
  FileLookup::Found found = lookup.lookupFileTime(path.view(), seconds, cursor, std::nullopt, &detail);
  std::optional<PackedDateTime> packed = packedLocalTime(found, seconds);
  // Without a local time this stays false: the entry is counted as the same, and differingOnly
  // leaves it out.
  bool differs = packed && *packed != entry.dateTime();
  if (found == FileLookup::Found::nothing)
    ++counts.missing;
  else if (differs)
    ++counts.differ;
  else
    ++counts.same;
  if (options.differingOnly && !differs) return;
  // Reached only for an entry that will be printed, so with differingOnly a base without
  // differences prints no heading.
  if (!baseShown) {
    baseLine.write();
    baseShown = true;
  }
  Lines line;
  // Two spaces and a name of 10 make 12, so 4 more reach column 16; a name of 14 already fills it
  // and gets one space.
  line.text("  ").text(name).to(16).text(formatPackedDateTime(entry.dateTime())).to(38);
  if (found == FileLookup::Found::nothing) {
    describeMissing(line, detail, filesPath, name, fs);
  } else if (!packed) {
    line.text("no local time").to(60).text("kept     ").path(detail.path);
  } else {
    line.text(formatPackedDateTime(*packed)).to(60).text(differs ? "differs" : "same").to(69).path(detail.path);
  }
  line.write();
}

}  // namespace

void listDates(support::FileSystem& fs, const ListOptions& options) {
  FileBaseRecord base;
  ListingEntry entry;
  support::RecordFile baseFile(fs);
  support::RecordFile listFile(fs);
  FileLookup lookup(fs);
  FileLookup::Cursor cursor;
  Counts counts;
  // Keeps the first listing error only; later ones are reported but do not replace it as the exit
  // code.
  std::uint16_t firstFailure = support::kNoError;

  baseFile.assign("FBASES.DAT");
  baseFile.openForReading(FileBaseRecord::kSize);
  support::checkFile(baseFile, "open");
  for (std::uint32_t number = 0; !baseFile.atEnd(); ++number) {
    baseFile.readRecord(base.bytes);
    support::checkFile(baseFile, "read");
    ++counts.bases;
    support::WorkString listingName(base.listingName().text());
    listingName.append(".DIR");
    std::string filesPath(base.filesPath().text());
    Lines baseLine;
    baseLine.text(base.name().text()).text(" (").text(listingName.view()).text(", files in ")
        .text(directoryOfNames(filesPath)).text(" = ").lead(directoryOfNames(filesPath), fs).text(")");
    bool baseShown = false;
    // Printed before the listing is opened, so the heading stands above a report that the open
    // failed.
    if (!options.differingOnly) {
      baseLine.write();
      baseShown = true;
    }
    listFile.assign(listingName.view());
    listFile.openForReading(ListingEntry::kSize);
    if (std::uint16_t error = support::ioResult()) {
      support::reportFileFailure(fs, "open listing", listFile.name(), listFile.hostPath(), error);
      if (firstFailure == support::kNoError) firstFailure = error;
      // Nothing to release here: the cursor was let go at the end of the last base whose listing
      // opened.
      continue;
    }
    lookup.startBase(number);
    lookup.setOpenListing(listFile.infoAtOpen());
    for (std::uint32_t index = 0, count = listFile.count(); index < count; ++index) {
      listFile.readRecord(entry.bytes);
      if (std::uint16_t error = support::ioResult()) {
        support::reportFileFailure(fs, "read listing", listFile.name(), listFile.hostPath(), error);
        if (firstFailure == support::kNoError) firstFailure = error;
        // Leaves only the entry loop, so the cursor is still released and the listing closed
        // below.
        break;
      }
      listEntry(entry, filesPath, lookup, cursor, options, counts, baseLine, baseShown, fs);
    }
    lookup.releaseCursor(cursor);
    listFile.close();
    // The close's result is fetched and dropped: it affects neither the report nor the exit code.
    support::ioResult();
  }
  baseFile.close();
  support::checkFile(baseFile, "close");
  if (!options.differingOnly) {
    auto many = [](std::uint64_t n, const char* one, const char* more) {
      return std::to_string(n) + " " + (n == 1 ? one : more);
    };
    Lines summary;
    // Reads, for example, "3 entries in 1 base: 1 differs, 1 the same, 1 not found".
    summary.text(many(counts.entries, "entry", "entries") + " in " + many(counts.bases, "base", "bases") +
                 ": " + std::to_string(counts.differ) + (counts.differ == 1 ? " differs, " : " differ, ") +
                 std::to_string(counts.same) + " the same, " + std::to_string(counts.missing) +
                 " not found");
    summary.write();
  }
  support::terminate(firstFailure);
}

}  // namespace stampwel
