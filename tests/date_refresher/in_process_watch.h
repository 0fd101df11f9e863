// stampwel --watch inside the test process: its writer and core on the
// fake watcher and the fake's clock, started as the watch starts and turned
// as its loop turns, the test telling the fake what changed on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_change_watcher.h"
#include "run/service_notifier.h"
#include "watch_core.h"
#include "watch_writer.h"

namespace testing_support {

class InProcessWatch {
 public:
  // The directories of the bases, as FBASES.DAT in the current directory
  // gives them on the system's own file system, are there in the fake.
  explicit InProcessWatch(support::FileSystem& fs, stampwel::ReportOptions options = {});

  // As the watch starts: FBASES.DAT opened (its failure ends the run), the
  // directories watched, the first pass, everything taken as current.
  void start();
  // Turns until `ms` have passed on the fake clock and all that was told is
  // done; a pending break ends the run with 0, as the watch's loop does.
  void runFor(std::int64_t ms = 1000);
  // `name` in `directory` changed (a host path as the bases give it).
  void changed(const std::string& directory, const std::string& name,
               support::ChangeEvent::Kind kind = support::ChangeEvent::Kind::changed);
  // As SIGHUP asks: FBASES.DAT read again and every base passed over.
  void reloadAndRescan();

  const std::string& filesDirectory(std::size_t base) const {
    return probed_[base].fileDirectories.front();
  }
  const std::string& listingDirectory(std::size_t base) const {
    return probed_[base].listingDirectory;
  }

  FakeChangeWatcher watcher;

 private:
  support::FileSystem& fs_;
  support::NoServiceNotifier notifier_;
  stampwel::WatchWriter writer_;
  std::vector<stampwel::WatchedBase> probed_;
  std::unique_ptr<stampwel::WatchCore> core_;
};

}  // namespace testing_support
