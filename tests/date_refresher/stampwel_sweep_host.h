// The host the fault sweeps run stampwel on: three bases, one whose files
// directory is stored in another case than on disk and whose first names
// are too (so a failed listing shows in the entries after it), one entry
// whose file is missing.
#pragma once

#include <string>
#include <vector>

#include "record_progress.h"
#include "stampwel_fixture.h"

namespace testing_support {

class StampwelSweepHost {
 public:
  // `zone`: the TZ the run uses; the stored times must come out at
  // kTestZoneOffset from UTC under it.
  explicit StampwelSweepHost(std::string zone = kTestZone);

  EnvList env() const;
  const std::filesystem::path& dir() const { return host_.path(); }
  // FBASES.DAT as one record, then every entry in the order the run writes.
  std::vector<RecordState> records() const;

 private:
  TempDir host_;
  TempDir drive_;
  std::string zone_;
  Bytes bases_;
  std::vector<std::string> listings_;
  std::vector<Bytes> before_, after_;
};

}  // namespace testing_support
