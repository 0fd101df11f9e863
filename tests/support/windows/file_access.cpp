#include "file_access.h"

#include <windows.h>

#include <string_view>

#include "fixtures.h"

namespace testing_support {

void makeReadOnly(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  SetFileAttributesW(path.c_str(), (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY);
}

bool setDosAttributes(const std::filesystem::path& path, unsigned dosAttributes) {
  // The DOS bits are the Win32 ones: 0x01, 0x02 and 0x04.
  DWORD attributes = dosAttributes & 0x07;
  return SetFileAttributesW(path.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool makeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), kUnprivileged)) return false;
  DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void setUnusualSettings(const std::filesystem::path& path, unsigned) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
}

namespace {

// The file's index on its volume: another file, a copy moved into its place
// by ReplaceFileW, has another (ReplaceFileW keeps the old file's times).
std::uint64_t fileIndexOf(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.wstring().c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known ? (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
}

}  // namespace

FileSnapshot::FileSnapshot(const std::filesystem::path& path)
    : path_(path), written_(std::filesystem::last_write_time(path)), identity_(fileIndexOf(path)) {}

testing::AssertionResult FileSnapshot::untouched() const {
  if (fileIndexOf(path_) != identity_)
    return testing::AssertionFailure() << path_.string() << " was replaced";
  if (std::filesystem::last_write_time(path_) != written_)
    return testing::AssertionFailure() << path_.string() << " was written";
  return testing::AssertionSuccess();
}

unsigned keptSettingsOf(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ~0u;
  return attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                       FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace testing_support

namespace testing_support {

// The text form Samba keeps ("0x22" and maybe more after a NUL), as the
// attributes Windows itself keeps.
bool setDosAttrib(const std::filesystem::path& path, std::string_view value) {
  // A value that does not start with "0x" means no attributes, as the
  // lookup reads it.
  unsigned attributes = 0;
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X'))
    return setDosAttributes(path, 0);
  for (char c : value.substr(2)) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) break;
    attributes = attributes * 16 + static_cast<unsigned>(digit);
  }
  return setDosAttributes(path, attributes);
}

}  // namespace testing_support
