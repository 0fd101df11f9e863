// Linux: one inotify instance, one watch per directory. What inotify loses
// (a queue overflow, an event of a watch it no longer knows) is reported as
// lost for all; a watch the kernel ends (the directory removed, renamed or
// unmounted) as gone. Directories on file systems that see only this
// machine's changes are compared at the interval as well. Where the system
// refuses a watch (max_user_watches) or an instance (max_user_instances),
// the directory is compared at the interval instead and tried again there:
// the watches the caller holds are this watcher's own numbers, so one
// keeps its number when it moves from one to the other. The mount table
// (/proc/self/mountinfo, which polls as POLLPRI when it changes) tells
// where a file system was mounted or unmounted.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "system/break_signals.h"
#include "system/dos_errors.h"
#include "watch/change_watcher.h"
#include "watch/polling_watcher.h"

namespace support {
namespace {

constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_EXCL_UNLINK;
// Watches removed between two readings after which the queue is read at
// once: each removal queues an event of its own, and the queue must never
// fill with those alone.
constexpr int kReadAfterRemovals = 1024;

// File systems whose other clients' changes reach no inotify watch here:
// network, cluster and user-space ones (statfs's f_type).
bool seesOnlyThisMachine(const std::string& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type) & 0xffffffffUL) {
    case 0x6969UL:      // NFS
    case 0x517bUL:      // SMB
    case 0xff534d42UL:  // CIFS
    case 0xfe534d42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P
    case 0x5346414fUL:  // AFS
    case 0x00c36400UL:  // Ceph
    case 0x73757245UL:  // Coda
    case 0x564cUL:      // NCP
    case 0x01161970UL:  // GFS2
    case 0x7461636fUL:  // OCFS2
    case 0x0bd00bd0UL:  // Lustre
      return true;
    default:
      return false;
  }
}

// A whole file of the system's, read from its start ("" when it cannot be).
std::string readWhole(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) != 0) return text;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

long numberIn(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string text = readWhole(fd);
  ::close(fd);
  return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
}

// The limit in force, by the name an operator sets it with: the user
// namespace's own where it is the lower.
std::string limitNamed(const char* global, const char* globalName, const char* own,
                       const char* ownName) {
  long all = numberIn(global), mine = numberIn(own);
  if (mine >= 0 && (all < 0 || mine < all))
    return std::string(ownName) + " is " + std::to_string(mine);
  return std::string(globalName) + " is " + std::to_string(all);
}

std::string watchesLimit() {
  return limitNamed("/proc/sys/fs/inotify/max_user_watches", "fs.inotify.max_user_watches",
                    "/proc/sys/user/max_inotify_watches", "user.max_inotify_watches");
}

std::string instanceMissing(int error) {
  if (error == EMFILE)
    return "no inotify instance is left for this user: " +
           limitNamed("/proc/sys/fs/inotify/max_user_instances", "fs.inotify.max_user_instances",
                      "/proc/sys/user/max_inotify_instances", "user.max_inotify_instances");
  return std::string("no inotify instance could be had (") + std::strerror(error) + ")";
}

// The mount points of /proc/self/mountinfo, each as often as something is
// mounted there: its fifth field, with the octal escapes of spaces and the
// like taken out.
std::multiset<std::string> mountPointsIn(const std::string& table) {
  std::multiset<std::string> points;
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    std::size_t field = at;
    for (int skip = 0; skip < 4 && field < end; ++skip) {
      field = table.find(' ', field);
      field = field == std::string::npos || field > end ? end : field + 1;
    }
    std::size_t stop = std::min(table.find(' ', field), end);
    std::string point;
    for (std::size_t i = field; i < stop; ++i) {
      if (table[i] == '\\' && i + 3 < stop) {
        point += static_cast<char>(std::strtol(table.substr(i + 1, 3).c_str(), nullptr, 8));
        i += 3;
      } else {
        point += table[i];
      }
    }
    if (!point.empty()) points.insert(point);
    at = end + 1;
  }
  return points;
}

class InotifyWatcher final : public ChangeWatcher {
 public:
  InotifyWatcher(FileSystem& fs, std::int64_t pollIntervalMs)
      : fs_(fs), poller_(fs, pollIntervalMs), intervalMs_(pollIntervalMs) {
    startInstance();
    mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mounts_ >= 0) mountPoints_ = mountPointsIn(readWhole(mounts_));
  }
  ~InotifyWatcher() override {
    if (fd_ >= 0) ::close(fd_);
    if (mounts_ >= 0) ::close(mounts_);
  }

  std::uint16_t addWatch(const std::string& path, WatchId& id, bool& polled) override {
    polled = false;
    if (fd_ >= 0) {
      int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
      if (wd >= 0) {
        if (auto known = byWd_.find(wd); known != byWd_.end()) {
          Watch& watch = watches_[known->second];
          ++watch.count;
          id = known->second;
          polled = watch.polled;
          return kNoError;
        }
        Watch watch{wd, path, 1, seesOnlyThisMachine(path)};
        if (watch.polled)
          if (std::uint16_t error = poller_.watch(path, next_)) {
            ::inotify_rm_watch(fd_, wd);
            return error;
          }
        retired_.erase(wd);
        byWd_[wd] = next_;
        watches_[next_] = watch;
        polled = watch.polled;
        id = next_++;
        return kNoError;
      }
      if (errno != ENOSPC) return dosErrorFromSystem(errno);
      limit_ = watchesLimit();
    }
    // Compared instead. The same directory by another path gives the same
    // watch here too: by its volume and file number.
    FileInfo info;
    if (std::uint16_t error = identityOfPath(fs_, path, info)) return error;
    if (info.kind != FileKind::directory) return kPathNotFound;
    for (auto& [known, watch] : watches_)
      if (watch.wd < 0 && watch.volume == info.volume && watch.fileId == info.fileId) {
        ++watch.count;
        id = known;
        return kNoError;
      }
    if (std::uint16_t error = poller_.watch(path, next_)) return error;
    Watch watch{-1, path, 1, false};
    watch.volume = info.volume;
    watch.fileId = info.fileId;
    watches_[next_] = watch;
    ++compared_;
    if (retryDue_ == 0) retryDue_ = monotonicMilliseconds() + intervalMs_;
    id = next_++;
    return kNoError;
  }

  void removeWatch(WatchId id) override {
    auto found = watches_.find(id);
    if (found == watches_.end() || --found->second.count > 0) return;
    int wd = found->second.wd;
    forget(id);
    if (wd >= 0) {
      ::inotify_rm_watch(fd_, wd);
      if (++removedSinceRead_ >= kReadAfterRemovals) readAhead();
    }
  }

  void readEvents(int timeoutMs, std::vector<ChangeEvent>& events) override {
    std::size_t before = events.size();
    events.insert(events.end(), readAhead_.begin(), readAhead_.end());
    readAhead_.clear();
    if (events.size() > before) timeoutMs = 0;
    std::int64_t due = poller_.msUntilDue();
    if (retryDue_ > 0) {
      std::int64_t retry = std::max<std::int64_t>(0, retryDue_ - monotonicMilliseconds());
      due = due < 0 ? retry : std::min(due, retry);
    }
    if (due >= 0 && (timeoutMs < 0 || due < timeoutMs)) timeoutMs = static_cast<int>(due);
    pollfd waits[3] = {{breakWakeHandle(), POLLIN, 0}, {mounts_, POLLPRI, 0}, {fd_, POLLIN, 0}};
    int ready = ::poll(waits, 3, timeoutMs);
    if (ready > 0 && (waits[2].revents & POLLIN)) readQueued(events);
    if (ready > 0 && (waits[2].revents & (POLLERR | POLLNVAL)))
      events.push_back({ChangeEvent::Kind::lostAll, -1, {}});
    if (ready > 0 && (waits[1].revents & (POLLPRI | POLLERR))) mountsChanged(events);
    poller_.compareIfDue(events);
    if (retryDue_ > 0 && monotonicMilliseconds() >= retryDue_) retry(events);
    // The poller ends a directory it finds gone; so does the kernel's watch.
    for (std::size_t i = before; i < events.size(); ++i)
      if (events[i].kind == ChangeEvent::Kind::gone && watches_.count(events[i].watch)) {
        int wd = watches_[events[i].watch].wd;
        forget(events[i].watch);
        if (wd >= 0) ::inotify_rm_watch(fd_, wd);
      }
  }

  std::string whereLeads(const std::string& path) override {
    std::string canonical;
    return fs_.canonicalPath(path, canonical) == kNoError ? canonical : std::string();
  }

  WatchLimit limit() const override {
    if (compared_ == 0) return {};
    return {compared_, limit_};
  }

 private:
  struct Watch {
    int wd = -1;  // -1: compared at the interval for want of a watch
    std::string path;
    int count = 1;
    bool polled = false;  // compared as well: a file system that tells nothing
    std::uint64_t volume = 0;
    std::uint64_t fileId = 0;
  };

  void startInstance() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) limit_ = instanceMissing(errno);
  }

  // Events of a watch we ended may still be queued, and its IN_IGNORED
  // follows: those are ours to drop, not a sign of loss.
  void forget(WatchId id) {
    auto found = watches_.find(id);
    if (found == watches_.end()) return;
    if (found->second.wd >= 0) {
      byWd_.erase(found->second.wd);
      retired_.insert(found->second.wd);
    }
    if (found->second.wd < 0 || found->second.polled) poller_.unwatch(id);
    if (found->second.wd < 0) --compared_;
    watches_.erase(found);
  }

  // At the interval: an instance or watches tried again for what is
  // compared for want of them. A directory that gets its watch is compared
  // once more after it, so nothing between the two is missed.
  void retry(std::vector<ChangeEvent>& events) {
    retryDue_ = 0;
    if (fd_ < 0) startInstance();
    bool waiting = false;
    for (auto& [id, watch] : watches_) {
      if (watch.wd >= 0) continue;
      int wd = fd_ < 0 ? -1 : ::inotify_add_watch(fd_, watch.path.c_str(), kMask);
      if (wd < 0 || byWd_.count(wd)) {
        if (wd < 0 && fd_ >= 0 && errno == ENOSPC) limit_ = watchesLimit();
        // Another path that has the watch already: compared on until removed.
        waiting = true;
        continue;
      }
      watch.wd = wd;
      --compared_;
      watch.polled = seesOnlyThisMachine(watch.path);
      byWd_[wd] = id;
      retired_.erase(wd);
      poller_.compareNow(id, events);
      if (!watch.polled) poller_.unwatch(id);
    }
    if (waiting) retryDue_ = monotonicMilliseconds() + intervalMs_;
  }

  void mountsChanged(std::vector<ChangeEvent>& events) {
    std::multiset<std::string> now = mountPointsIn(readWhole(mounts_));
    std::vector<std::string> changed;
    std::set_symmetric_difference(now.begin(), now.end(), mountPoints_.begin(), mountPoints_.end(),
                                  std::back_inserter(changed));
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (std::string& point : changed) events.push_back({ChangeEvent::Kind::mounts, -1, point});
    mountPoints_ = std::move(now);
  }

  // What the queue holds now, read before it is asked for.
  void readAhead() {
    removedSinceRead_ = 0;
    while (readQueued(readAhead_)) {
    }
  }

  // False when nothing was there to read.
  bool readQueued(std::vector<ChangeEvent>& events) {
    removedSinceRead_ = 0;
    // Room for a full queue's worth would be 16 K events; what does not fit
    // is read on the next turn.
    alignas(inotify_event) static thread_local char buffer[256 * 1024];
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno != EAGAIN && errno != EINTR) events.push_back({ChangeEvent::Kind::lostAll, -1, {}});
      return false;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      handle(event, event.len ? std::string(name, ::strnlen(name, event.len)) : std::string(),
             events);
    }
    return got > 0;
  }

  void handle(const inotify_event& event, std::string name, std::vector<ChangeEvent>& events) {
    if (event.mask & IN_Q_OVERFLOW) {
      events.push_back({ChangeEvent::Kind::lostAll, -1, {}});
      return;
    }
    auto known = byWd_.find(event.wd);
    if (known == byWd_.end()) {
      if (retired_.count(event.wd)) {
        if (event.mask & IN_IGNORED) retired_.erase(event.wd);
        return;
      }
      // A watch we never had: our picture of the watches is wrong.
      events.push_back({ChangeEvent::Kind::lostAll, -1, {}});
      return;
    }
    WatchId id = known->second;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
      // A renamed directory's watch would follow it to its new name: end it.
      bool kernelEnded = event.mask & IN_IGNORED;
      forget(id);
      if (kernelEnded)
        retired_.erase(event.wd);
      else
        ::inotify_rm_watch(fd_, event.wd);
      events.push_back({ChangeEvent::Kind::gone, id, {}});
      return;
    }
    if (name.empty()) return;  // the directory's own attributes
    ChangeEvent::Kind kind = ChangeEvent::Kind::changed;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) kind = ChangeEvent::Kind::added;
    if (event.mask & (IN_DELETE | IN_MOVED_FROM)) kind = ChangeEvent::Kind::removed;
    events.push_back({kind, id, std::move(name)});
  }

  FileSystem& fs_;
  DirectoryPoller poller_;
  std::int64_t intervalMs_;
  int fd_ = -1;
  int mounts_ = -1;
  std::multiset<std::string> mountPoints_;
  std::string limit_;           // what the last refusal ran into
  std::size_t compared_ = 0;    // watches compared for want of a watch
  std::int64_t retryDue_ = 0;   // 0: nothing to try again
  int removedSinceRead_ = 0;
  WatchId next_ = 1;
  std::map<WatchId, Watch> watches_;
  std::map<int, WatchId> byWd_;
  std::set<int> retired_;
  std::vector<ChangeEvent> readAhead_;
};

}  // namespace

// Without an inotify instance (none left for this user, or a kernel built
// without), every directory is compared at the interval, and an instance
// is tried for again there.
std::unique_ptr<ChangeWatcher> makeChangeWatcher(FileSystem& fs, std::int64_t pollIntervalMs) {
  return std::make_unique<InotifyWatcher>(fs, pollIntervalMs);
}

}  // namespace support
