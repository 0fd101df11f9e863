// common/watch: changes in directories, as the system reports them or as a
// comparison of a directory at an interval finds them.
//
// Notice of changes in directories, behind one small interface so the watch
// mode can run on any platform and tests can lose events at will. One watch
// covers one directory by its path, never its subdirectories, and never a
// single file: a file saved by rename replaces the file a per-file watch
// would follow. Each platform has its own implementation (posix/ with Linux
// inotify or polling, windows/ with ReadDirectoryChangesW).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace support {

class FileSystem;

struct ChangeEvent {
  enum class Kind {
    changed,  // `name` was written or its attributes changed
    added,    // `name` was created or renamed into the directory
    removed,  // `name` was removed or renamed out of it
    lost,     // events of this watch may have been lost: look at everything in it
    lostAll,  // events of every watch may have been lost
    gone,     // the directory was removed, renamed or unmounted: the watch has ended
    // A file system was mounted or unmounted at `name`, a whole path (empty:
    // somewhere): a path through it may lead to another directory now.
    mounts,
  };
  Kind kind = Kind::changed;
  int watch = -1;    // the watch it came from; -1 with lostAll and mounts
  std::string name;  // the name inside the directory, with changed, added, removed
};

// Directories the watcher compares at the interval because the system
// refused it more watches (or any), with that limit named and its value.
struct WatchLimit {
  std::size_t directories = 0;
  std::string limit;  // "fs.inotify.max_user_watches is 8192"; empty when none is reached
  bool operator==(const WatchLimit&) const = default;
};

class ChangeWatcher {
 public:
  using WatchId = int;

  virtual ~ChangeWatcher() = default;

  // Starts watching the directory at `path`: 0 with `watch` set, or the
  // error number (dos_errors.h) of why not; kPathNotFound or kFileNotFound
  // when it is not there. `polled` is true where changes are found by
  // comparing the directory with what it held an interval before rather
  // than reported as they happen (no notice on this system, or a network or
  // user-space file system that gives none for what other machines do): they
  // come late. A path to a directory already watched gives that same watch,
  // counted: it ends with its last removeWatch. So a caller tells by the
  // watch whether a path still leads to the directory it led to, and keeps
  // the watch without a gap by adding it again before it removes it. Where
  // the system refuses more watches, the watcher compares the directory at
  // the interval instead (limit() counts those) and adds it all the same.
  virtual std::uint16_t addWatch(const std::string& path, WatchId& watch, bool& polled) = 0;
  // Ends a watch; what it still had queued is dropped. A watch that has
  // reported `gone` needs no removal.
  virtual void removeWatch(WatchId watch) = 0;
  // Appends what happened since the last call, waiting up to `timeoutMs`
  // (-1: as long as it takes) for the first event, and no longer once a
  // break or a reload is pending (break_signals.h). Never fails: a failure
  // of the system's own reading is reported as lostAll.
  virtual void readEvents(int timeoutMs, std::vector<ChangeEvent>& events) = 0;
  // Where `path` leads now, every symbolic link on the way followed, as a
  // whole path; empty when some part of it is not there.
  virtual std::string whereLeads(const std::string& path) = 0;
  // The directories compared for want of watches, and why.
  virtual WatchLimit limit() const { return {}; }
};

// This system's watcher; directories it cannot watch by notification are
// compared with what they held `pollIntervalMs` before.
std::unique_ptr<ChangeWatcher> makeChangeWatcher(FileSystem& fs, std::int64_t pollIntervalMs);

// Milliseconds on a clock that never goes back.
std::int64_t monotonicMilliseconds();

}  // namespace support
