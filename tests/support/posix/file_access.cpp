/*
 * Gives files unusual permissions or DOS attributes and later tells whether a run left them alone.
 * Attributes go as text into an extended attribute on Linux; elsewhere setting them returns false.
 * A snapshot has to be taken before the run: it keeps inode, write time and change time, and
 * untouched() compares them in that order.
 */
#include "file_access.h"

#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "fixtures.h"

namespace testing_support {

void makeReadOnly(const std::filesystem::path& path) { ::chmod(path.c_str(), 0444); }

// Samba's and Wine's place for DOS attributes on a POSIX file system.
bool setDosAttrib(const std::filesystem::path& path, std::string_view value) {
#if defined(__linux__)
  if (::setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0) return true;
  if (errno == ENOTSUP || errno == EOPNOTSUPP) return false;
  if (errno == ENOENT) throw std::runtime_error("setxattr: no file " + path.string());
  // Taking an attribute away from a file that has none is done.
  return false;
#else
  (void)path;
  (void)value;
  return false;
#endif
}

bool setDosAttributes(const std::filesystem::path& path, unsigned dosAttributes) {
  // Attributes 0x21 are stored as the four characters "0x21", without the closing null.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", dosAttributes);
  return setDosAttrib(path, text);
}

bool makeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

void setUnusualSettings(const std::filesystem::path& path, unsigned posixMode) {
  ::chmod(path.c_str(), posixMode);
}

FileSnapshot::FileSnapshot(const std::filesystem::path& path)
    : path_(path), written_(std::filesystem::last_write_time(path)) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  identity_ = st.st_ino;
  changed_ = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

testing::AssertionResult FileSnapshot::untouched() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return testing::AssertionFailure() << path_ << " is gone";
  // A file renamed over the path has another inode, even with equal bytes and times.
  if (st.st_ino != identity_) return testing::AssertionFailure() << path_ << " was replaced";
  if (std::filesystem::last_write_time(path_) != written_)
    return testing::AssertionFailure() << path_ << " was written";
  // Catches what the write time does not show: a chmod, a changed attribute, or a write whose time
  // was set back.
  if (static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec != changed_)
    return testing::AssertionFailure() << path_ << " was changed";
  return testing::AssertionSuccess();
}

unsigned keptSettingsOf(const std::filesystem::path& path) {
  struct stat st {};
  // No masked mode equals ~0u, so a failed stat cannot pass for real settings.
  if (::stat(path.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

}  // namespace testing_support
