#include "files/file_system.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/code_page_437.h"
#include "creator_only_security.h"
#include "host_file_open.h"
#include "system/dos_errors.h"
#include "wide_text.h"

namespace support {
namespace {

std::uint16_t lastError() { return dosErrorFromSystem(static_cast<int>(GetLastError())); }

std::int64_t unixSeconds(const FILETIME& time) {
  ULARGE_INTEGER ticks;  // 100 ns since 1601-01-01
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return static_cast<std::int64_t>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

FileInfo toFileInfo(DWORD attributes, std::uint64_t size, const FILETIME& written) {
  FileInfo info;
  info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory
              : (attributes & FILE_ATTRIBUTE_DEVICE)  ? FileKind::other
                                                      : FileKind::regular;
  info.size = static_cast<std::int64_t>(size);
  info.modifiedSeconds = unixSeconds(written);
  info.modifiedNanoseconds =
      static_cast<std::int64_t>(((std::uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime) %
                                 10000000ULL) * 100);
  info.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  info.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
  return info;
}

// What a handle stands for: an open file (a Win32 handle) or an open
// directory (its path, which listing and names inside it are taken from).
// Made by an open, changed by nothing until closeFile deletes it, so threads
// share it without a lock.
struct OpenEntry {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring directory;  // set for a directory
};

// Repeats a positioned read or write until `size` bytes are done, the file
// ends or a call fails.
template <typename Transfer>
std::uint16_t transferAll(Transfer transfer, std::size_t size, std::int64_t offset,
                          std::size_t& done) {
  done = 0;
  while (done < size) {
    OVERLAPPED at{};
    auto where = static_cast<std::uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD moved = 0;
    if (!transfer(done, chunk, &moved, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return lastError();
    }
    if (moved == 0) break;
    done += moved;
  }
  return kNoError;
}

constexpr SECURITY_INFORMATION kWholeSecurity =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

bool sameSid(PSID a, PSID b) { return a == nullptr ? b == nullptr : b != nullptr && EqualSid(a, b); }

bool sameAcl(const ACL* a, const ACL* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0;
}

bool daclProtected(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  return GetSecurityDescriptorControl(descriptor, &control, &revision) &&
         (control & SE_DACL_PROTECTED) != 0;
}

// Whether the file's descriptor is `owner`, `group`, `dacl` and `protect`.
bool hasSecurity(HANDLE file, PSID owner, PSID group, const ACL* dacl, bool protect) {
  PSID hasOwner = nullptr, hasGroup = nullptr;
  PACL hasDacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, kWholeSecurity, &hasOwner, &hasGroup, &hasDacl,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool same = sameSid(owner, hasOwner) && sameSid(group, hasGroup) && sameAcl(dacl, hasDacl) &&
              daclProtected(descriptor) == protect;
  LocalFree(descriptor);
  return same;
}

// Gives the copy the original's whole descriptor: owner, group, access list,
// and whether that list takes the directory's inheritable entries (its
// protection), then reads it back. The copy was made open to its maker only
// (createPrivate); one that cannot be made to match must not take the
// file's place.
std::uint16_t copySecurity(HANDLE source, HANDLE target) {
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(source, SE_FILE_OBJECT, kWholeSecurity, &owner, &group, &dacl,
                                nullptr, &descriptor);
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
    return kNoError;  // a file system without security
  if (error != ERROR_SUCCESS) return dosErrorFromSystem(static_cast<int>(error));
  bool protect = daclProtected(descriptor);
  SECURITY_INFORMATION what = kWholeSecurity | (protect ? PROTECTED_DACL_SECURITY_INFORMATION
                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
  // The copy's handle was opened for reading and writing only.
  HANDLE writable = ReOpenFile(target, GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (writable == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    error = SetSecurityInfo(writable, SE_FILE_OBJECT, what, owner, group, dacl, nullptr);
    if (error == ERROR_SUCCESS && !hasSecurity(writable, owner, group, dacl, protect))
      error = ERROR_ACCESS_DENIED;
    CloseHandle(writable);
  }
  LocalFree(descriptor);
  return dosErrorFromSystem(static_cast<int>(error));
}

// A whole path as canonicalPath gives it: "C:/...", or "//server/share/...".
std::string slashedPath(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\"))
    path = L"\\\\" + path.substr(8);
  else if (path.starts_with(L"\\\\?\\"))
    path.erase(0, 4);
  for (wchar_t& c : path)
    if (c == L'\\') c = L'/';
  return toUtf8(path);
}

class WindowsFileSystem final : public FileSystem {
 public:
  // Names here are UTF-16 text, and paths travel as UTF-8 until the wide
  // calls: a stored name's bytes are its code page 437 text.
  std::string hostNameOf(std::string_view stored) const override {
    std::string name;
    appendCodePage437AsUtf8(name, stored);
    return name;
  }

  std::uint16_t openFile(const std::string& path, OpenMode mode, Handle& file) override {
    file = kNoHandle;
    std::wstring wide = toWidePath(path);
    if (mode == OpenMode::readWrite || mode == OpenMode::readOnly) {
      std::uint16_t error = kNoError;
      HANDLE handle = openHostFile(wide, mode == OpenMode::readWrite, error);
      if (handle == INVALID_HANDLE_VALUE) return error;
      file = handleOf(new OpenEntry{handle, {}});
      return kNoError;
    }
    // Real Windows refuses to write a read-only file even to an administrator;
    // Wine running as root would not, so it is checked here on both.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    bool creates = mode == OpenMode::createExclusive || mode == OpenMode::createPrivate;
    if (attributes != INVALID_FILE_ATTRIBUTES && !creates && (attributes & FILE_ATTRIBUTE_READONLY))
      return kAccessDenied;
    DWORD disposition = creates ? CREATE_NEW : OPEN_ALWAYS;
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                mode == OpenMode::createPrivate ? creatorOnlySecurity() : nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    // Cut by hand: CREATE_ALWAYS would also reset a hidden or system file's attributes.
    if (mode == OpenMode::createTruncate) {
      FILE_END_OF_FILE_INFO end{};
      if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
        std::uint16_t error = lastError();
        CloseHandle(handle);
        return error;
      }
    }
    file = handleOf(new OpenEntry{handle, {}});
    return kNoError;
  }

  std::uint16_t readAt(Handle file, void* buffer, std::size_t size, std::int64_t offset,
                       std::size_t& done) override {
    HANDLE handle = fileOf(file);
    if (handle == INVALID_HANDLE_VALUE) return kFileNotOpen;
    auto* bytes = static_cast<char*>(buffer);
    return transferAll([&](std::size_t at, DWORD n, DWORD* moved, OVERLAPPED* where) {
      return ReadFile(handle, bytes + at, n, moved, where);
    }, size, offset, done);
  }

  std::uint16_t writeAt(Handle file, const void* buffer, std::size_t size, std::int64_t offset,
                        std::size_t& done) override {
    HANDLE handle = fileOf(file);
    if (handle == INVALID_HANDLE_VALUE) return kFileNotOpen;
    const auto* bytes = static_cast<const char*>(buffer);
    return transferAll([&](std::size_t at, DWORD n, DWORD* moved, OVERLAPPED* where) {
      return WriteFile(handle, bytes + at, n, moved, where);
    }, size, offset, done);
  }

  std::uint16_t infoOf(Handle file, FileInfo& info) override {
    HANDLE handle = fileOf(file);
    if (handle == INVALID_HANDLE_VALUE) return kFileNotOpen;
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(handle, &data)) return lastError();
    info = toFileInfo(data.dwFileAttributes,
                      (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
                      data.ftLastWriteTime);
    info.linkCount = data.nNumberOfLinks;
    info.volume = data.dwVolumeSerialNumber;
    info.fileId = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
    return kNoError;
  }

  // A move keeps the copy's own attributes and security: give it the
  // original's. (ReplaceFileW keeps them itself; the move is its fallback.)
  std::uint16_t copyMetadata(Handle from, Handle to) override {
    HANDLE source = fileOf(from);
    HANDLE target = fileOf(to);
    if (source == INVALID_HANDLE_VALUE || target == INVALID_HANDLE_VALUE) return kFileNotOpen;
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(source, FileBasicInfo, &basic, sizeof basic))
      return lastError();
    FILE_BASIC_INFO attributesOnly{};
    attributesOnly.FileAttributes = basic.FileAttributes;
    if (!SetFileInformationByHandle(target, FileBasicInfo, &attributesOnly, sizeof attributesOnly))
      return lastError();
    return copySecurity(source, target);
  }

  std::uint16_t syncFile(Handle file) override {
    HANDLE handle = fileOf(file);
    if (handle == INVALID_HANDLE_VALUE) return kFileNotOpen;
    return FlushFileBuffers(handle) ? std::uint16_t{kNoError} : lastError();
  }

  std::uint16_t closeFile(Handle file) override {
    OpenEntry* entry = entryOf(file);
    if (entry == nullptr) return kFileNotOpen;
    bool closed = entry->file == INVALID_HANDLE_VALUE || CloseHandle(entry->file);
    std::uint16_t error = closed ? std::uint16_t{kNoError} : lastError();
    delete entry;
    return error;
  }

  // ReplaceFileW keeps the replaced file's attributes, access list, creation
  // time and short name; where it cannot, a write-through move (the copy
  // already carries what copyMetadata gave it). It moves the replaced file to
  // `backup` first, so that a failure half way leaves it under a known name.
  std::uint16_t renameFile(const std::string& from, const std::string& to,
                           const std::string& backup, bool& stranded) override {
    stranded = false;
    std::wstring source = toWidePath(from);
    std::wstring target = toWidePath(to);
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::wstring aside = toWidePath(backup);
      if (ReplaceFileW(target.c_str(), source.c_str(), aside.c_str(), 0, nullptr, nullptr)) {
        DeleteFileW(aside.c_str());  // the old bytes; a failure here loses nothing
        return kNoError;
      }
      DWORD error = GetLastError();
      // 1176: both kept their names; 1177: the replaced file is `backup` now.
      // Either way the copy is still `from`, and may be all there is of the file.
      if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        stranded = true;
        return dosErrorFromSystem(static_cast<int>(error));
      }
      // Any other failure leaves both files as they were: the move may still work.
    }
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return kNoError;
    return lastError();
  }

  std::uint16_t removeFile(const std::string& path) override {
    return DeleteFileW(toWidePath(path).c_str()) ? std::uint16_t{kNoError} : lastError();
  }

  // Links resolved, with '/' between segments as every caller splits on it.
  std::uint16_t canonicalPath(const std::string& path, std::string& canonical) override {
    std::wstring wide = toWidePath(path);
    HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    std::wstring resolved = finalPathOf(handle);
    CloseHandle(handle);
    if (resolved.empty()) {
      // No final name to be had: the full path, "." and ".." taken out.
      DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
      resolved.resize(length);
      if (length != 0) length = GetFullPathNameW(wide.c_str(), length, resolved.data(), nullptr);
      if (length == 0 || length >= resolved.size()) return lastError();
      resolved.resize(length);
    }
    canonical = slashedPath(resolved);
    return kNoError;
  }

  // From the handle itself: where the file is now, whatever its name leads
  // to. Only where the system does not tell, the name it was opened under,
  // checked to lead to this very file.
  std::uint16_t pathOfOpenFile(Handle file, const std::string& openedAs,
                               std::string& path) override {
    HANDLE handle = fileOf(file);
    if (handle == INVALID_HANDLE_VALUE) return kFileNotOpen;
    std::wstring resolved = finalPathOf(handle);
    if (resolved.empty()) return FileSystem::pathOfOpenFile(file, openedAs, path);
    path = slashedPath(resolved);
    return kNoError;
  }

  std::uint16_t openDirectory(const std::string& path, Handle& directory) override {
    directory = kNoHandle;
    std::wstring wide = toWidePath(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return kPathNotFound;
    if (!wide.empty() && wide.back() != L'\\' && wide.back() != L':') wide += L'\\';
    directory = handleOf(new OpenEntry{INVALID_HANDLE_VALUE, wide});
    return kNoError;
  }

  // The whole path of a name inside an open directory (kCurrentDirectory: the
  // name is a whole path itself).
  static std::uint16_t pathAt(Handle directory, const char* name, std::wstring& path) {
    path.clear();
    if (directory != kCurrentDirectory) {
      const OpenEntry* entry = entryOf(directory);
      if (entry == nullptr || entry->directory.empty()) return kFileNotOpen;
      path = entry->directory;
    }
    path += toWidePath(name);
    return kNoError;
  }

  std::uint16_t infoAt(Handle directory, const char* name, FileInfo& info) override {
    std::wstring path;
    if (std::uint16_t error = pathAt(directory, name, path)) return error;
    if (endsInReservedDeviceName(path)) return kNotRegularFile;  // never a file of its own
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return lastError();
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return targetInfo(path, info);
    info = toFileInfo(data.dwFileAttributes,
                      (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
                      data.ftLastWriteTime);
    return kNoError;
  }

  std::uint16_t identityAt(Handle directory, const char* name, FileInfo& info) override {
    std::wstring path;
    if (std::uint16_t error = pathAt(directory, name, path)) return error;
    FileInfo opened;
    if (std::uint16_t error = targetInfo(path, opened)) return error;
    info.volume = opened.volume;
    info.fileId = opened.fileId;
    return kNoError;
  }

  // GetFileAttributesExW tells of a symbolic link itself; the file it leads
  // to is what an open reaches.
  static std::uint16_t targetInfo(const std::wstring& path, FileInfo& info) {
    if (endsInReservedDeviceName(path)) return kNotRegularFile;
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    BY_HANDLE_FILE_INFORMATION data{};
    bool got = GetFileInformationByHandle(handle, &data);
    std::uint16_t error = got ? std::uint16_t{kNoError} : lastError();
    CloseHandle(handle);
    if (!got) return error;
    info = toFileInfo(data.dwFileAttributes,
                      (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
                      data.ftLastWriteTime);
    info.linkCount = data.nNumberOfLinks;
    info.volume = data.dwVolumeSerialNumber;
    info.fileId = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
    return kNoError;
  }

  // The names as stored, in the directory's order; the callers sort and
  // match themselves (FindFirstFileW's own matching also takes 8.3 names).
  std::uint16_t listDirectory(Handle directory, std::vector<std::string>& names) override {
    names.clear();
    const OpenEntry* entry = entryOf(directory);
    if (entry == nullptr || entry->directory.empty()) return kFileNotOpen;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW((entry->directory + L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
      return GetLastError() == ERROR_FILE_NOT_FOUND ? std::uint16_t{kNoError} : lastError();
    do {
      std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(toUtf8(name));
    } while (FindNextFileW(search, &found));
    DWORD error = GetLastError();
    FindClose(search);
    if (error == ERROR_NO_MORE_FILES) return kNoError;
    names.clear();
    return dosErrorFromSystem(static_cast<int>(error));
  }

  // Windows has no flush for a directory; the write-through move stands for it.
  std::uint16_t syncDirectory(const std::string&) override { return kNoError; }

 private:
  static Handle handleOf(OpenEntry* entry) {
    return handleFor(reinterpret_cast<std::uintptr_t>(entry));
  }
  // Null for kNoHandle and kCurrentDirectory, which stand for no entry.
  static OpenEntry* entryOf(Handle handle) {
    if (handle == kNoHandle || handle == kCurrentDirectory) return nullptr;
    return reinterpret_cast<OpenEntry*>(valueOf(handle));
  }
  static HANDLE fileOf(Handle handle) {
    const OpenEntry* entry = entryOf(handle);
    return entry == nullptr ? INVALID_HANDLE_VALUE : entry->file;
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static WindowsFileSystem instance;
  return instance;
}

}  // namespace support
