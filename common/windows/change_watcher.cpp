// Windows: one ReadDirectoryChangesW per directory, overlapped, its
// completion routine run in this thread's alertable waits. The routine
// issues the next read before it decodes what came, so the system keeps
// gathering meanwhile; whatever says the changes were not kept is a loss
// of that directory alone. Directories on network drives are compared at
// the interval as well: the server reports only some of what happens there.
// Each directory's buffer starts at 1 KB (a few dozen changes between two
// readings; 100 MB for 100,000 directories where 64 KB each made 6.5 GB),
// and one that overflows is opened again with four times the room, up to
// the 64 KB a read over the network takes: the system sizes its own buffer
// for a handle at the first read.
#include <windows.h>

#include <map>
#include <memory>
#include <vector>

#include "break_event.h"
#include "system/break_signals.h"
#include "watch/change_watcher.h"
#include "watch/directory_change_records.h"
#include "system/dos_errors.h"
#include "watch/polling_watcher.h"
#include "wide_text.h"

namespace support {

std::int64_t monotonicMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

void PollingChangeWatcher::waitForBreak(std::int64_t ms) {
  DWORD timeout = ms < 0 || ms > 0x7ffffffe ? INFINITE : static_cast<DWORD>(ms);
  HANDLE wake = breakWakeEvent();
  if (wake)
    WaitForSingleObject(wake, timeout);
  else
    Sleep(timeout);
}

namespace {

constexpr DWORD kFirstBufferBytes = 1024;
// The most a read over the network takes.
constexpr DWORD kMaxBufferBytes = 64 * 1024;
// Attributes as well: Wine reports a last-write time set alone only as an
// attribute change.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES;

struct Watch {
  OVERLAPPED overlapped{};  // hEvent, unused by completion routines, points back here
  int id = -1;
  HANDLE directory = INVALID_HANDLE_VALUE;
  std::wstring path;
  std::vector<DWORD> buffer = std::vector<DWORD>(kFirstBufferBytes / sizeof(DWORD));
  std::vector<ChangeEvent>* completed = nullptr;
  int count = 1;           // the paths that gave it
  DWORD volume = 0;        // the directory's volume and file number
  std::uint64_t fileId = 0;
  bool overflowed = false; // to be opened again with a larger buffer
  bool reading = false;
  bool ending = false;  // removeWatch: what comes is dropped
  bool ended = false;   // no read is issued any more
};

bool issue(Watch& watch);

VOID CALLBACK onCompletion(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  Watch& watch = *static_cast<Watch*>(overlapped->hEvent);
  watch.reading = false;
  if (watch.ending) return;
  if (!directoryChangesGoOn(error)) {
    watch.ended = true;
    watch.completed->push_back({ChangeEvent::Kind::gone, watch.id, {}});
    return;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(watch.buffer.data());
  DWORD size = static_cast<DWORD>(watch.buffer.size() * sizeof(DWORD));
  std::vector<std::uint8_t> copy(data, data + std::min<DWORD>(bytes, size));
  if (!issue(watch)) {
    watch.ended = true;
    watch.completed->push_back({ChangeEvent::Kind::lost, watch.id, {}});
    watch.completed->push_back({ChangeEvent::Kind::gone, watch.id, {}});
    return;
  }
  if (decodeDirectoryChanges(error, copy.data(), copy.size(), watch.id, *watch.completed) ==
          ReadCompletion::lost &&
      size < kMaxBufferBytes)
    watch.overflowed = true;
}

bool issue(Watch& watch) {
  watch.overlapped = OVERLAPPED{};
  watch.overlapped.hEvent = &watch;
  DWORD size = static_cast<DWORD>(watch.buffer.size() * sizeof(DWORD));
  watch.reading = ReadDirectoryChangesW(watch.directory, watch.buffer.data(), size, FALSE, kFilter,
                                        nullptr, &watch.overlapped, onCompletion) != 0;
  return watch.reading;
}

bool onNetworkDrive(const std::wstring& path) {
  wchar_t root[MAX_PATH + 1];
  if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1)) return false;
  return GetDriveTypeW(root) == DRIVE_REMOTE;
}

HANDLE openDirectory(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
}

class WindowsWatcher final : public ChangeWatcher {
 public:
  WindowsWatcher(FileSystem& fs, std::int64_t pollIntervalMs)
      : fs_(fs), poller_(fs, pollIntervalMs) {}
  ~WindowsWatcher() override {
    while (!watches_.empty()) removeWatch(watches_.begin()->first);
  }

  std::uint16_t addWatch(const std::string& path, WatchId& id, bool& polled) override {
    std::wstring wide = toWidePath(path);
    auto watch = std::make_unique<Watch>();
    watch->id = next_;
    watch->path = wide;
    watch->completed = &completed_;
    watch->directory = openDirectory(wide);
    if (watch->directory == INVALID_HANDLE_VALUE) return dosErrorFromSystem(static_cast<int>(GetLastError()));
    // The same directory by another path: the same watch.
    BY_HANDLE_FILE_INFORMATION identity{};
    if (GetFileInformationByHandle(watch->directory, &identity)) {
      watch->volume = identity.dwVolumeSerialNumber;
      watch->fileId = std::uint64_t{identity.nFileIndexHigh} << 32 | identity.nFileIndexLow;
      for (auto& [known, other] : watches_)
        if (!other->ended && other->fileId == watch->fileId && other->volume == watch->volume) {
          CloseHandle(watch->directory);
          ++other->count;
          id = known;
          polled = poller_.watches(known);
          return kNoError;
        }
    }
    if (!issue(*watch)) {
      DWORD error = GetLastError();
      CloseHandle(watch->directory);
      // A file, not a directory, takes no such read.
      if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION) return kPathNotFound;
      return dosErrorFromSystem(static_cast<int>(error));
    }
    polled = onNetworkDrive(wide);
    if (polled) {
      if (std::uint16_t error = poller_.watch(path, next_)) {
        end(*watch);
        return error;
      }
    }
    id = next_++;
    watches_[id] = std::move(watch);
    return kNoError;
  }

  void removeWatch(WatchId id) override {
    auto found = watches_.find(id);
    if (found == watches_.end() || --found->second->count > 0) return;
    end(*found->second);
    poller_.unwatch(id);
    watches_.erase(found);
    std::erase_if(completed_, [id](const ChangeEvent& event) { return event.watch == id; });
  }

  void readEvents(int timeoutMs, std::vector<ChangeEvent>& events) override {
    std::int64_t deadline = timeoutMs < 0 ? -1 : monotonicMilliseconds() + timeoutMs;
    for (;;) {
      poller_.compareIfDue(completed_);
      if (!completed_.empty() || breakPending() || reloadPending()) break;
      std::int64_t left = deadline < 0 ? -1 : deadline - monotonicMilliseconds();
      if (deadline >= 0 && left <= 0) break;
      std::int64_t due = poller_.msUntilDue();
      if (due >= 0 && (left < 0 || due < left)) left = due;
      DWORD wait = left < 0 ? INFINITE : static_cast<DWORD>(left);
      // Alertable: the completion routines run here.
      HANDLE wake = breakWakeEvent();
      if (wake)
        WaitForSingleObjectEx(wake, wait, TRUE);
      else
        SleepEx(wait, TRUE);
    }
    // Taken out first: ending a directory the comparison found gone waits
    // alertably for its read, and other watches' routines may add to
    // completed_ meanwhile; what they add waits for the next call.
    std::vector<ChangeEvent> taken;
    taken.swap(completed_);
    for (auto& [id, watch] : watches_)
      if (watch->overflowed && !watch->ended) enlarge(*watch);
    for (const ChangeEvent& event : taken)
      if (event.kind == ChangeEvent::Kind::gone) {
        if (auto found = watches_.find(event.watch); found != watches_.end()) {
          end(*found->second);
          poller_.unwatch(event.watch);
          watches_.erase(found);
        }
      }
    events.insert(events.end(), taken.begin(), taken.end());
  }

  std::string whereLeads(const std::string& path) override {
    std::string canonical;
    return fs_.canonicalPath(path, canonical) == kNoError ? canonical : std::string();
  }

 private:
  // Opened again with four times the room (the loss that asked for it is
  // reported already); a directory that cannot be opened again is gone.
  void enlarge(Watch& watch) {
    watch.overflowed = false;
    end(watch);
    watch.ending = false;
    watch.buffer.assign(watch.buffer.size() * 4, 0);
    watch.directory = openDirectory(watch.path);
    if (watch.directory == INVALID_HANDLE_VALUE || !issue(watch)) {
      if (watch.directory != INVALID_HANDLE_VALUE) CloseHandle(watch.directory);
      watch.directory = INVALID_HANDLE_VALUE;
      watch.ended = true;
      completed_.push_back({ChangeEvent::Kind::gone, watch.id, {}});
    }
  }

  // Cancels the read and waits for its routine: the buffer is the system's
  // until then.
  void end(Watch& watch) {
    watch.ending = true;
    if (watch.reading) CancelIoEx(watch.directory, &watch.overlapped);
    while (watch.reading) SleepEx(INFINITE, TRUE);
    if (watch.directory != INVALID_HANDLE_VALUE) CloseHandle(watch.directory);
    watch.directory = INVALID_HANDLE_VALUE;
  }

  FileSystem& fs_;
  DirectoryPoller poller_;
  std::map<int, std::unique_ptr<Watch>> watches_;
  std::vector<ChangeEvent> completed_;
  WatchId next_ = 1;
};

}  // namespace

std::unique_ptr<ChangeWatcher> makeChangeWatcher(FileSystem& fs, std::int64_t pollIntervalMs) {
  return std::make_unique<WindowsWatcher>(fs, pollIntervalMs);
}

}  // namespace support
