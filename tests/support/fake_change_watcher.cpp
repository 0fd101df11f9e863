/*
 * Simulates directory watching in memory. Directories carry an incarnation number, and a watch
 * remembers the one it was added under, so a directory made again at the same path does not feed
 * old watches. Events pass through queue(), which may turn them into loss reports, and wait there
 * until readEvents hands them out in order.
 */
#include "fake_change_watcher.h"

#include <algorithm>

#include "system/dos_errors.h"

namespace testing_support {

using support::ChangeEvent;

namespace {
// "a/b/c" splits into "a/b" and "c"; a path without a slash is its own parent and its own name.
std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
}  // namespace

std::uint16_t FakeChangeWatcher::addWatch(const std::string& path, WatchId& watch, bool& polled) {
  polled = false;
  if (refused_.count(path)) return support::kGeneralFailure;
  auto found = incarnation_.find(path);
  if (found == incarnation_.end()) return support::kPathNotFound;
  watch = nextWatch_++;
  watches_[watch] = {path, found->second};
  return support::kNoError;
}

void FakeChangeWatcher::removeWatch(WatchId watch) {
  watches_.erase(watch);
  // Events already queued for the watch go too, so the reader gets none for an id it gave up. A
  // lostAll report carries -1 and stays.
  std::erase_if(queue_, [watch](const ChangeEvent& event) { return event.watch == watch; });
}

void FakeChangeWatcher::queue(ChangeEvent event) {
  if (toLose_ > 0) {
    --toLose_;
    ++lossReports_;
    // A lost end of a watch is reported as a loss of all, since the watch itself is erased right
    // after.
    if (lossScope_ == Loss::perWatch && event.kind != ChangeEvent::Kind::gone)
      event = {ChangeEvent::Kind::lost, event.watch, {}};
    else
      event = {ChangeEvent::Kind::lostAll, -1, {}};
  }
  queue_.push_back(std::move(event));
}

void FakeChangeWatcher::report(const std::string& directory, const std::string& name,
                               ChangeEvent::Kind kind) {
  auto found = incarnation_.find(directory);
  if (found == incarnation_.end()) return;
  for (const auto& [id, watch] : watches_)
    if (watch.path == directory && watch.incarnation == found->second)
      queue({kind, id, name});
}

void FakeChangeWatcher::makeDirectory(const std::string& path) {
  incarnation_[path] = nextIncarnation_++;
  report(parentOf(path), nameOf(path), ChangeEvent::Kind::added);
}

void FakeChangeWatcher::removeDirectory(const std::string& path) {
  auto found = incarnation_.find(path);
  if (found == incarnation_.end()) return;
  // The directory's own watches end before the parent hears of the removal, so a reader gets
  // `gone` ahead of `removed`.
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (it->second.path == path && it->second.incarnation == found->second) {
      queue({ChangeEvent::Kind::gone, it->first, {}});
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
  incarnation_.erase(found);
  report(parentOf(path), nameOf(path), ChangeEvent::Kind::removed);
}

void FakeChangeWatcher::readEvents(int timeoutMs, std::vector<ChangeEvent>& events) {
  ++reads_;
  if (queue_.empty()) {
    // At time 100 with horizon 120, a wait of 50 ends at 120. A negative timeout waits up to the
    // horizon, and a horizon already passed leaves the clock where it is.
    std::int64_t until = timeoutMs < 0 ? horizon_ : std::min(horizon_, now_ + timeoutMs);
    now_ = std::max(now_, until);
    return;
  }
  // Some of what is queued: a reader that takes events in pieces.
  std::size_t count = 1 + random_() % queue_.size();
  events.insert(events.end(), queue_.begin(), queue_.begin() + static_cast<long>(count));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(count));
}

}  // namespace testing_support
