// Linux: one inotify instance, one watch per directory. What inotify loses
// (a queue overflow, an event of a watch it no longer knows) is reported as
// lost for all; a watch the kernel ends (the directory removed, renamed or
// unmounted) as gone. Directories on file systems that see only this
// machine's changes are compared at the interval as well.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "system/break_signals.h"
#include "watch/change_watcher.h"
#include "system/dos_errors.h"
#include "watch/polling_watcher.h"

namespace support {
namespace {

constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_EXCL_UNLINK;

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

class InotifyWatcher final : public ChangeWatcher {
 public:
  InotifyWatcher(int fd, FileSystem& fs, std::int64_t pollIntervalMs)
      : fd_(fd), poller_(fs, pollIntervalMs) {}
  ~InotifyWatcher() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::uint16_t addWatch(const std::string& path, WatchId& watch, bool& polled) override {
    int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
    if (wd < 0) return dosErrorFromSystem(errno);
    polled = seesOnlyThisMachine(path);
    if (polled && watches_.count(wd) == 0) {
      if (std::uint16_t error = poller_.watch(path, wd)) {
        ::inotify_rm_watch(fd_, wd);
        return error;
      }
    }
    retired_.erase(wd);
    ++watches_[wd];
    watch = wd;
    return kNoError;
  }

  void removeWatch(WatchId watch) override {
    auto found = watches_.find(watch);
    if (found == watches_.end() || --found->second > 0) return;
    forget(watch);
    ::inotify_rm_watch(fd_, watch);
  }

  void readEvents(int timeoutMs, std::vector<ChangeEvent>& events) override {
    std::size_t before = events.size();
    std::int64_t due = poller_.msUntilDue();
    if (due >= 0 && (timeoutMs < 0 || due < timeoutMs)) timeoutMs = static_cast<int>(due);
    pollfd waits[2] = {{fd_, POLLIN, 0}, {breakWakeHandle(), POLLIN, 0}};
    int ready = ::poll(waits, waits[1].fd < 0 ? 1 : 2, timeoutMs);
    if (ready > 0 && (waits[0].revents & POLLIN)) readQueued(events);
    if (ready > 0 && (waits[0].revents & (POLLERR | POLLNVAL)))
      events.push_back({ChangeEvent::Kind::lostAll, -1, {}});
    poller_.compareIfDue(events);
    // The poller ends a directory it finds gone; so does the kernel's watch.
    for (std::size_t i = before; i < events.size(); ++i) {
      int wd = events[i].watch;
      if (events[i].kind == ChangeEvent::Kind::gone && watches_.count(wd)) {
        forget(wd);
        ::inotify_rm_watch(fd_, wd);
      }
    }
  }

 private:
  // Events of a watch we ended may still be queued, and its IN_IGNORED
  // follows: those are ours to drop, not a sign of loss.
  void forget(int wd) {
    if (watches_.erase(wd) == 0) return;
    poller_.unwatch(wd);
    retired_.insert(wd);
  }

  void readQueued(std::vector<ChangeEvent>& events) {
    // Room for a full queue's worth would be 16 K events; what does not fit
    // is read on the next turn.
    alignas(inotify_event) static thread_local char buffer[256 * 1024];
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno != EAGAIN && errno != EINTR) events.push_back({ChangeEvent::Kind::lostAll, -1, {}});
      return;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      handle(event, event.len ? std::string(name, ::strnlen(name, event.len)) : std::string(),
             events);
    }
  }

  void handle(const inotify_event& event, std::string name, std::vector<ChangeEvent>& events) {
    if (event.mask & IN_Q_OVERFLOW) {
      events.push_back({ChangeEvent::Kind::lostAll, -1, {}});
      return;
    }
    if (watches_.count(event.wd) == 0) {
      if (retired_.count(event.wd)) {
        if (event.mask & IN_IGNORED) retired_.erase(event.wd);
        return;
      }
      // A watch we never had: our picture of the watches is wrong.
      events.push_back({ChangeEvent::Kind::lostAll, -1, {}});
      return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
      // A renamed directory's watch would follow it to its new name: end it.
      bool kernelEnded = event.mask & IN_IGNORED;
      forget(event.wd);
      if (kernelEnded)
        retired_.erase(event.wd);
      else
        ::inotify_rm_watch(fd_, event.wd);
      events.push_back({ChangeEvent::Kind::gone, event.wd, {}});
      return;
    }
    if (name.empty()) return;  // the directory's own attributes
    ChangeEvent::Kind kind = ChangeEvent::Kind::changed;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) kind = ChangeEvent::Kind::added;
    if (event.mask & (IN_DELETE | IN_MOVED_FROM)) kind = ChangeEvent::Kind::removed;
    events.push_back({kind, event.wd, std::move(name)});
  }

  int fd_;
  DirectoryPoller poller_;
  std::map<int, int> watches_;  // watch descriptor -> paths that gave it
  std::set<int> retired_;
};

}  // namespace

// Without an inotify instance (none left for this user, or a kernel built
// without), every directory is compared at the interval.
std::unique_ptr<ChangeWatcher> makeChangeWatcher(FileSystem& fs, std::int64_t pollIntervalMs) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::make_unique<PollingChangeWatcher>(fs, pollIntervalMs);
  return std::make_unique<InotifyWatcher>(fd, fs, pollIntervalMs);
}

}  // namespace support
