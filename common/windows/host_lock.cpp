// The host's lock on Windows is the lock file opened for reading and writing
// with no sharing but reading: no other process can open it for writing
// (nor delete it) while this one has it, and the system closes it when the
// process ends, however it ends. It is made with access for its maker only,
// and opened never through a link (a reparse point of that name is
// refused), and only as a regular file. The run that makes it writes its
// process number and start into it; nothing is ever written into a file
// found there. A run that is refused reads that and asks the system which
// program the process runs, so a process of another kind is never taken for
// a run of the tools, and a number since reused names nobody.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "creator_only_security.h"
#include "system/dos_errors.h"
#include "files/host_lock.h"
#include "system/process.h"
#include "wide_text.h"

namespace support {
namespace {

// The program a live process runs, without its folder and ".exe" ("" when
// the system does not tell).
std::string programOf(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return "";
  wchar_t image[MAX_PATH];
  DWORD size = MAX_PATH;
  bool known = QueryFullProcessImageNameW(process, 0, image, &size);
  CloseHandle(process);
  if (!known) return "";
  std::wstring_view name(image, size);
  if (std::size_t slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos)
    name.remove_prefix(slash + 1);
  if (name.size() > 4 && _wcsicmp(name.data() + name.size() - 4, L".exe") == 0)
    name.remove_suffix(4);
  return toUtf8(name);
}

// When a process started, as the system tells it; 0 when it does not.
unsigned long long startOf(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!known) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The holder's process number and start, read from the file it made: a
// number that the system has since given to another process names nobody.
void findHolder(const std::wstring& path, HostLockHolder& holder) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char text[48] = {};
  DWORD got = 0;
  bool read = ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  unsigned long processId = 0;
  unsigned long long started = 0;
  if (!read || std::sscanf(text, "%lu %llu", &processId, &started) != 2 || processId == 0 ||
      started == 0 || startOf(static_cast<DWORD>(processId)) != started)
    return;
  holder.program = programOf(static_cast<DWORD>(processId));
  if (!holder.program.empty()) holder.processId = static_cast<int>(processId);
}

// Tries enough for a race with another run's removal and making of the
// file; a name that never holds still is refused.
constexpr int kMaxLockTries = 100;

HostLockAttempt cannotOpen(std::string reason, std::uint16_t error) {
  HostLockAttempt attempt;
  attempt.outcome = HostLockOutcome::cannotOpen;
  attempt.reason = std::move(reason);
  attempt.error = error;
  return attempt;
}

// Why the lock file opened is not one to lock, or "".
std::string refusalOf(HANDLE lock) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileType(lock) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(lock, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return "not a regular file";
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return "a link or reparse point, not followed";
  return "";
}

}  // namespace

HostLockAttempt lockCurrentDirectory(const char* lockName,
                                     const std::function<void()>& beforeLock) {
  (void)beforeLock;  // the open is the lock here: nothing comes between
  std::wstring path = toWide(lockName);
  for (int tries = 0; tries < kMaxLockTries; ++tries) {
    // Kept open until released or the process ends: the lock lives as long
    // as it. Never through a link: a file made here is written into.
    HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              creatorOnlySecurity(), CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool made = lock != INVALID_HANDLE_VALUE;
    DWORD error = made ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      // A directory opens too, to be named for what it is.
      lock = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
      error = lock != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) continue;  // removed between the two opens
    }
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      HostLockAttempt attempt;
      findHolder(path, attempt.holder);
      attempt.outcome = HostLockOutcome::busy;
      return attempt;
    }
    if (error != ERROR_SUCCESS) {
      HostLockAttempt attempt = cannotOpen(describeSystemError(static_cast<int>(error)),
                                           dosErrorFromSystem(static_cast<int>(error)));
      if (error == ERROR_WRITE_PROTECT) attempt.outcome = HostLockOutcome::unsupported;
      return attempt;
    }
    if (std::string refusal = refusalOf(lock); !refusal.empty()) {
      CloseHandle(lock);
      return cannotOpen(refusal, kAccessDenied);
    }
    if (made) {
      // Only tells who holds it: the lock holds without it. Written into
      // no file but this one, just made: never into what a name led to.
      char text[48];
      DWORD self = GetCurrentProcessId();
      int length = std::snprintf(text, sizeof text, "%lu %llu\r\n",
                                 static_cast<unsigned long>(self), startOf(self));
      DWORD put = 0;
      WriteFile(lock, text, static_cast<DWORD>(length), &put, nullptr);
    }
    HostLockAttempt attempt;
    attempt.outcome = HostLockOutcome::held;
    attempt.handle = reinterpret_cast<std::intptr_t>(lock);
    return attempt;
  }
  return cannotOpen("it was removed or replaced again and again", kLockViolation);
}

void releaseHostLock(std::intptr_t handle) {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// The open is the lock, and a file held open so cannot be removed: nothing
// is kept, and nothing need be told.
std::intptr_t unlockHostLock(std::intptr_t handle) {
  releaseHostLock(handle);
  return -1;
}

bool heldElsewhere(std::intptr_t) { return false; }

bool sameLockFile(std::intptr_t, std::intptr_t) { return true; }

}  // namespace support
