// The host's lock on Windows is the lock file opened for reading and writing
// with no sharing but reading: no other process can open it for writing
// (nor delete it) while this one has it, and the system closes it when the
// process ends, however it ends. It is made with access for its maker only.
// The holder writes its process number into it; a run that is refused reads
// that and asks the system which program the process runs, so a process of
// another kind is never taken for a run of the tools.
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

void findHolder(const std::wstring& path, HostLockHolder& holder) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char text[16] = {};
  DWORD got = 0;
  bool read = ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  unsigned long processId = 0;
  if (!read || std::sscanf(text, "%lu", &processId) != 1 || processId == 0) return;
  holder.program = programOf(static_cast<DWORD>(processId));
  if (!holder.program.empty()) holder.processId = static_cast<int>(processId);
}

}  // namespace

HostLockAttempt lockCurrentDirectory(const char* lockName,
                                     const std::function<void()>& beforeLock) {
  HostLockAttempt attempt;
  (void)beforeLock;  // the open is the lock here: nothing comes between
  std::wstring path = toWide(lockName);
  // Kept open until released or the process ends: the lock lives as long as it.
  HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            creatorOnlySecurity(), OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      findHolder(path, attempt.holder);
      attempt.outcome = HostLockOutcome::busy;
      return attempt;
    }
    attempt.reason = describeSystemError(static_cast<int>(error));
    attempt.error = dosErrorFromSystem(static_cast<int>(error));
    attempt.outcome = error == ERROR_WRITE_PROTECT ? HostLockOutcome::unsupported
                                                   : HostLockOutcome::cannotOpen;
    return attempt;
  }
  char text[16];
  int length = std::snprintf(text, sizeof text, "%lu\r\n",
                             static_cast<unsigned long>(GetCurrentProcessId()));
  DWORD put = 0;
  // Only tells who holds it: the lock holds without it.
  if (WriteFile(lock, text, static_cast<DWORD>(length), &put, nullptr)) SetEndOfFile(lock);
  attempt.outcome = HostLockOutcome::held;
  attempt.handle = reinterpret_cast<std::intptr_t>(lock);
  return attempt;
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
