/*
 * Runs the watch step by step under a test's control: the constructor gives the fake watcher the
 * bases' directories, start() makes the first pass, and runFor() turns the core until the fake
 * clock and the queued changes are used up.
 */
#include "in_process_watch.h"

#include <stdexcept>

#include "run/run.h"
#include "system/break_signals.h"
#include "watch_run.h"

namespace testing_support {

// The header declares notifier_ before writer_, so it is already constructed when writer_ receives
// it; keep that order.
InProcessWatch::InProcessWatch(support::FileSystem& fs, stampwel::ReportOptions options)
    : fs_(fs), writer_(fs, options, notifier_) {
  // Probed on the system's own file system, so a fault armed in `fs` does
  // not move a directory out of the fake.
  support::NoServiceNotifier quiet;
  stampwel::WatchWriter probe(support::systemFileSystem(), options, quiet);
  probe.reloadBases(probed_);
  stampwel::WatchSettings settings;
  watcher.makeDirectory(settings.configDirectory);
  for (const stampwel::WatchedBase& base : probed_) {
    // Bases may share a directory, so one is made only if the fake lacks it.
    if (!watcher.exists(base.listingDirectory)) watcher.makeDirectory(base.listingDirectory);
    for (const std::string& directory : base.fileDirectories)
      if (!watcher.exists(directory)) watcher.makeDirectory(directory);
  }
  // The clock callback captures `this`, so the object must stay where it was built.
  core_ = std::make_unique<stampwel::WatchCore>(watcher, writer_, settings,
                                                [this] { return watcher.now(); });
}

void InProcessWatch::start() {
  stampwel::checkBasesAtStart(fs_);
  // Watching starts before the first pass, so that a change made during the pass is not missed.
  core_->start();
  writer_.firstPass([&](std::size_t base, bool leftAsItsOwn) {
    if (leftAsItsOwn) core_->takeAsCurrent(base);
  });
}

void InProcessWatch::runFor(std::int64_t ms) {
  std::int64_t until = watcher.now() + ms;
  watcher.setHorizon(until);
  // The bound turns a watch that never settles into an exception instead of a hang.
  for (int turns = 0; turns < 10000; ++turns) {
    // Time alone is not enough: from 5000 with `ms` 1000, the clock must reach 6000 with nothing
    // queued and the core caught up.
    if (watcher.now() >= until && !watcher.hasQueued() && core_->caughtUp()) return;
    core_->turn();
    if (support::breakPending()) support::terminate(0);
  }
  throw std::runtime_error("the watch never came to rest");
}

void InProcessWatch::changed(const std::string& directory, const std::string& name,
                             support::ChangeEvent::Kind kind) {
  watcher.report(directory, name, kind);
}

void InProcessWatch::reloadAndRescan() { core_->reloadAndRescan(); }

}  // namespace testing_support
