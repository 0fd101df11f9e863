// Judges the host files after a run that may have been stopped anywhere: each
// record must be its old bytes or its new bytes whole, and the new ones must
// be a prefix of the records the run changes, in the order it changes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fixtures.h"

namespace testing_support {

// One record as the run found it, as a complete run leaves it, and as it is.
struct RecordState {
  std::string name;  // for messages: "LANGUAGE.DAT #2"
  Bytes before;
  Bytes after;
  Bytes now;
};

// Appends the records of a file, `recordSize` bytes each (0: the whole file
// is one record), in file order. A file whose length changed gets one record
// that can match neither, so it is reported as torn.
void addRecords(std::vector<RecordState>& records, const std::string& name, const Bytes& before,
                const Bytes& after, const Bytes& now, std::size_t recordSize = 0);

struct Progress {
  std::string problem;  // empty when every record is old or new whole (or cut)
  int skipped = 0;      // records left old while a later one was written
  int notReached = 0;   // records left old after the last one written
  // Records holding the start of their new bytes and the rest of their old
  // ones: what a write that landed only partly leaves.
  int cut = 0;
  int written = 0;  // records holding their new bytes (or the start of them)
  // Every record that changes holds its new bytes.
  bool complete() const { return completeBut(0); }
  // Nothing was written.
  bool untouched() const { return problem.empty() && written == 0; }
  // All but `missed` records hold their new bytes, the new ones in order.
  bool completeBut(int missed) const {
    return problem.empty() && cut == 0 && skipped + notReached <= missed;
  }
};

Progress judge(const std::vector<RecordState>& records);

}  // namespace testing_support
