// What the watch mode asks of the writer: the bases as FBASES.DAT gives
// them now, a full pass over one base, and the entries of one base that
// could name some changed names brought to what a full pass would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "watch/change_watcher.h"

namespace stampwel {

// One base of FBASES.DAT as the watch sees it.
struct WatchedBase {
  // Equal between two readings of FBASES.DAT exactly when the base is the
  // same (its record's bytes): a base that is not the same gets a full pass.
  std::string identity;
  // The directories its entries' files are looked up in, as paths of this
  // system; one that is not there is the path it would have.
  std::vector<std::string> fileDirectories;
  // Where its listing is, and the listing's name there.
  std::string listingDirectory;
  std::string listingName;
};

// A name that changed in one of a base's file directories.
struct ChangedName {
  std::string directory;
  std::string name;
  auto operator<=>(const ChangedName&) const = default;
};

// A symbolic link an entry of a base names, and the file it leads to: a
// change of that file is a change of the entry's.
struct LinkedName {
  ChangedName link;    // the link's directory and name
  ChangedName target;  // those of the file it leads to
  auto operator<=>(const LinkedName&) const = default;
};

// What a listing file is, as far as it tells whether anyone wrote it
// since: the writer fills in what its system gives (file number, size,
// last-write and change times, finest first). Equal stamps: no one did.
struct ListingStamp {
  bool exists = false;
  std::uint64_t volume = 0;
  std::uint64_t fileId = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const ListingStamp&) const = default;
};

// What the watch watches, for the operator and the status line.
struct WatchCounts {
  std::size_t bases = 0;
  std::size_t needed = 0;    // directories the bases and FBASES.DAT need
  std::size_t missing = 0;   // of those, not there
  std::size_t refused = 0;   // of those and of the ones on the way, not watchable
  std::size_t watched = 0;   // every directory watched
  std::size_t onTheWay = 0;  // of those, only on the way to a needed one
  support::WatchLimit limit; // compared at the interval for want of watches
  bool operator==(const WatchCounts&) const = default;
};

// Why a base or a directory is looked at as a whole, for the line that says so.
enum class RescanCause {
  eventsLost,         // the system said it lost events
  directoryGone,      // the directory was removed or replaced
  directoryCame,      // a directory that was not there since the watch started now is
  directoryAppeared,  // a directory that was not there, or could not be watched, is again
  pathChanged,        // on the way: a directory renamed, removed or replaced, a link re-pointed
  mounted,            // a file system was mounted or unmounted on the way
  hostMoved,          // the host directory's path leads to another directory now
  unwatchable,        // the system refused a watch: looked at every poll interval
  polled,             // a file system that reports nothing as it happens
  audit,              // the pass at the long interval
};

class WatchActions {
 public:
  virtual ~WatchActions() = default;

  // Reads FBASES.DAT again, into `bases` in its order; false when it cannot
  // be read now (the watch then keeps the bases it had). Bases are named
  // by their index in the last reading in every call below.
  virtual bool reloadBases(std::vector<WatchedBase>& bases) = 0;
  // One full pass over the base's listing, as a run makes it. False when
  // another process wrote the listing while the pass worked, so the pass
  // cannot tell its own stores from that: it is to be made again.
  virtual bool passBase(std::size_t base) = 0;
  // The base's entries that could name one of `names` (by their exact
  // name, by folding, or by a wildcard) made as a full pass would make
  // them; every entry where the listing is not as the last pass left it.
  // Returns as passBase.
  virtual bool refreshNames(std::size_t base, const std::vector<ChangedName>& names) = 0;
  // The links the base's entries were found to name, by the passes over it
  // so far (a full pass finds them all).
  virtual std::vector<LinkedName> linksOf(std::size_t /*base*/) { return {}; }
  // Whether the base's listing is other now than the last pass over it
  // left it: written, replaced, made or removed by someone else since.
  virtual bool listingChanged(std::size_t base) = 0;

  // Told, for what the operator and the service manager hear.
  virtual void rescanning(RescanCause, const std::string& /*directory*/) {}
  // What is watched, whenever that changes; a limit reached or gone among it.
  virtual void watching(const WatchCounts&) {}
  virtual void caughtUp() {}   // every change seen so far is in the listings
  virtual void heartbeat() {}  // at the heartbeat interval, while the watch works
};

}  // namespace stampwel
