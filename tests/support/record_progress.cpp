/*
 * Slices a file's bytes before a run, after a complete run and as found into records, then sorts
 * each into unchanged, new, old, cut or torn and counts them. Callers append the files in the
 * order the run writes them, because the skipped and notReached counts depend on the vector's
 * order.
 */
#include "record_progress.h"

namespace testing_support {
namespace {

// The new bytes up to some point and the old ones after it.
bool isCut(const RecordState& r) {
  if (r.now.size() != r.before.size() || r.now.size() != r.after.size()) return false;
  // Takes the longest new prefix first: old AAAA, new ABBB and now ABAA stop at 2, then the old
  // bytes carry i to 4.
  std::size_t i = 0;
  while (i < r.now.size() && r.now[i] == r.after[i]) ++i;
  while (i < r.now.size() && r.now[i] == r.before[i]) ++i;
  return i == r.now.size();
}

}  // namespace

void addRecords(std::vector<RecordState>& records, const std::string& name, const Bytes& before,
                const Bytes& after, const Bytes& now, std::size_t recordSize) {
  if (recordSize == 0 || before.size() != after.size() || now.size() != before.size() ||
      before.size() % recordSize != 0) {
    records.push_back({name, before, after, now});
    return;
  }
  for (std::size_t at = 0, i = 0; at < before.size(); at += recordSize, ++i) {
    auto piece = [&](const Bytes& b) {
      return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                   b.begin() + static_cast<std::ptrdiff_t>(at + recordSize));
    };
    records.push_back({name + " #" + std::to_string(i), piece(before), piece(after), piece(now)});
  }
}

Progress judge(const std::vector<RecordState>& records) {
  Progress progress;
  // New, old, new, old, old gives written 2, skipped 1 and notReached 2.
  int oldSinceLastNew = 0;
  int torn = 0;
  for (const RecordState& r : records) {
    if (r.before == r.after) {  // a record the run leaves alone
      if (r.now != r.before) progress.problem += r.name + " changed; ";
      continue;
    }
    // isCut also accepts a record wholly new or wholly old, so both are ruled out before it is
    // asked.
    if (r.now == r.after) {
      ++progress.written;
      progress.skipped += oldSinceLastNew;
      oldSinceLastNew = 0;
    } else if (r.now == r.before) {
      ++oldSinceLastNew;
    } else if (isCut(r)) {
      ++progress.cut;
      ++progress.written;
      progress.skipped += oldSinceLastNew;
      oldSinceLastNew = 0;
    } else {
      if (++torn <= 2) progress.problem += r.name + " neither old nor new; ";
    }
  }
  if (torn > 2) progress.problem += std::to_string(torn - 2) + " more such records; ";
  progress.notReached = oldSinceLastNew;
  return progress;
}

}  // namespace testing_support
