#include "watch_run.h"

#include <cstdlib>

#include "file_base_records.h"
#include "files/file_failure.h"
#include "files/record_file.h"
#include "refresh_dates.h"
#include "run/run.h"
#include "run/service_notifier.h"
#include "system/break_signals.h"
#include "system/process.h"
#include "watch/change_watcher.h"
#include "watch_core.h"
#include "watch_writer.h"

namespace stampwel {

// The host directory by the path it was started in where that still leads
// to it (PWD, with the links the operator named), else as the system
// resolves it.
std::string hostDirectoryPath(support::FileSystem& fs) {
  std::string canonical;
  if (fs.canonicalPath(".", canonical) != 0) return {};
  const char* named = std::getenv("PWD");
  std::string resolved;
  if (named && *named && fs.canonicalPath(named, resolved) == 0 && resolved == canonical)
    return named;
  return canonical;
}

// Opens and closes without reading a record, so a record that cannot be read is met first in
// reloadBases.
void checkBasesAtStart(support::FileSystem& fs) {
  support::RecordFile baseFile(fs);
  baseFile.assign("FBASES.DAT");
  baseFile.openForReading(FileBaseRecord::kSize);
  support::checkFile(baseFile, "open");
  baseFile.close();
  support::checkFile(baseFile, "close");
}

void watchDates(support::FileSystem& fs, const ReportOptions& options,
                std::int64_t pollIntervalMs, unsigned jobs) {
  writeRunOpening();
  checkBasesAtStart(fs);
  std::unique_ptr<support::ServiceNotifier> manager = support::ServiceNotifier::fromEnvironment();
  support::ServiceNotifier& notifier = *manager;
  std::unique_ptr<support::ChangeWatcher> watcher = support::makeChangeWatcher(fs, pollIntervalMs);
  WatchWriter writer(fs, options, notifier, jobs, pollIntervalMs);
  WatchSettings settings;
  settings.hostDirectory = hostDirectoryPath(fs);
  settings.pollIntervalMs = pollIntervalMs;
  // Twice within the manager's interval, as it asks.
  settings.heartbeatMs = notifier.watchdogMicros() / 2000;
  WatchCore core(*watcher, writer, settings);
  core.start();
  // What the pass over each base did is taken in before the next, so a
  // long first pass never fills the system's queue with it.
  writer.firstPass([&](std::size_t base, bool leftAsItsOwn) {
    if (leftAsItsOwn) core.takeAsCurrent(base);
    core.takeInEvents();
  });
  // The pass's lines are all there is on the standard output: out at once.
  if (std::uint16_t error = support::boundConsole().flush()) support::runError(error);
  writer.tellWhatIsWatched();
  std::int64_t longestWait = 0;  // the first turn takes in what came meanwhile
  for (;;) {
    core.turn(longestWait);
    longestWait = -1;
    if (support::breakPending()) break;
    if (support::takeReloadRequest()) {
      if (!options.quiet)
        support::reportProblem("asked to reload: reading FBASES.DAT again and looking at every base");
      core.reloadAndRescan();
    }
  }
  notifier.stopping();
  endWatchOnBreak();
  support::terminate(0);
}

}  // namespace stampwel
