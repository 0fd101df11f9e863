// The watch mode's core: it keeps one watch per directory that matters
// (each base's file directories, the directories of the listings and of
// FBASES.DAT, the host directory) and per directory on the way to each of
// them, up to the root: a directory renamed, removed or replaced there, a
// symbolic link re-pointed or a file system mounted on the way makes the
// paths below it lead elsewhere, and they are followed again. It routes what
// the watcher reports to the bases it concerns, gathers each base's changes
// for a settle time and hands them to the writer. Whatever may have been
// missed (events lost, a directory gone or replaced, a watch refused)
// becomes a full pass of the bases concerned, one base per turn, with the
// watcher read between turns. A path watched again that still leads to the
// same directory keeps its watch, so a rescan changes no watch it need not.
// Nothing here ends the run: a directory that cannot be watched is looked
// at again at the poll interval.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "watch/change_watcher.h"
#include "watch_actions.h"

namespace stampwel {

struct WatchSettings {
  std::string configDirectory = ".";
  std::string configName = "FBASES.DAT";
  // The host directory as a whole path, watched with the directories on its
  // way so a rename of it is told; empty: not watched by that path.
  std::string hostDirectory;
  std::int64_t settleMs = 50;         // after a base's first change
  std::int64_t settleMostMs = 2000;   // at most, while changes keep coming
  std::int64_t pollIntervalMs = 60'000;
  std::int64_t auditIntervalMs = 24 * 3'600'000LL;
  std::int64_t heartbeatMs = 0;       // 0: none
};

class WatchCore {
 public:
  WatchCore(support::ChangeWatcher& watcher, WatchActions& actions, WatchSettings settings,
            std::function<std::int64_t()> now = support::monotonicMilliseconds);

  // Watches FBASES.DAT's directory, reads the bases, watches their
  // directories and then asks for a full pass of every base: a change made
  // while those passes run is seen.
  void start();
  // For a caller that made the first full pass itself after start: takes
  // the base as current. What changed meanwhile is still in the watcher, or
  // taken in by takeInEvents.
  void takeAsCurrent(std::size_t base);
  // Takes in what the watcher holds now, without waiting and without doing
  // any of the work it calls for: between the bases of a long first pass,
  // so the system's queue never fills with what that pass did.
  void takeInEvents();
  // Reads FBASES.DAT again and looks at everything (SIGHUP).
  void reloadAndRescan();
  // One turn: waits for the watcher until the next thing is due (or at most
  // `longestWaitMs`; -1: no limit), takes in what it reported and does at
  // most one piece of work: a reading of FBASES.DAT or one base.
  void turn(std::int64_t longestWaitMs = -1);
  // Nothing pending: every change reported so far is in the listings.
  bool caughtUp() const;

  const std::vector<WatchedBase>& bases() const { return bases_; }
  WatchCounts counts() const;
  std::size_t watchedDirectories() const { return counts().watched; }
  std::size_t unwatchedDirectories() const { return counts().missing + counts().refused; }

 private:
  struct Pending {
    bool full = false;
    std::set<ChangedName> names;
    std::int64_t first = -1;  // -1: nothing pending
    std::int64_t due = 0;
  };
  // A base's pending work as it stood: where it was in the queue.
  struct Due {
    std::int64_t first;
    std::int64_t due;
  };
  Due dueOf(std::size_t base) const;
  // Puts the base where its pending work is due now, after a change to it.
  void requeue(std::size_t base, Due before);
  enum class DirectoryState { watched, missing, refused };
  struct Directory {
    DirectoryState state = DirectoryState::missing;
    int watch = -1;
    bool needed = false;  // by a base or FBASES.DAT, not only on the way to one
    bool seen = false;    // was there at some time since the watch started
    std::string leadsTo;  // where it led when watched, where that is another path (a link)
  };

  void handle(const support::ChangeEvent& event, std::int64_t now);
  void nameChanged(const std::string& directory, const support::ChangeEvent& event,
                   std::int64_t now);
  void settle(Pending& pending, std::int64_t now);
  void markFull(std::size_t base, std::int64_t due);
  // Marks the bases of a needed directory for a full pass, with a line.
  void rescanDirectory(const std::string& path, RescanCause cause, std::int64_t now);
  void rescanEverything(std::int64_t now);
  void reload(std::int64_t now);
  void rebuildRoutes();
  // Adds what is wanted (the needed directories and those on their way)
  // and not watched, retrying a missing or refused one only when `retry`;
  // ends the watches of what is no longer wanted.
  void arrange(bool retry, std::int64_t now);
  // Watches `path` again and tells whether it now leads to another
  // directory than before (or to none, or to one where there was none).
  bool watchAgain(const std::string& path);
  // Follows again a needed path whose way may have changed, and the way;
  // its bases get a pass, with a line for `cause`, where it leads elsewhere.
  void followAgain(const std::string& path, RescanCause cause, std::int64_t now);
  // The needed paths at or below `path`, and those whose link leads there.
  std::vector<std::string> neededAtOrBelow(const std::string& path) const;
  void dropWatch(Directory& directory, const std::string& path);
  void work(std::int64_t now);
  void runOn(std::size_t base, Pending& pending, std::int64_t now);
  // Takes the links the base's passes found; where they changed, the
  // directories they lead into are watched.
  void takeLinks(std::size_t base, std::int64_t now);
  std::int64_t nextDue(std::int64_t now) const;
  bool anyUnwatched() const;
  // Tells the writer what is watched, when that changed.
  void tellWatching();

  support::ChangeWatcher& watcher_;
  WatchActions& actions_;
  WatchSettings settings_;
  std::function<std::int64_t()> now_;

  std::vector<WatchedBase> bases_;
  std::vector<Pending> pending_;
  std::set<std::pair<std::int64_t, std::size_t>> queue_;  // (due, base) of the bases pending
  Pending reload_;                    // FBASES.DAT changed (names unused)
  bool retryUnwatched_ = false;
  bool caughtUpTold_ = false;
  support::WatchLimit limitTold_;
  WatchCounts countsTold_;
  bool countsChanged_ = true;

  // Every path watched or waited for: the needed ones and those on the way.
  std::map<std::string, Directory> directories_;
  std::map<int, std::vector<std::string>> byWatch_;  // a watch -> the paths that gave it
  std::map<std::string, std::vector<std::size_t>> filesOf_;     // directory -> bases
  std::vector<std::vector<LinkedName>> links_;  // each base's, as its passes found them
  // The directory a link leads into -> the bases and links that lead there.
  std::map<std::string, std::vector<std::pair<std::size_t, LinkedName>>> linkedIn_;
  std::map<std::string, std::vector<std::size_t>> listingsIn_;  // directory -> bases
  // (directory, listing name with ASCII letters folded) -> the bases of that listing.
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> listingNamed_;
  // A directory -> the names in it of directories waited for.
  std::map<std::string, std::vector<std::string>> missingIn_;
  std::int64_t nextPoll_ = 0;
  std::int64_t nextAudit_ = 0;
  std::int64_t nextHeartbeat_ = 0;
};


}  // namespace stampwel
