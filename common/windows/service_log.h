// Where a Windows service's notes and failures go, its standard error
// going nowhere: each to the Event Log, and to a log file where the
// administrator names one, a line after the local time. Lines come from
// several threads: each write takes a lock.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "event_log.h"

namespace support {

class ServiceLog {
 public:
  // `events` may be null: the system gave no Event Log.
  explicit ServiceLog(std::unique_ptr<EventLog> events) : events_(std::move(events)) {}
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // Appends to the file at `path` from now on, made if it is not there;
  // 0 or the system's error. Others may read, rename or remove it meanwhile.
  DWORD openFile(const std::string& path);
  // `text` as the standard error would show it, without the program's name.
  // A file that takes no more is said once and written no more.
  void write(EventKind kind, std::string_view text);

 private:
  std::mutex mutex_;
  std::unique_ptr<EventLog> events_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::string path_;
};

}  // namespace support
