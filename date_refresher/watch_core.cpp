/*
 * Turns what the watcher reports into pending work for each base and hands it to the writer a
 * piece at a time. bases_, pending_ and stamps_ run in parallel by base index; filesOf_ and
 * listingsIn_ lead from a directory to those indexes, and byWatch_ from a watch number to its
 * paths. start comes first, then repeated turns: each reads events, routes them through handle and
 * nameChanged, sees to the timers, and ends in work. The stamps tell the run's own stores from
 * another's edits, without which a pass would set off the next.
 */
#include "watch_core.h"

#include <algorithm>

#include "system/dos_errors.h"

namespace stampwel {
namespace {

using support::ChangeEvent;

// Folds ASCII letters only: "Games.dir" equals "GAMES.DIR", while bytes above 127 must agree
// exactly. Names of different lengths are never equal.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Works on the text alone and asks no file system. "a/b/" gives "a", "a" gives ".", and "/", "C:\"
// and "." give an empty string, which is what ends the climb in arrange.
std::string parentDirectory(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && isSeparator(path[end - 1]) && !(end == 3 && path[1] == ':')) --end;
  std::string trimmed = path.substr(0, end);
  bool root = trimmed == "/" || trimmed == "\\" ||
              (trimmed.size() == 3 && trimmed[1] == ':' && isSeparator(trimmed[2]));
  if (trimmed.empty() || trimmed == "." || root) return {};
  std::size_t cut = trimmed.find_last_of("/\\");
  if (cut == std::string::npos) return trimmed.size() == 2 && trimmed[1] == ':' ? "" : ".";
  // Keep the separator of a root: "/a" is in "/", "C:\a" in "C:\".
  if (cut == 0 || (cut == 2 && trimmed[1] == ':')) return trimmed.substr(0, cut + 1);
  return trimmed.substr(0, cut);
}

WatchCore::WatchCore(support::ChangeWatcher& watcher, WatchActions& actions,
                     WatchSettings settings, std::function<std::int64_t()> now)
    : watcher_(watcher), actions_(actions), settings_(std::move(settings)), now_(std::move(now)) {}

void WatchCore::start() {
  std::int64_t now = now_();
  // Watch before reading: an edit made while it is read is seen.
  ensureWatched(settings_.configDirectory, true, now);
  reload_ = {};
  reload(now);
  // The reading arranged without retrying; this call tries once more whatever was missing or
  // refused a moment ago. It also covers a reading that failed, which leaves no bases but still
  // needs FBASES.DAT's directory watched.
  arrange(true, now);
  for (std::size_t base = 0; base < bases_.size(); ++base) markFull(base, now);
  nextAudit_ = now + settings_.auditIntervalMs;
  nextPoll_ = now + settings_.pollIntervalMs;
  nextHeartbeat_ = now + settings_.heartbeatMs;
}

// Drops pending work without doing it, so the caller's pass must have covered every base. The
// stamps are taken after that pass: the events of its stores, still unread in the watcher, then
// compare equal and start nothing.
void WatchCore::takeAllAsCurrent() {
  for (std::size_t base = 0; base < bases_.size(); ++base) {
    pending_[base] = {};
    recordStamps(base);
  }
}

void WatchCore::reloadAndRescan() { rescanEverything(now_()); }

bool WatchCore::caughtUp() const {
  if (reload_.first >= 0) return false;
  return std::all_of(pending_.begin(), pending_.end(),
                     [](const Pending& pending) { return pending.first < 0; });
}

std::size_t WatchCore::watchedDirectories() const {
  return static_cast<std::size_t>(
      std::count_if(directories_.begin(), directories_.end(),
                    [](const auto& entry) { return entry.second.state == DirectoryState::watched; }));
}

std::size_t WatchCore::unwatchedDirectories() const {
  return directories_.size() - watchedDirectories();
}

bool WatchCore::anyUnwatched() const { return unwatchedDirectories() > 0; }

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
  Pending& pending = pending_[base];
  pending.full = true;
  // A full pass covers these names. nameChanged likewise adds none while full is set.
  pending.names.clear();
  bool idle = pending.first < 0;
  if (idle) pending.first = due;
  // Work already waiting can only be brought forward here, never put off, and its first stays, so
  // the settleMostMs limit still counts from the earliest change.
  pending.due = idle ? due : std::min(pending.due, due);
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
  // What was lost may have been the end of a watch: every directory is
  // watched again by its path before it is looked at.
  for (const auto& [path, directory] : directories_)
    if (directory.state == DirectoryState::watched) watcher_.removeWatch(directory.watch);
  // Emptied first, so that arrange meets every path as new and does not report each one as a
  // directory that appeared.
  directories_.clear();
  byWatch_.clear();
  arrange(true, now);
  if (reload_.first < 0) reload_.first = now;
  reload_.due = now;
  // These marks are put on the old indexes. The reading due now runs first and carries them over
  // to the bases it keeps.
  for (std::size_t base = 0; base < bases_.size(); ++base) markFull(base, now);
}

void WatchCore::reload(std::int64_t now) {
  // Cleared before the reading, so one that fails is not repeated at once: it waits for the next
  // change, audit or reload request.
  reload_ = {};
  std::vector<WatchedBase> fresh;
  if (!actions_.reloadBases(fresh)) return;
  std::vector<Pending> pending(fresh.size());
  std::vector<ListingStamp> stamps(fresh.size());
  // Each old base is matched once, so two identical records pair with two different old ones. From
  // A, B to B, C: B moves to index 0 with its pending work and stamp, and C gets a full pass due
  // now.
  std::vector<bool> taken(bases_.size(), false);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    bool kept = false;
    for (std::size_t j = 0; j < bases_.size() && !kept; ++j) {
      if (taken[j] || bases_[j].identity != fresh[i].identity) continue;
      taken[j] = kept = true;
      pending[i] = std::move(pending_[j]);
      stamps[i] = stamps_[j];
    }
    if (!kept) pending[i] = Pending{true, {}, now, now};  // new or changed: a full pass
  }
  // All three vectors are replaced before the routes and watches, because arrange may find a
  // directory that has appeared and mark its bases by their new indexes.
  bases_ = std::move(fresh);
  pending_ = std::move(pending);
  stamps_ = std::move(stamps);
  rebuildRoutes();
  arrange(false, now);
}

void WatchCore::rebuildRoutes() {
  filesOf_.clear();
  listingsIn_.clear();
  for (std::size_t base = 0; base < bases_.size(); ++base) {
    for (const std::string& directory : bases_[base].fileDirectories) {
      // Bases are added in rising order, so looking at the last user is enough to keep a base in
      // once when it lists the same directory twice.
      std::vector<std::size_t>& users = filesOf_[directory];
      if (users.empty() || users.back() != base) users.push_back(base);
    }
    listingsIn_[bases_[base].listingDirectory].push_back(base);
  }
}

// Brings one path to watched, missing or refused. A path in directories_ that is not watched is
// left alone unless retry is set; a new path is tried either way.
void WatchCore::ensureWatched(const std::string& path, bool retry, std::int64_t now) {
  auto found = directories_.find(path);
  bool known = found != directories_.end();
  if (known && (found->second.state == DirectoryState::watched || !retry)) return;
  int watch = -1;
  bool polled = false;
  std::uint16_t error = watcher_.addWatch(path, watch, polled);
  Directory& directory = directories_[path];
  if (error == support::kNoError) {
    directory = {DirectoryState::watched, watch};
    byWatch_[watch].push_back(path);
    if (polled) actions_.rescanning(RescanCause::polled, path);
    // Back after it was missing or refused: what happened meanwhile is unknown.
    if (known) rescanDirectory(path, RescanCause::directoryAppeared, now);
    return;
  }
  // The two not-found errors make a directory one to wait for through its parent. Any other error
  // makes it refused, to be tried again at the poll interval.
  bool missing = error == support::kPathNotFound || error == support::kFileNotFound;
  DirectoryState state = missing ? DirectoryState::missing : DirectoryState::refused;
  // Told only when the state is new, so a retry that is refused again adds no line here.
  if (!known || directory.state != state) {
    if (state == DirectoryState::refused) actions_.rescanning(RescanCause::unwatchable, path);
  }
  directory = {state, -1};
}

void WatchCore::arrange(bool retry, std::int64_t now) {
  std::set<std::string> wanted{settings_.configDirectory};
  for (const auto* routes : {&filesOf_, &listingsIn_})
    for (const auto& entry : *routes) wanted.insert(entry.first);
  // Goes over a copy, since the climb below adds parents to wanted. With "/a/b/c" wanted and only
  // "/a" there, "/a/b" and "/a" are added, and the climb stops at "/a" once it is watched.
  for (const std::string& path : std::set<std::string>(wanted)) {
    ensureWatched(path, retry, now);
    // Not there: its parent tells when it comes (and so on up).
    std::vector<std::string> waited;
    for (std::string at = path; directories_[at].state == DirectoryState::missing;) {
      waited.push_back(at);
      at = parentDirectory(at);
      if (at.empty()) break;
      wanted.insert(at);
      ensureWatched(at, retry, now);
    }
    // One made before its parent's watch was in place tells nothing there:
    // looked for once more, nearest the parent first.
    for (auto at = waited.rbegin(); at != waited.rend(); ++at)
      if (directories_[*at].state == DirectoryState::missing) ensureWatched(*at, true, now);
  }
  // Done after the climb, when wanted also holds the parents being waited on; earlier, their
  // watches would be dropped here.
  for (auto it = directories_.begin(); it != directories_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    if (it->second.state == DirectoryState::watched) {
      watcher_.removeWatch(it->second.watch);
      std::erase(byWatch_[it->second.watch], it->first);
      if (byWatch_[it->second.watch].empty()) byWatch_.erase(it->second.watch);
    }
    it = directories_.erase(it);
  }
  missingIn_.clear();
  for (const auto& [path, directory] : directories_) {
    if (directory.state != DirectoryState::missing) continue;
    std::string parent = parentDirectory(path);
    // Trailing separators go first, or "/a/b/" would give an empty name instead of "b" and its
    // arrival would never be recognised.
    std::string name = path.substr(0, path.find_last_not_of("/\\") + 1);
    name = name.substr(name.find_last_of("/\\") + 1);
    if (!parent.empty() && !name.empty()) missingIn_[parent].push_back(name);
  }
}

// One name can matter in several ways, so the checks run one after another: FBASES.DAT, a listing,
// an entry's file, a missing directory. Only a listing event that the run itself caused stops
// early.
void WatchCore::nameChanged(const std::string& path, const std::string& name, std::int64_t now) {
  if (path == settings_.configDirectory && sameNameIgnoringCase(name, settings_.configName))
    settle(reload_, now);
  if (auto found = listingsIn_.find(path); found != listingsIn_.end()) {
    bool listing = false, edited = false;
    for (std::size_t base : found->second) {
      if (!sameNameIgnoringCase(name, bases_[base].listingName)) continue;
      listing = true;
      // The run's own stores (and closes) leave the stamp they recorded.
      if (actions_.listingStamp(base) == stamps_[base]) continue;
      edited = true;
      Pending& pending = pending_[base];
      pending.full = true;
      pending.names.clear();
      settle(pending, now);
    }
    // Ours alone: not a change for a base whose files lie beside the
    // listings either, or each pass would start the next.
    if (listing && !edited) return;
  }
  if (auto found = filesOf_.find(path); found != filesOf_.end()) {
    for (std::size_t base : found->second) {
      Pending& pending = pending_[base];
      if (!pending.full) pending.names.insert({path, name});
      // Reached for a full base too: its pass also waits until the changes calm down.
      settle(pending, now);
    }
  }
  // A name in the parent of a directory that is not there: perhaps it is now.
  if (auto found = missingIn_.find(path); found != missingIn_.end())
    for (const std::string& missing : found->second)
      if (sameNameIgnoringCase(missing, name)) retryUnwatched_ = true;
}

void WatchCore::handle(const ChangeEvent& event, std::int64_t now) {
  if (event.kind == ChangeEvent::Kind::lostAll) {
    actions_.rescanning(RescanCause::eventsLost, {});
    rescanEverything(now);
    return;
  }
  auto found = byWatch_.find(event.watch);
  if (found == byWatch_.end()) return;  // a watch ended since
  // Two paths may lead to one directory, and so to one watch.
  std::vector<std::string> paths = found->second;
  // The paths were copied above because this erase, and the new watch made below, change byWatch_
  // while they are gone through.
  if (event.kind == ChangeEvent::Kind::gone) byWatch_.erase(found);
  for (const std::string& path : paths) {
    switch (event.kind) {
      case ChangeEvent::Kind::changed:
      case ChangeEvent::Kind::added:
      case ChangeEvent::Kind::removed:
        nameChanged(path, event.name, now);
        break;
      case ChangeEvent::Kind::lost:
        rescanDirectory(path, RescanCause::eventsLost, now);
        retryUnwatched_ = true;  // what was lost may be a directory that came
        break;
      case ChangeEvent::Kind::gone:
        // Forgotten first, so that ensureWatched tries the path as a new one and the bases are
        // rescanned once, as gone, not also as appeared.
        directories_.erase(path);
        // Watched again by its path: a directory put in its place is seen
        // at once; one that is not there is waited for through its parent.
        ensureWatched(path, true, now);
        rescanDirectory(path, RescanCause::directoryGone, now);
        break;
      case ChangeEvent::Kind::lostAll:
        break;
    }
  }
  // If the path is now missing, this adds its parent's watch and its name to missingIn_, without
  // which its return would go unnoticed.
  if (event.kind == ChangeEvent::Kind::gone) arrange(false, now);
}

// Bases may share one listing file. All of them take the new stamp, or a pass over one would look
// like another's edit to the rest.
void WatchCore::recordStamps(std::size_t base) {
  for (std::size_t other : listingsIn_[bases_[base].listingDirectory])
    if (sameNameIgnoringCase(bases_[other].listingName, bases_[base].listingName))
      stamps_[other] = actions_.listingStamp(other);
}

void WatchCore::runOn(std::size_t base, Pending& pending) {
  // Emptied before the writer runs, so the base counts as done even when its pass fails; a later
  // change or the audit brings it back.
  Pending taken = std::move(pending);
  pending = {};
  // Someone wrote the listing since the run last did, and its event is not
  // read yet: the names alone would not cover that.
  if (!taken.full && actions_.listingStamp(base) != stamps_[base]) taken.full = true;
  if (taken.full)
    actions_.passBase(base);
  else
    actions_.refreshNames(base, std::vector<ChangedName>(taken.names.begin(), taken.names.end()));
  recordStamps(base);
}

// A due reading of FBASES.DAT goes first and alone, since it can change what every index in
// pending_ means.
void WatchCore::work(std::int64_t now) {
  if (reload_.first >= 0 && reload_.due <= now) {
    reload(now);
    return;
  }
  // The size stands for none chosen. The earliest due wins, and a tie goes to the lower index: of
  // 40, 30 and 30 at time 50, base 1 is taken.
  std::size_t chosen = pending_.size();
  for (std::size_t base = 0; base < pending_.size(); ++base) {
    const Pending& pending = pending_[base];
    if (pending.first < 0 || pending.due > now) continue;
    if (chosen == pending_.size() || pending.due < pending_[chosen].due) chosen = base;
  }
  if (chosen < pending_.size()) runOn(chosen, pending_[chosen]);
}

// May lie in the past when work is left over; turn then waits 0 and only collects the events
// already there.
std::int64_t WatchCore::nextDue(std::int64_t now) const {
  std::int64_t due = nextAudit_;
  if (anyUnwatched()) due = std::min(due, nextPoll_);
  if (settings_.heartbeatMs > 0) due = std::min(due, nextHeartbeat_);
  if (reload_.first >= 0) due = std::min(due, reload_.due);
  for (const Pending& pending : pending_)
    if (pending.first >= 0) due = std::min(due, pending.due);
  if (retryUnwatched_) due = now;
  return due;
}

void WatchCore::turn(std::int64_t longestWaitMs) {
  std::int64_t now = now_();
  std::int64_t wait = std::max<std::int64_t>(0, nextDue(now) - now);
  if (longestWaitMs >= 0) wait = std::min(wait, longestWaitMs);
  std::vector<ChangeEvent> events;
  // Cut to what an int holds, about 24 days. A wait cut short just makes the next turn wait again.
  watcher_.readEvents(static_cast<int>(std::min<std::int64_t>(wait, 0x7fffffff)), events);
  // Read again because the wait may have been long: settle times count from when the events were
  // taken in.
  now = now_();
  for (const ChangeEvent& event : events) handle(event, now);

  if (now >= nextAudit_) {
    // Counted from now and not from the missed time, so a long delay leads to one audit, not
    // several in a row.
    nextAudit_ = now + settings_.auditIntervalMs;
    actions_.rescanning(RescanCause::audit, {});
    rescanEverything(now);
  }
  if (anyUnwatched() && now >= nextPoll_) {
    nextPoll_ = now + settings_.pollIntervalMs;
    // What could not be watched is looked at as a whole, and tried again.
    for (const auto& [path, directory] : directories_)
      if (directory.state == DirectoryState::refused)
        rescanDirectory(path, RescanCause::unwatchable, now);
    retryUnwatched_ = true;
  } else if (!anyUnwatched()) {
    // Kept moving while everything is watched, so that a directory lost later gets a whole
    // interval before its first poll.
    nextPoll_ = now + settings_.pollIntervalMs;
  }
  // However many events asked for a retry, the directories are tried once a turn.
  if (retryUnwatched_) {
    retryUnwatched_ = false;
    arrange(true, now);
  }
  if (settings_.heartbeatMs > 0 && now >= nextHeartbeat_) {
    nextHeartbeat_ = now + settings_.heartbeatMs;
    actions_.heartbeat();
  }
  work(now);
  if (caughtUp()) {
    // Told on the change from pending to caught up, not on every idle turn.
    if (!caughtUpTold_) actions_.caughtUp();
    caughtUpTold_ = true;
  } else {
    caughtUpTold_ = false;
  }
}

}  // namespace stampwel
