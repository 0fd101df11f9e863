/*
 * Finds changes in directories by taking a picture of each at an interval and comparing it with
 * the one kept from before. DirectoryPoller holds the pictures and one due time shared by all its
 * directories. PollingChangeWatcher gives out the watch numbers, counts the paths behind each and
 * sleeps until a comparison is due. A comparison that finds a directory gone drops it from the
 * poller, and readEvents then drops its count on seeing the `gone` event.
 */
#include "watch/polling_watcher.h"

#include <algorithm>

#include "system/break_signals.h"
#include "system/dos_errors.h"

namespace support {

std::uint16_t DirectoryPoller::picture(Directory& directory,
                                       std::map<std::string, Entry>& entries) {
  FileInfo self;
  if (std::uint16_t error = fs_.infoAt(FileSystem::kCurrentDirectory, directory.path.c_str(), self))
    return error;
  if (self.kind != FileKind::directory) return kPathNotFound;
  fs_.identityAt(FileSystem::kCurrentDirectory, directory.path.c_str(), self);
  // A file number of 0 means none is known yet, as at the first picture, so there is nothing to
  // compare with.
  if (directory.fileId != 0 && (self.volume != directory.volume || self.fileId != directory.fileId))
    return kPathNotFound;  // replaced: another directory under the same path
  directory.volume = self.volume;
  directory.fileId = self.fileId;
  FileSystem::Handle handle;
  if (std::uint16_t error = fs_.openDirectory(directory.path, handle)) return error;
  std::vector<std::string> names;
  std::uint16_t error = fs_.listDirectory(handle, names);
  for (const std::string& name : names) {
    FileInfo info;
    // A name gone since the listing is simply not in the picture.
    if (error || fs_.basicInfoAt(handle, name.c_str(), info)) continue;
    entries[name] = Entry{info.kind, info.size, info.modifiedSeconds};
  }
  // Reached after a failed listing too: the loop then only skips names, so the handle is still
  // closed.
  fs_.closeFile(handle);
  return error;
}

std::uint16_t DirectoryPoller::watch(const std::string& path, int watch) {
  Directory directory{path, 0, 0, {}};
  if (std::uint16_t error = picture(directory, directory.entries)) return error;
  // Only the first directory starts the interval. With 1000 ms, one added 900 ms later is first
  // compared after 100 ms.
  if (directories_.empty()) due_ = now_() + intervalMs_;
  directories_[watch] = std::move(directory);
  return kNoError;
}

void DirectoryPoller::unwatch(int watch) { directories_.erase(watch); }

std::int64_t DirectoryPoller::msUntilDue() const {
  if (directories_.empty()) return -1;
  // Held at 0 when overdue, because readEvents takes a negative value to mean that nothing is due.
  return std::max<std::int64_t>(0, due_ - now_());
}

int DirectoryPoller::watchOf(std::uint64_t volume, std::uint64_t fileId) const {
  for (const auto& [watch, directory] : directories_)
    if (directory.fileId != 0 && directory.volume == volume && directory.fileId == fileId)
      return watch;
  return -1;
}

bool DirectoryPoller::compare(int watch, Directory& directory, std::vector<ChangeEvent>& events) {
  std::map<std::string, Entry> now;
  std::uint16_t error = picture(directory, now);
  if (error == kPathNotFound || error == kFileNotFound) {
    events.push_back({ChangeEvent::Kind::gone, watch, {}});
    return false;
  }
  // The old picture stays, so the next comparison that succeeds still finds what changed in
  // between.
  if (error) {
    events.push_back({ChangeEvent::Kind::lost, watch, {}});
    return true;
  }
  // Both pictures are sorted by name: one walk finds every difference.
  auto before = directory.entries.begin();
  auto after = now.begin();
  while (before != directory.entries.end() || after != now.end()) {
    // From {a, c} to {b, c}: a sorts before b, so it was removed; b sorts before c, so it was
    // added; c is in both and its entries are compared.
    if (after == now.end() || (before != directory.entries.end() && before->first < after->first)) {
      events.push_back({ChangeEvent::Kind::removed, watch, before->first});
      ++before;
    } else if (before == directory.entries.end() || after->first < before->first) {
      events.push_back({ChangeEvent::Kind::added, watch, after->first});
      ++after;
    } else {
      if (!(before->second == after->second))
        events.push_back({ChangeEvent::Kind::changed, watch, after->first});
      ++before;
      ++after;
    }
  }
  directory.entries = std::move(now);
  return true;
}

void DirectoryPoller::compareIfDue(std::vector<ChangeEvent>& events) {
  if (directories_.empty() || now_() < due_) return;
  // Counted from now, not from the old due time, so a long gap leads to one comparison and not a
  // series.
  due_ = now_() + intervalMs_;
  for (auto it = directories_.begin(); it != directories_.end();)
    it = compare(it->first, it->second, events) ? std::next(it) : directories_.erase(it);
}

void DirectoryPoller::compareNow(int watch, std::vector<ChangeEvent>& events) {
  auto found = directories_.find(watch);
  if (found != directories_.end() && !compare(watch, found->second, events))
    directories_.erase(found);
}

// The poller must copy `now` before now_ moves it away; the members' declaration order ensures
// that.
PollingChangeWatcher::PollingChangeWatcher(FileSystem& fs, std::int64_t intervalMs,
                                           std::function<std::int64_t()> now,
                                           std::function<void(std::int64_t)> wait)
    : fs_(fs), poller_(fs, intervalMs, now), now_(std::move(now)), wait_(std::move(wait)) {}

std::uint16_t PollingChangeWatcher::addWatch(const std::string& path, WatchId& watch,
                                             bool& polled) {
  polled = true;
  // The same directory by another path: the same watch.
  FileInfo info;
  if (identityOfPath(fs_, path, info) == kNoError && info.kind == FileKind::directory)
    if (int known = poller_.watchOf(info.volume, info.fileId); known >= 0) {
      ++counts_[known];
      watch = known;
      return kNoError;
    }
  // next_ advances only on success, so a failed add uses up no number.
  if (std::uint16_t error = poller_.watch(path, next_)) return error;
  counts_[next_] = 1;
  watch = next_++;
  return kNoError;
}

void PollingChangeWatcher::removeWatch(WatchId watch) {
  auto found = counts_.find(watch);
  // A watch that ended with `gone` has no count left, so removing it afterwards does nothing.
  if (found == counts_.end() || --found->second > 0) return;
  counts_.erase(found);
  poller_.unwatch(watch);
}

std::string PollingChangeWatcher::whereLeads(const std::string& path) {
  std::string canonical;
  return fs_.canonicalPath(path, canonical) == kNoError ? canonical : std::string();
}

void PollingChangeWatcher::readEvents(int timeoutMs, std::vector<ChangeEvent>& events) {
  std::int64_t deadline = timeoutMs < 0 ? -1 : now_() + timeoutMs;
  // Events the caller already had in the list must not end the wait.
  std::size_t before = events.size();
  for (;;) {
    poller_.compareIfDue(events);
    for (std::size_t i = before; i < events.size(); ++i)
      if (events[i].kind == ChangeEvent::Kind::gone) counts_.erase(events[i].watch);
    if (events.size() > before || breakPending()) return;
    std::int64_t left = deadline < 0 ? -1 : std::max<std::int64_t>(0, deadline - now_());
    if (left == 0 || reloadPending()) return;
    std::int64_t due = poller_.msUntilDue();
    // Sleeps to the nearer of the two times: with 5000 ms left and a comparison due in 1200, it
    // waits 1200 and goes round again.
    if (due >= 0 && (left < 0 || due < left)) left = due;
    wait_(left);
  }
}

}  // namespace support
