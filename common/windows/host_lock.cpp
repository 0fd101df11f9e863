// The host directory's lock on Windows is a named mutex whose name is the
// directory's identity (its volume's serial number and its file index), so
// every spelling of the path, mapped drives and junctions among them, names
// the same one. A lock on the directory's own handle would not do: opening
// it without sharing would refuse the tools' own listings of it. The mutex
// is owned by the thread that takes it (the main thread, there for the whole
// run); when the process ends, however it ends, the system gives it up and
// nothing is left behind. Beside it, a small named mapping tells the holder's
// process and program to a run that is refused. It excludes runs on this
// machine only, as a lock of the file system would not.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host_lock.h"
#include "process.h"

namespace support {
namespace {

struct HolderRecord {
  DWORD processId;
  char program[32];
};

bool directoryIdentity(wchar_t* text, std::size_t size, std::string& reason) {
  HANDLE directory = CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = directory != INVALID_HANDLE_VALUE && GetFileInformationByHandle(directory, &info);
  DWORD error = GetLastError();
  if (directory != INVALID_HANDLE_VALUE) CloseHandle(directory);
  if (!known) {
    reason = "its identity is unknown (Windows error " + std::to_string(error) + ")";
    return false;
  }
  std::swprintf(text, size, L"%08lx-%08lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  return true;
}

}  // namespace

HostLockOutcome lockCurrentDirectory(HostLockHolder& holder, std::string& reason) {
  wchar_t identity[64];
  if (!directoryIdentity(identity, 64, reason)) return HostLockOutcome::unsupported;
  wchar_t mutexName[128], holderName[128];
  std::swprintf(mutexName, 128, L"Global\\redrivo-stampwel-host-%ls", identity);
  std::swprintf(holderName, 128, L"Local\\redrivo-stampwel-holder-%ls", identity);
  // Both handles stay open for the rest of the process.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName);
  if (mutex == nullptr) {
    reason = "no mutex (Windows error " + std::to_string(GetLastError()) + ")";
    return HostLockOutcome::unsupported;
  }
  DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_TIMEOUT) {
    CloseHandle(mutex);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, holderName);
    if (mapping == nullptr) return HostLockOutcome::busy;
    if (auto* record = static_cast<const HolderRecord*>(
            MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(HolderRecord)))) {
      holder.processId = static_cast<int>(record->processId);
      holder.program.assign(record->program, strnlen(record->program, sizeof record->program));
      UnmapViewOfFile(record);
    }
    CloseHandle(mapping);
    return HostLockOutcome::busy;
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    reason = "the mutex cannot be taken (Windows error " + std::to_string(GetLastError()) + ")";
    CloseHandle(mutex);
    return HostLockOutcome::unsupported;
  }
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(HolderRecord), holderName);
  if (mapping != nullptr) {
    if (auto* record = static_cast<HolderRecord*>(
            MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(HolderRecord)))) {
      record->processId = GetCurrentProcessId();
      std::snprintf(record->program, sizeof record->program, "%s", programName().c_str());
      UnmapViewOfFile(record);
    }
  }
  return HostLockOutcome::held;
}

}  // namespace support
