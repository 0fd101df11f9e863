#include "host_file_open.h"

#include <aclapi.h>
#include <winioctl.h>

#include <array>
#include <optional>
#include <vector>

#include "reparse_walk.h"
#include "system/dos_errors.h"

namespace support {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::uint16_t lastError() { return dosErrorFromSystem(static_cast<int>(GetLastError())); }

// A handle this code opened, closed at the end of its scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

HANDLE failed(std::uint16_t& error, std::uint16_t number) {
  error = number;
  return INVALID_HANDLE_VALUE;
}

std::wstring_view lastNameOf(std::wstring_view path) {
  std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) return path.substr(slash + 1);
  return path.size() >= 2 && path[1] == L':' ? path.substr(2) : path;
}

// Opened to be looked at only: nothing is read from what it is, and a
// directory opens too. `follows`: links followed as the system does.
HANDLE openToLookAt(const std::wstring& path, bool follows) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (follows ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr);
}

SidBytes ownerOfHandle(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return {};
  SidBytes bytes;
  if (owner != nullptr && IsValidSid(owner)) {
    const auto* at = static_cast<const std::uint8_t*>(owner);
    bytes.assign(at, at + GetLengthSid(owner));
  }
  LocalFree(descriptor);
  return bytes;
}

// The owner of what a handle opened to be looked at stands for, reopened
// (the same file, not a name looked up again) to read its security.
SidBytes ownerOfLookedAt(HANDLE lookedAt) {
  ScopedHandle reading(ReOpenFile(lookedAt, READ_CONTROL, kShareAll,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  return reading.valid() ? ownerOfHandle(reading.get()) : SidBytes{};
}

const SidBytes& processUser() {
  static const SidBytes user = [] {
    SidBytes sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      PSID own = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
      const auto* at = static_cast<const std::uint8_t*>(own);
      sid.assign(at, at + GetLengthSid(own));
    }
    CloseHandle(token);
    return sid;
  }();
  return user;
}

bool sameObject(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION one{}, other{};
  return GetFileInformationByHandle(a, &one) && GetFileInformationByHandle(b, &other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

bool isNameSurrogate(const FILE_ATTRIBUTE_TAG_INFO& tag) {
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(tag.ReparseTag);
}

// The names on the way as this system has them.
class SystemNameLookup final : public NameLookup {
 public:
  std::uint16_t look(const std::wstring& path, NameSeen& seen) override {
    // Opened, a device's name would open the device, whatever the directory.
    if (endsInReservedDeviceName(path)) return kNotRegularFile;
    ScopedHandle name(openToLookAt(path, false));
    if (!name.valid()) return lastError();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileType(name.get()) != FILE_TYPE_DISK) return kNotRegularFile;
    if (!GetFileInformationByHandleEx(name.get(), FileAttributeTagInfo, &tag, sizeof tag))
      return lastError();
    seen.directory = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    seen.finalPath = finalPathOf(name.get());
    if (!isNameSurrogate(tag)) return kNoError;
    seen.leadsElsewhere = true;
    std::vector<std::uint8_t> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(name.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &got, nullptr) ||
        !reparseTargetOf(data.data(), got, seen.target))
      return kLinkNotFollowed;  // a kind of link this code cannot follow
    seen.owner = ownerOfLookedAt(name.get());
    return kNoError;
  }

  std::uint16_t ownerOf(const std::wstring& directory, SidBytes& owner) override {
    ScopedHandle name(openToLookAt(directory, false));
    if (!name.valid()) return lastError();
    owner = ownerOfLookedAt(name.get());
    return kNoError;
  }
};

// Why what a handle stands for is not the file to open, or 0.
std::uint16_t refusalOf(HANDLE lookedAt, bool writes) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileType(lookedAt) != FILE_TYPE_DISK) return kNotRegularFile;
  if (!GetFileInformationByHandleEx(lookedAt, FileAttributeTagInfo, &tag, sizeof tag))
    return lastError();
  if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return kNotRegularFile;
  if (!writes) return kNoError;
  if (isNameSurrogate(tag)) return kFileSwapped;  // a link since the walk saw a file
  // Real Windows refuses to write a read-only file even to an administrator;
  // Wine running as root would not, so it is refused here on both.
  if (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) return kAccessDenied;
  return kNoError;
}

}  // namespace

bool isReservedDeviceName(std::wstring_view name) {
  static const std::array<std::wstring_view, 6> plain = {L"CON", L"PRN", L"AUX", L"NUL",
                                                          L"CONIN$", L"CONOUT$"};
  std::wstring_view base = name.substr(0, name.find_first_of(L".:"));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  auto same = [](std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  for (std::wstring_view device : plain)
    if (same(base, device)) return true;
  if (base.size() != 4 || !(same(base.substr(0, 3), L"COM") || same(base.substr(0, 3), L"LPT")))
    return false;
  wchar_t number = base[3];
  return (number >= L'0' && number <= L'9') || number == L'\u00b9' || number == L'\u00b2' ||
         number == L'\u00b3';
}

bool endsInReservedDeviceName(std::wstring_view path) {
  return isReservedDeviceName(lastNameOf(path));
}

std::wstring finalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                           VOLUME_NAME_DOS);
  if (length >= path.size()) {
    path.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                       VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path;
}

HANDLE openHostFile(const std::wstring& path, bool writes, std::uint16_t& error) {
  error = kNoError;
  // Made whole, "CON" would already be the device's own path.
  if (endsInReservedDeviceName(path)) return failed(error, kNotRegularFile);
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring whole(length, L'\0');
  if (length == 0) return failed(error, lastError());
  length = GetFullPathNameW(path.c_str(), length, whole.data(), nullptr);
  if (length == 0 || length >= whole.size()) return failed(error, lastError());
  whole.resize(length);

  WalkedPath walked;
  if (writes) {
    SystemNameLookup lookup;
    if (std::uint16_t refused = walkForWriting(lookup, whole, processUser(), walked))
      return failed(error, refused);
    whole = walked.path;
  }
  ScopedHandle lookedAt(openToLookAt(whole, !writes));
  if (!lookedAt.valid()) return failed(error, lastError());
  if (std::uint16_t refused = refusalOf(lookedAt.get(), writes)) return failed(error, refused);
  // The same file, reopened to be read or written: no name is looked up again.
  ScopedHandle file(ReOpenFile(lookedAt.get(), writes ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                               kShareAll, 0));
  if (!file.valid()) return failed(error, lastError());
  if (!sameObject(lookedAt.get(), file.get())) return failed(error, kFileSwapped);
  if (walked.fileOwner && ownerOfHandle(file.get()) != *walked.fileOwner)
    return failed(error, kLinkNotFollowed);
  // A name on the way made a link after the walk passed it leads elsewhere.
  if (walked.spelledBySystem) {
    std::wstring reached = finalPathOf(file.get());
    if (!reached.empty() && reached != walked.path) return failed(error, kFileSwapped);
  }
  return file.release();
}

}  // namespace support
