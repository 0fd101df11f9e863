/*
 * Keeps the counts of a run and words its notes and summary. Control goes round in a fixed order:
 * startBase, an entry for each file, endBase, and endRun after the last base. The counts of the
 * base decide its note, while the run's totals feed the summary. startBase also copies the totals,
 * so that listingReplaced can go back to them when a listing is gone through again. A missing
 * directory takes precedence over missing files in the note.
 */
#include "run_report.h"

#include <cstdio>
#include <cstdlib>

#include "text/display.h"
#include "system/dos_errors.h"
#include "files/dos_path.h"
#include "files/file_failure.h"
#include "system/process.h"
#include "run/run.h"
#include "text/short_string.h"

namespace stampwel {
namespace {

constexpr std::size_t kNamesShown = 3;

std::string plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The directory the base's plain names are looked up in: "D:\FILES\" of
// "D:\FILES\"; "D:\FILES" of "D:\FILESX" would be "D:\".
std::string filesDirectory(std::string_view filesPath) {
  support::WorkString path(filesPath);
  // The X stands in for a file name, so the split takes off just that: "D:\FILES\" becomes
  // "D:\FILES\X" and gives "D:\FILES\".
  path.append("X");
  return std::string(support::splitLastSegment(path.view()).directory);
}

// "DOS_DRIVE_D is not set" (or "is empty") for a path on a drive whose
// variable names no directory; "" otherwise.
std::string driveVariableUnset(std::string_view dosPath) {
  if (!support::hasDrive(dosPath)) return {};
  // Clearing bit 0x20 makes an ASCII letter upper case: 'd' (0x64) becomes 'D' (0x44), so
  // "d:\files" asks for DOS_DRIVE_D.
  std::string variable = std::string("DOS_DRIVE_") + static_cast<char>(dosPath[0] & ~0x20);
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) return variable + " is not set";
  return *value == '\0' ? variable + " is empty" : std::string();
}

// Whether a directory on the way of `dosPath` is a file of another kind:
// the walk to it then stops there, which the resolution tells as a path
// not found, as it does a missing directory.
bool runsThroughNonDirectory(support::FileSystem& fs, std::string_view dosPath) {
  std::size_t start = support::hasDrive(dosPath) ? 2 : 0;
  // The loop goes on to the size itself, so that a last segment with no separator after it is
  // looked at too: "D:\A\B" is tried as "D:\A" (end 4) and "D:\A\B" (end 6).
  for (std::size_t end = start; end <= dosPath.size(); ++end) {
    if (end < dosPath.size() && !support::isDosSeparator(dosPath[end])) continue;
    if (end == start || support::isDosSeparator(dosPath[end - 1])) continue;  // no segment yet
    std::string hostPath;
    support::FileInfo info;
    if (support::resolveDosPath(fs, dosPath.substr(0, end), hostPath) != 0 ||
        fs.infoAt(support::FileSystem::kCurrentDirectory, hostPath.c_str(), info) != 0)
      return false;
    if (info.kind != support::FileKind::directory) return true;
  }
  return false;
}

}  // namespace

// From the top: years since 1980, month (4 bits), day (5), hour (5), minute (6) and seconds halved
// (5). 0x317443C5 holds 24, 11, 20, 8, 30 and 5 and gives "2004-11-20 08:30:10". Nothing is
// range-checked: zero gives month and day 00.
std::string formatPackedDateTime(PackedDateTime packed) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (packed >> 25) + 1980u,
                (packed >> 21) & 15u, (packed >> 16) & 31u, (packed >> 11) & 31u,
                (packed >> 5) & 63u, (packed & 31u) * 2);
  return text;
}

void RunReport::startBase(std::string_view name, std::string_view filesPath) {
  // The base before this one is added only now, which leaves entries_ out of what listingReplaced
  // has to undo; for the first base it adds 0.
  entries_ += baseEntries_;
  baseName_ = name;
  filesPath_ = filesPath;
  baseEntries_ = 0;
  baseMissing_ = 0;
  firstMissing_.clear();
  ++bases_;
  changedBefore_ = changed_;
  currentBefore_ = current_;
  missingBefore_ = missing_;
}

void RunReport::listingReplaced(std::string_view listingName) {
  baseEntries_ = 0;
  baseMissing_ = 0;
  firstMissing_.clear();
  // bases_ stays as it is, since the same base begins again. The totals go back before the quiet
  // test because the summary needs them right either way.
  changed_ = changedBefore_;
  current_ = currentBefore_;
  missing_ = missingBefore_;
  if (options_.quiet) return;
  support::reportProblem(support::shownOnStandardError(baseName_) + ": listing " +
                         support::shownOnStandardError(listingName) +
                         " was replaced while the run refreshed it; refreshing the new file");
}

void RunReport::otherEntry(std::string_view fileName, PackedDateTime held,
                           std::optional<PackedDateTime> now) {
  if (!now) {
    ++baseMissing_;
    ++missing_;
    if (firstMissing_.size() < kNamesShown) firstMissing_.emplace_back(fileName);
  } else if (*now != held) {
    ++changed_;
  } else {
    ++current_;
  }
  if (!options_.verbose || (now && *now == held)) return;
  std::string line = "  ";
  line += fileName;
  line += now ? ": " + formatPackedDateTime(held) + " -> " + formatPackedDateTime(*now)
              : ": not found, keeps " + formatPackedDateTime(held);
  support::writeLine(line);
  support::ioCheck();
}

BaseNote RunReport::endBase(BaseNote told) {
  if (baseMissing_ == 0) return BaseNote::none;
  std::string base = support::shownOnStandardError(baseName_);
  std::string directory = filesDirectory(filesPath_);
  std::string resolved;
  if (std::uint16_t error = support::resolveDosDirectory(fs_, directory, resolved)) {
    // The kind is returned even when the note is held back, so a caller can hand it in as `told`
    // next time and hear only of a change.
    if (options_.quiet || told == BaseNote::directoryMissing) return BaseNote::directoryMissing;
    // A path not found has two readings, a non-directory in the way or nothing there; other errors
    // are described by their own number.
    std::string why =
        error != support::kPathNotFound     ? support::describeErrorNumber(error)
        : runsThroughNonDirectory(fs_, directory) ? std::string("Not a directory")
                                              : support::describeErrorNumber(support::kFileNotFound);
    if (std::string unset = driveVariableUnset(directory); !unset.empty())
      why += "; " + unset;
    support::reportProblem(base + ": files directory " + support::shownOnStandardError(directory) +
                           " is not there (" +
                           support::shownPathLead(support::wherePathLeads(fs_, directory),
                                                  support::localeIsUtf8()) + ": " +
                           why + "); its " + plural(baseEntries_, "entry keeps its date",
                                                    "entries keep their dates"));
    return BaseNote::directoryMissing;
  }
  if (options_.quiet || told == BaseNote::filesMissing) return BaseNote::filesMissing;
  std::string names;
  for (std::size_t i = 0; i < firstMissing_.size(); ++i)
    names += (i == 0 ? "" : ", ") + support::shownOnStandardError(firstMissing_[i]);
  if (baseMissing_ > firstMissing_.size()) names += ", ...";
  support::reportProblem(base + ": " + std::to_string(baseMissing_) + " of " +
                         plural(baseEntries_, "file", "files") + " not found: " + names);
  return BaseNote::filesMissing;
}

void RunReport::endRun() {
  if (!options_.verbose) return;
  // No startBase follows the last base, so its entries are added here; the zero keeps a second
  // call from adding them again.
  entries_ += baseEntries_;
  baseEntries_ = 0;
  support::writeLine(plural(entries_, "entry", "entries") + " in " + plural(bases_, "base", "bases") +
                     ": " + plural(changed_, "date changed", "dates changed") + ", " +
                     std::to_string(current_) + " already current, " +
                     plural(missing_, "file not found", "files not found") +
                     (options_.dryRun ? " (dry run: nothing written)" : ""));
  support::ioCheck();
}

}  // namespace stampwel
