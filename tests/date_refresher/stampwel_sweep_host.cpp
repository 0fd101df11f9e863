/*
 * Builds a host and its drive in temporary directories and keeps, for each listing, its bytes
 * before a run and after a full refresh. The constructor writes the files; records() later reads
 * them back and sets them beside those two images.
 */
#include "stampwel_sweep_host.h"

namespace testing_support {
namespace {

constexpr std::time_t kFileTime = 1600000000;

struct SweepBase {
  BaseFields fields;
  std::vector<std::string> entries;  // as stored
  // Matched to entries by index, so both lists need the same length.
  std::vector<std::string> onDisk;   // the files under the drive ("" none)
};

}  // namespace

StampwelSweepHost::StampwelSweepHost(std::string zone) : zone_(std::move(zone)) {
  const std::vector<SweepBase> bases = {
      {{"One", "ONE", "F:\\"}, {"ONE1.TXT", "ONE2.TXT"}, {"ONE1.TXT", "ONE2.TXT"}},
      {{"Two", "TWO", "F:\\SUB\\"},
       {"TWO1.TXT", "TWO2.TXT", "TWO3.TXT"},
       {"Sub/two1.txt", "Sub/two2.txt", "Sub/TWO3.TXT"}},
      {{"Three", "THREE", "F:\\"}, {"THREE1.TXT", "GONE.TXT"}, {"THREE1.TXT", ""}},
  };
  std::filesystem::create_directory(drive_ / "Sub");
  Bytes packed = packedBytes(kFileTime, kTestZoneOffset);
  std::vector<Bytes> baseRecords;
  // One counter runs through bases and entries: One takes 1, its entries 2 and 3, Two takes 4.
  std::uint32_t seed = 1;
  for (const SweepBase& base : bases) {
    baseRecords.push_back(makeBase(base.fields, seed++));
    std::vector<Bytes> entries;
    Bytes after;
    for (std::size_t i = 0; i < base.entries.size(); ++i) {
      Bytes entry = makeEntry(base.entries[i], seed++);
      entries.push_back(entry);
      if (!base.onDisk[i].empty()) {
        makeFile(drive_ / base.onDisk[i], kFileTime);
        // The copy in entries is already made, so the new date reaches only the after image;
        // GONE.TXT stays alike in both.
        std::copy(packed.begin(), packed.end(), entry.begin() + 17);
      }
      after.insert(after.end(), entry.begin(), entry.end());
    }
    listings_.push_back(base.fields.listingName + ".DIR");
    before_.push_back(concat(entries));
    after_.push_back(after);
    writeFile(host_ / listings_.back(), before_.back());
  }
  bases_ = concat(baseRecords);
  writeFile(host_ / "FBASES.DAT", bases_);
}

EnvList StampwelSweepHost::env() const {
  return {{"DOS_DRIVE_F", drive_.path().string()}, {"TZ", zone_}};
}

std::vector<RecordState> StampwelSweepHost::records() const {
  std::vector<RecordState> records;
  // The same bytes serve as old and new: a run is expected to leave FBASES.DAT unchanged.
  addRecords(records, "FBASES.DAT", bases_, bases_, readFile(host_ / "FBASES.DAT"));
  for (std::size_t b = 0; b < listings_.size(); ++b)
    addRecords(records, listings_[b], before_[b], after_[b], readFile(host_ / listings_[b]),
               kEntrySize);
  return records;
}

}  // namespace testing_support
