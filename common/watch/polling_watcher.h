// Changes found by comparing what a directory holds with what it held one
// interval before: its names, and each one's kind, size and last-write
// second (all a stored date is made of). For systems without notice of
// changes, and beside it for file systems that give none for what other
// machines do there. Portable: it sees directories through the FileSystem
// seam.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "watch/change_watcher.h"
#include "files/file_system.h"

namespace support {

class DirectoryPoller {
 public:
  DirectoryPoller(FileSystem& fs, std::int64_t intervalMs,
                  std::function<std::int64_t()> now = monotonicMilliseconds)
      : fs_(fs), intervalMs_(intervalMs), now_(std::move(now)) {}

  // Takes the directory's first picture now; fails as opening it fails.
  std::uint16_t watch(const std::string& path, int watch);
  void unwatch(int watch);
  bool empty() const { return directories_.empty(); }
  bool watches(int watch) const { return directories_.count(watch) > 0; }
  // Milliseconds until the next comparison is due (0: now; -1: nothing watched).
  std::int64_t msUntilDue() const;
  // Compares every directory once the interval is over: a name that came,
  // went or changed is reported; a directory that is gone or replaced
  // (another file number) ends with `gone`, one that cannot be read this
  // time reports `lost`.
  void compareIfDue(std::vector<ChangeEvent>& events);
  // The same for one directory, now.
  void compareNow(int watch, std::vector<ChangeEvent>& events);
  // The watch of a directory compared already with this volume and file
  // number; -1 when none is.
  int watchOf(std::uint64_t volume, std::uint64_t fileId) const;

 private:
  struct Entry {
    FileKind kind = FileKind::other;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    bool operator==(const Entry&) const = default;
  };
  struct Directory {
    std::string path;
    std::uint64_t volume = 0;
    std::uint64_t fileId = 0;
    std::map<std::string, Entry> entries;
  };
  // 0, or why not.
  std::uint16_t picture(Directory& directory, std::map<std::string, Entry>& entries);
  // False when the directory ended (`gone`).
  bool compare(int watch, Directory& directory, std::vector<ChangeEvent>& events);

  FileSystem& fs_;
  std::int64_t intervalMs_;
  std::function<std::int64_t()> now_;
  std::int64_t due_ = 0;
  std::map<int, Directory> directories_;
};

// A watcher that has nothing but comparisons: for systems without notice of
// changes. `wait` waits the given milliseconds or until a break is pending.
class PollingChangeWatcher final : public ChangeWatcher {
 public:
  PollingChangeWatcher(FileSystem& fs, std::int64_t intervalMs,
                       std::function<std::int64_t()> now = monotonicMilliseconds,
                       std::function<void(std::int64_t)> wait = waitForBreak);
  std::uint16_t addWatch(const std::string& path, WatchId& watch, bool& polled) override;
  void removeWatch(WatchId watch) override;
  void readEvents(int timeoutMs, std::vector<ChangeEvent>& events) override;
  std::string whereLeads(const std::string& path) override;

  // Waits `ms` milliseconds or until a break is pending.
  static void waitForBreak(std::int64_t ms);

 private:
  FileSystem& fs_;
  DirectoryPoller poller_;
  std::function<std::int64_t()> now_;
  std::function<void(std::int64_t)> wait_;
  WatchId next_ = 1;
  std::map<WatchId, int> counts_;  // the paths that gave each watch
};

}  // namespace support
