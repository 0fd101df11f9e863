// What a stampwel run tells beyond its lines: notes on the standard error
// on what was not done (a base's files directory that is not there, files
// not found), and with --verbose one line per changed or missing entry and
// a summary on the standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "packed_date_time.h"

namespace stampwel {

// The note a base's pass ends with, by kind.
enum class BaseNote { none, directoryMissing, filesMissing };

struct ReportOptions {
  bool verbose = false;  // --verbose: the entries and a summary
  bool quiet = false;    // --quiet: no notes (failures still are reported)
  bool dryRun = false;   // --dry-run: nothing written, files opened for reading
};

class RunReport {
 public:
  RunReport(support::FileSystem& fs, const ReportOptions& options) : fs_(fs), options_(options) {}

  // Whether an entry whose file was not found is told from a current one
  // (a note or --verbose): otherwise the two look alike to the operator.
  bool tellsMissing() const { return options_.verbose || !options_.quiet; }
  // After the base's line.
  void startBase(std::string_view name, std::string_view filesPath);
  // One entry: the date it held, and the one it now has (the same when it
  // was already current); none when its file was not found.
  // Inline: it stands after every entry, and most need only a count.
  void entry(std::string_view fileName, PackedDateTime held, std::optional<PackedDateTime> now) {
    ++baseEntries_;
    if (now && *now == held && !options_.verbose) {
      ++current_;
      return;
    }
    otherEntry(fileName, held, now);
  }
  // The base's listing was replaced while the run refreshed it, and the
  // new file is refreshed from its first entry: what was told of the old
  // one's entries is taken back.
  void listingReplaced(std::string_view listingName);
  // After the base's last entry: its note, unless it is the kind `told`
  // (given before and holding still). Returns the kind that holds now.
  BaseNote endBase(BaseNote told = BaseNote::none);
  // Before a normal end: the summary, with --verbose.
  void endRun();

 private:
  void otherEntry(std::string_view fileName, PackedDateTime held,
                  std::optional<PackedDateTime> now);

  support::FileSystem& fs_;
  ReportOptions options_;
  std::string baseName_;
  std::string filesPath_;
  std::uint64_t baseEntries_ = 0;
  std::uint64_t baseMissing_ = 0;
  std::vector<std::string> firstMissing_;
  std::uint64_t bases_ = 0;
  std::uint64_t entries_ = 0;  // of the bases before this one
  std::uint64_t changed_ = 0;
  std::uint64_t current_ = 0;
  std::uint64_t missing_ = 0;
  // changed_, current_ and missing_ as the base started.
  std::uint64_t changedBefore_ = 0;
  std::uint64_t currentBefore_ = 0;
  std::uint64_t missingBefore_ = 0;
};

// "2004-11-20 08:30:10": the fields as packed, whatever they hold.
std::string formatPackedDateTime(PackedDateTime packed);

}  // namespace stampwel
