#include "file_access.h"

#include <windows.h>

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

void setUnusualSettings(const std::filesystem::path& path, unsigned) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
}

unsigned keptSettingsOf(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ~0u;
  return attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                       FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace testing_support
