#include "watch_core.h"

#include <algorithm>

#include "files/host_path.h"
#include "system/dos_errors.h"

namespace stampwel {
namespace {

using support::ChangeEvent;

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string lowered(std::string name) {
  for (char& c : name) c = asciiLower(c);
  return name;
}

}  // namespace

WatchCore::WatchCore(support::ChangeWatcher& watcher, WatchActions& actions,
                     WatchSettings settings, std::function<std::int64_t()> now)
    : watcher_(watcher), actions_(actions), settings_(std::move(settings)), now_(std::move(now)) {}

void WatchCore::start() {
  std::int64_t now = now_();
  // Watch before reading: an edit made while it is read is seen.
  arrange(true, now);
  reload_ = {};
  reload(now);
  arrange(true, now);
  for (std::size_t base = 0; base < bases_.size(); ++base) markFull(base, now);
  nextAudit_ = now + settings_.auditIntervalMs;
  nextPoll_ = now + settings_.pollIntervalMs;
  nextHeartbeat_ = now + settings_.heartbeatMs;
  tellWatching();
}

void WatchCore::takeAsCurrent(std::size_t base) {
  if (base >= pending_.size()) return;
  Due before = dueOf(base);
  pending_[base] = {};
  requeue(base, before);
  takeLinks(base, now_());
}

void WatchCore::takeLinks(std::size_t base, std::int64_t now) {
  std::vector<LinkedName> links = actions_.linksOf(base);
  if (links == links_[base]) return;
  links_[base] = std::move(links);
  rebuildRoutes();
  arrange(false, now);
}

WatchCore::Due WatchCore::dueOf(std::size_t base) const {
  return {pending_[base].first, pending_[base].due};
}

void WatchCore::requeue(std::size_t base, Due before) {
  if (before.first >= 0) queue_.erase({before.due, base});
  if (pending_[base].first >= 0) queue_.insert({pending_[base].due, base});
}

void WatchCore::takeInEvents() {
  std::vector<ChangeEvent> events;
  watcher_.readEvents(0, events);
  std::int64_t now = now_();
  for (const ChangeEvent& event : events) handle(event, now);
  tellWatching();
}

void WatchCore::reloadAndRescan() { rescanEverything(now_()); }

bool WatchCore::caughtUp() const {
  return reload_.first < 0 && queue_.empty();
}

WatchCounts WatchCore::counts() const {
  WatchCounts counts;
  counts.bases = bases_.size();
  // By watch: two paths to one directory (the host directory as "." and by
  // its whole path) are one.
  std::set<int> needed, onTheWay;
  for (const auto& [path, directory] : directories_) {
    if (directory.state == DirectoryState::watched)
      (directory.needed ? needed : onTheWay).insert(directory.watch);
    else if (directory.state == DirectoryState::refused)
      ++counts.refused;
    else if (directory.needed)
      ++counts.missing;
  }
  for (int watch : needed) onTheWay.erase(watch);
  counts.needed = needed.size() + counts.missing;
  counts.watched = needed.size() + onTheWay.size();
  counts.onTheWay = onTheWay.size();
  counts.limit = limitTold_;
  return counts;
}

bool WatchCore::anyUnwatched() const { return countsTold_.missing + countsTold_.refused > 0; }

void WatchCore::tellWatching() {
  support::WatchLimit limit = watcher_.limit();
  if (limit != limitTold_) {
    limitTold_ = limit;
    countsChanged_ = true;
  }
  if (!countsChanged_) return;
  countsChanged_ = false;
  WatchCounts now = counts();
  if (now == countsTold_) return;
  countsTold_ = now;
  actions_.watching(now);
}

// With the default settings a change at 1000 makes the base due at 1050, and another at 1040 moves
// that to 1090. Changes that keep coming cannot push it past 3000, which is first plus
// settleMostMs.
void WatchCore::settle(Pending& pending, std::int64_t now) {
  if (pending.first < 0) {
    pending.first = now;
    pending.due = now + settings_.settleMs;
    return;
  }
  pending.due = std::min(std::max(pending.due, now + settings_.settleMs),
                         pending.first + settings_.settleMostMs);
}

void WatchCore::markFull(std::size_t base, std::int64_t due) {
  Due before = dueOf(base);
  Pending& pending = pending_[base];
  pending.full = true;
  pending.names.clear();
  bool idle = pending.first < 0;
  if (idle) pending.first = due;
  pending.due = idle ? due : std::min(pending.due, due);
  requeue(base, before);
}

// A base found through both maps is marked twice, which changes nothing. A directory watched only
// as the parent of a missing one concerns no base, so nothing is marked or told for it.
void WatchCore::rescanDirectory(const std::string& path, RescanCause cause, std::int64_t now) {
  bool any = false;
  for (const auto* routes : {&filesOf_, &listingsIn_}) {
    auto found = routes->find(path);
    if (found == routes->end()) continue;
    for (std::size_t base : found->second) markFull(base, now);
    any = true;
  }
  if (path == settings_.configDirectory) {
    if (reload_.first < 0) reload_.first = now;
    reload_.due = now;
    any = true;
  }
  if (any) actions_.rescanning(cause, path);
}

void WatchCore::rescanEverything(std::int64_t now) {
  // What was lost may have been the end of a watch or a rename on the way:
  // every directory is watched again by its path, keeping the watches that
  // still lead to the same directory.
  std::vector<std::string> paths;
  for (const auto& [path, directory] : directories_) paths.push_back(path);
  for (const std::string& path : paths) watchAgain(path);
  arrange(false, now);
  if (reload_.first < 0) reload_.first = now;
  reload_.due = now;
  for (std::size_t base = 0; base < bases_.size(); ++base) markFull(base, now);
}

void WatchCore::reload(std::int64_t now) {
  reload_ = {};
  std::vector<WatchedBase> fresh;
  if (!actions_.reloadBases(fresh)) return;
  std::vector<Pending> pending(fresh.size());
  std::vector<std::vector<LinkedName>> links(fresh.size());
  std::vector<bool> taken(bases_.size(), false);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    bool kept = false;
    for (std::size_t j = 0; j < bases_.size() && !kept; ++j) {
      if (taken[j] || bases_[j].identity != fresh[i].identity) continue;
      taken[j] = kept = true;
      pending[i] = std::move(pending_[j]);
      links[i] = std::move(links_[j]);
      // The same record leads elsewhere now (a directory made since, found
      // by folding): what is there was never looked at.
      if (bases_[j].fileDirectories != fresh[i].fileDirectories) pending[i] = {true, {}, now, now};
    }
    if (!kept) pending[i] = Pending{true, {}, now, now};  // new or changed: a full pass
  }
  bases_ = std::move(fresh);
  pending_ = std::move(pending);
  links_ = std::move(links);
  queue_.clear();
  for (std::size_t base = 0; base < pending_.size(); ++base)
    if (pending_[base].first >= 0) queue_.insert({pending_[base].due, base});
  rebuildRoutes();
  arrange(true, now);
}

void WatchCore::rebuildRoutes() {
  filesOf_.clear();
  listingsIn_.clear();
  listingNamed_.clear();
  linkedIn_.clear();
  for (std::size_t base = 0; base < bases_.size(); ++base) {
    for (const std::string& directory : bases_[base].fileDirectories) {
      std::vector<std::size_t>& users = filesOf_[directory];
      if (users.empty() || users.back() != base) users.push_back(base);
    }
    listingsIn_[bases_[base].listingDirectory].push_back(base);
    for (const LinkedName& link : links_[base])
      linkedIn_[link.target.directory].push_back({base, link});
    listingNamed_[{bases_[base].listingDirectory, lowered(bases_[base].listingName)}]
        .push_back(base);
  }
}

void WatchCore::dropWatch(Directory& directory, const std::string& path) {
  if (directory.state != DirectoryState::watched) return;
  watcher_.removeWatch(directory.watch);
  if (auto users = byWatch_.find(directory.watch); users != byWatch_.end()) {
    std::erase(users->second, path);
    if (users->second.empty()) byWatch_.erase(users);
  }
  directory.watch = -1;
}

bool WatchCore::watchAgain(const std::string& path) {
  Directory& directory = directories_[path];
  int watch = -1;
  bool polled = false;
  std::uint16_t error = watcher_.addWatch(path, watch, polled);
  if (error == support::kNoError) {
    if (directory.state == DirectoryState::watched && directory.watch == watch) {
      watcher_.removeWatch(watch);  // the same directory: the count added is taken back
      return false;
    }
    dropWatch(directory, path);
    countsChanged_ = true;
    bool before = directory.state == DirectoryState::watched || directory.seen;
    directory.state = DirectoryState::watched;
    directory.watch = watch;
    directory.seen = true;
    byWatch_[watch].push_back(path);
    // Where a link on the way leads; a path relative to the current
    // directory follows that directory, whatever its path.
    directory.leadsTo = support::isWholeHostPath(path) ? watcher_.whereLeads(path) : std::string();
    if (directory.leadsTo == path) directory.leadsTo.clear();
    if (polled && !before) actions_.rescanning(RescanCause::polled, path);
    return true;
  }
  bool missing = error == support::kPathNotFound || error == support::kFileNotFound;
  DirectoryState state = missing ? DirectoryState::missing : DirectoryState::refused;
  bool changed = directory.state != state || directory.watch >= 0;
  if (changed) countsChanged_ = true;
  dropWatch(directory, path);
  // Told once, when it starts to hold; then looked at every poll interval.
  if (state == DirectoryState::refused && directory.state != state)
    actions_.rescanning(RescanCause::unwatchable, path);
  directory.state = state;
  directory.leadsTo.clear();
  return changed;
}

void WatchCore::arrange(bool retry, std::int64_t now) {
  std::set<std::string> needed{settings_.configDirectory};
  if (!settings_.hostDirectory.empty()) needed.insert(settings_.hostDirectory);
  for (const auto* routes : {&filesOf_, &listingsIn_})
    for (const auto& entry : *routes) needed.insert(entry.first);
  for (const auto& entry : linkedIn_) needed.insert(entry.first);
  // Each needed path, then the directories on its way, and on the way to
  // where a symbolic link among them leads; those shared are looked at once.
  std::set<std::string> wanted;
  std::vector<std::string> ahead(needed.begin(), needed.end());
  while (!ahead.empty()) {
    std::string path = std::move(ahead.back());
    ahead.pop_back();
    if (!wanted.insert(path).second) continue;
    auto found = directories_.find(path);
    bool known = found != directories_.end();
    if (!known || (retry && found->second.state != DirectoryState::watched)) {
      bool seen = known && found->second.seen;
      if (watchAgain(path) && known && directories_[path].state == DirectoryState::watched) {
        // Back after it was missing or refused: what happened meanwhile is unknown.
        rescanDirectory(path, seen ? RescanCause::directoryAppeared : RescanCause::directoryCame,
                        now);
      }
    }
    const Directory& directory = directories_[path];
    if (std::string parent = support::hostParent(path); !parent.empty()) ahead.push_back(parent);
    if (!directory.leadsTo.empty())
      if (std::string parent = support::hostParent(directory.leadsTo); !parent.empty())
        ahead.push_back(parent);
  }
  for (auto it = directories_.begin(); it != directories_.end();) {
    if (!wanted.count(it->first)) {
      countsChanged_ = true;
      dropWatch(it->second, it->first);
      it = directories_.erase(it);
      continue;
    }
    bool isNeeded = needed.count(it->first) > 0;
    if (it->second.needed != isNeeded) countsChanged_ = true;
    it->second.needed = isNeeded;
    ++it;
  }
  missingIn_.clear();
  for (const auto& [path, directory] : directories_)
    if (directory.state == DirectoryState::missing)
      if (std::string parent = support::hostParent(path); !parent.empty())
        missingIn_[parent].push_back(support::hostName(path));
}

std::vector<std::string> WatchCore::neededAtOrBelow(const std::string& path) const {
  std::vector<std::string> found;
  for (auto it = directories_.lower_bound(path);
       it != directories_.end() && support::isAtOrBelow(it->first, path); ++it)
    if (it->second.needed) found.push_back(it->first);
  // Where a link leads there. (A path relative to the current directory
  // follows that directory wherever it is renamed or mounted over.)
  for (const auto& [other, directory] : directories_) {
    if (!directory.needed || support::isAtOrBelow(other, path)) continue;
    if (!directory.leadsTo.empty() && support::isAtOrBelow(directory.leadsTo, path)) found.push_back(other);
  }
  return found;
}

void WatchCore::followAgain(const std::string& path, RescanCause cause, std::int64_t now) {
  const Directory before = directories_[path];
  // The way first, so a directory made or re-pointed there is watched
  // before the path is looked at.
  std::vector<std::string> way;
  for (std::string at = support::hostParent(path); !at.empty(); at = support::hostParent(at))
    way.push_back(at);
  for (auto at = way.rbegin(); at != way.rend(); ++at) {
    auto found = directories_.find(*at);
    if (found == directories_.end() || !found->second.needed) watchAgain(*at);
  }
  if (!watchAgain(path)) return;
  const Directory& after = directories_[path];
  if (after.state == DirectoryState::watched && before.state != DirectoryState::watched)
    cause = before.seen ? RescanCause::directoryAppeared : RescanCause::directoryCame;
  if (path == settings_.hostDirectory && path != settings_.configDirectory) {
    auto current = directories_.find(settings_.configDirectory);
    bool same = current != directories_.end() && after.state == DirectoryState::watched &&
                current->second.watch == after.watch;
    if (!same) actions_.rescanning(RescanCause::hostMoved, path);
  }
  rescanDirectory(path, cause, now);
}

void WatchCore::nameChanged(const std::string& path, const ChangeEvent& event, std::int64_t now) {
  const std::string& name = event.name;
  if (path == settings_.configDirectory && sameNameIgnoringCase(name, settings_.configName))
    settle(reload_, now);
  if (event.kind != ChangeEvent::Kind::changed) {
    // A name on the way to a directory that matters: renamed, removed,
    // made, or a link re-pointed (a new link renamed over the old one).
    std::string child = support::joinHostPath(path, name);
    if (directories_.count(child)) {
      for (const std::string& below : neededAtOrBelow(child))
        followAgain(below, RescanCause::pathChanged, now);
      arrange(false, now);
    } else if (event.kind == ChangeEvent::Kind::added) {
      // One waited for, made in another case than stored: a run finds it by
      // folding, so FBASES.DAT's paths are worked out again.
      if (auto waited = missingIn_.find(path); waited != missingIn_.end())
        for (const std::string& missing : waited->second)
          if (missing != name && sameNameIgnoringCase(missing, name)) {
            if (reload_.first < 0) reload_.first = now;
            reload_.due = now;
          }
    }
  }
  if (auto found = listingNamed_.find({path, lowered(name)}); found != listingNamed_.end()) {
    bool listing = true, edited = false;
    for (std::size_t base : found->second) {
      // The run's own stores (and closes) leave the listing as its pass did.
      if (!actions_.listingChanged(base)) continue;
      edited = true;
      Due before = dueOf(base);
      Pending& pending = pending_[base];
      pending.full = true;
      pending.names.clear();
      settle(pending, now);
      requeue(base, before);
    }
    // Ours alone: not a change for a base whose files lie beside the
    // listings either, or each pass would start the next.
    if (listing && !edited) return;
  }
  // The file a link leads to: a change of the entries naming the link.
  if (auto found = linkedIn_.find(path); found != linkedIn_.end()) {
    for (const auto& [base, link] : found->second) {
      if (link.target.name != name) continue;
      Due before = dueOf(base);
      Pending& pending = pending_[base];
      if (!pending.full) pending.names.insert(link.link);
      settle(pending, now);
      requeue(base, before);
    }
  }
  if (auto found = filesOf_.find(path); found != filesOf_.end()) {
    for (std::size_t base : found->second) {
      Due before = dueOf(base);
      Pending& pending = pending_[base];
      if (!pending.full) pending.names.insert({path, name});
      settle(pending, now);
      requeue(base, before);
    }
  }
}

void WatchCore::handle(const ChangeEvent& event, std::int64_t now) {
  if (event.kind == ChangeEvent::Kind::lostAll) {
    actions_.rescanning(RescanCause::eventsLost, {});
    rescanEverything(now);
    return;
  }
  if (event.kind == ChangeEvent::Kind::mounts) {
    std::vector<std::string> affected;
    for (const auto& [path, directory] : directories_) {
      if (!directory.needed) continue;
      if (!support::isWholeHostPath(path)) continue;  // it follows the current directory
      bool through = event.name.empty() || support::isAtOrBelow(path, event.name);
      for (std::string at = support::hostParent(path); !through && !at.empty();
           at = support::hostParent(at))
        through = support::isAtOrBelow(at, event.name);
      through = through || (!directory.leadsTo.empty() && support::isAtOrBelow(directory.leadsTo, event.name));
      if (through) affected.push_back(path);
    }
    for (const std::string& path : affected) followAgain(path, RescanCause::mounted, now);
    arrange(false, now);
    return;
  }
  auto found = byWatch_.find(event.watch);
  if (found == byWatch_.end()) return;  // a watch ended since
  // Two paths may lead to one directory, and so to one watch.
  std::vector<std::string> paths = found->second;
  if (event.kind == ChangeEvent::Kind::gone) {
    // The watcher ended it: nothing to remove.
    byWatch_.erase(found);
    for (const std::string& path : paths) {
      Directory& directory = directories_[path];
      directory.state = DirectoryState::missing;
      directory.watch = -1;
    }
    countsChanged_ = true;
  }
  for (const std::string& path : paths) {
    switch (event.kind) {
      case ChangeEvent::Kind::changed:
      case ChangeEvent::Kind::added:
      case ChangeEvent::Kind::removed:
        nameChanged(path, event, now);
        break;
      case ChangeEvent::Kind::lost:
        rescanDirectory(path, RescanCause::eventsLost, now);
        // What was lost may be a directory that came, or a rename on the way.
        for (const std::string& below : neededAtOrBelow(path))
          if (below != path) followAgain(below, RescanCause::pathChanged, now);
        retryUnwatched_ = true;
        break;
      case ChangeEvent::Kind::gone: {
        // Watched again by its path: a directory put in its place is seen
        // at once; one that is not there is waited for through its parent.
        bool needed = directories_[path].needed;
        watchAgain(path);
        if (needed) rescanDirectory(path, RescanCause::directoryGone, now);
        for (const std::string& below : neededAtOrBelow(path))
          if (below != path) followAgain(below, RescanCause::pathChanged, now);
        break;
      }
      case ChangeEvent::Kind::lostAll:
      case ChangeEvent::Kind::mounts:
        break;
    }
  }
  if (event.kind == ChangeEvent::Kind::gone) arrange(false, now);
}

void WatchCore::runOn(std::size_t base, Pending& pending, std::int64_t now) {
  Due before = dueOf(base);
  Pending taken = std::move(pending);
  pending = {};
  requeue(base, before);
  std::vector<ChangedName> names(taken.names.begin(), taken.names.end());
  bool left = taken.full ? actions_.passBase(base) : actions_.refreshNames(base, names);
  // Written by another process while the pass worked: once more, after a while.
  if (!left) markFull(base, now + settings_.settleMs);
  takeLinks(base, now);
}

void WatchCore::work(std::int64_t now) {
  if (reload_.first >= 0 && reload_.due <= now) {
    reload(now);
    return;
  }
  // The base due first (of two due alike, the first in FBASES.DAT).
  if (queue_.empty() || queue_.begin()->first > now) return;
  std::size_t chosen = queue_.begin()->second;
  runOn(chosen, pending_[chosen], now);
}

std::int64_t WatchCore::nextDue(std::int64_t now) const {
  std::int64_t due = nextAudit_;
  if (anyUnwatched()) due = std::min(due, nextPoll_);
  if (settings_.heartbeatMs > 0) due = std::min(due, nextHeartbeat_);
  if (reload_.first >= 0) due = std::min(due, reload_.due);
  if (!queue_.empty()) due = std::min(due, queue_.begin()->first);
  if (retryUnwatched_) due = now;
  return due;
}

void WatchCore::turn(std::int64_t longestWaitMs) {
  std::int64_t now = now_();
  std::int64_t wait = std::max<std::int64_t>(0, nextDue(now) - now);
  if (longestWaitMs >= 0) wait = std::min(wait, longestWaitMs);
  std::vector<ChangeEvent> events;
  watcher_.readEvents(static_cast<int>(std::min<std::int64_t>(wait, 0x7fffffff)), events);
  now = now_();
  for (const ChangeEvent& event : events) handle(event, now);
  tellWatching();

  if (now >= nextAudit_) {
    nextAudit_ = now + settings_.auditIntervalMs;
    actions_.rescanning(RescanCause::audit, {});
    rescanEverything(now);
  }
  if (anyUnwatched() && now >= nextPoll_) {
    nextPoll_ = now + settings_.pollIntervalMs;
    // What could not be watched is looked at as a whole, and tried again;
    // it was told when that began.
    for (const auto& [path, directory] : directories_)
      if (directory.state == DirectoryState::refused)
        for (const auto* routes : {&filesOf_, &listingsIn_})
          if (auto found = routes->find(path); found != routes->end())
            for (std::size_t base : found->second) markFull(base, now);
    retryUnwatched_ = true;
  } else if (!anyUnwatched()) {
    nextPoll_ = now + settings_.pollIntervalMs;
  }
  if (retryUnwatched_) {
    retryUnwatched_ = false;
    arrange(true, now);
  }
  tellWatching();
  if (settings_.heartbeatMs > 0 && now >= nextHeartbeat_) {
    nextHeartbeat_ = now + settings_.heartbeatMs;
    actions_.heartbeat();
  }
  work(now);
  if (caughtUp()) {
    if (!caughtUpTold_) actions_.caughtUp();
    caughtUpTold_ = true;
  } else {
    caughtUpTold_ = false;
  }
}

}  // namespace stampwel
