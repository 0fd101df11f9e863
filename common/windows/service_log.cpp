#include "service_log.h"

#include <cstdio>

#include "files/file_failure.h"
#include "system/process.h"
#include "wide_text.h"

namespace support {
namespace {

std::string localTimeNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{now.wYear},
                unsigned{now.wMonth}, unsigned{now.wDay}, unsigned{now.wHour},
                unsigned{now.wMinute}, unsigned{now.wSecond});
  return text;
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

ServiceLog::~ServiceLog() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

DWORD ServiceLog::openFile(const std::string& path) {
  HANDLE file = CreateFileW(toWidePath(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  std::lock_guard lock(mutex_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = file;
  path_ = path;
  return 0;
}

void ServiceLog::write(EventKind kind, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (events_) events_->write(kind, text);
  if (file_ == INVALID_HANDLE_VALUE) return;
  std::string line = localTimeNow() + " " + programName() + ": ";
  line += text;
  line += "\r\n";
  if (writeAll(file_, line)) return;
  std::string problem = "cannot write to the log file " + hostPathOnStandardError(path_) + " (" +
                        describeSystemError(static_cast<int>(GetLastError())) +
                        "); the notes go to the Event Log alone";
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (events_) events_->write(EventKind::warning, problem);
}

}  // namespace support
