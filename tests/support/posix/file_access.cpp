#include "file_access.h"

#include <sys/stat.h>

namespace testing_support {

void makeReadOnly(const std::filesystem::path& path) { ::chmod(path.c_str(), 0444); }

bool setDosAttributes(const std::filesystem::path&, unsigned) { return false; }

void setUnusualSettings(const std::filesystem::path& path, unsigned posixMode) {
  ::chmod(path.c_str(), posixMode);
}

unsigned keptSettingsOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

}  // namespace testing_support
