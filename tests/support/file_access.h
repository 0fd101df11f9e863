// File settings the tests set and check in this system's own terms.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

namespace testing_support {

// Gives the file this system's read-only attribute: no write permission bit
// on POSIX, the READONLY attribute on Windows.
void makeReadOnly(const std::filesystem::path& path);

// Sets the DOS attributes (dosAttributes: 0x01 read-only, 0x02 hidden, 0x04
// system): SetFileAttributesW on Windows, user.DOSATTRIB on POSIX. False
// where the file system cannot keep them.
bool setDosAttributes(const std::filesystem::path& path, unsigned dosAttributes);

// What a rewrite must keep of a file beyond its bytes, made unusual so that
// losing it shows: on POSIX the permission bits (set to `posixMode`), on
// Windows the HIDDEN and ARCHIVE attributes. keptSettingsOf reads the same back.
// A symbolic link at `link` to the file `target`; false where none can be
// made (Windows without the privilege or developer mode; Wine, which says it
// made one and makes nothing).
bool makeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link);

// A file as it was, to tell later that a run left it alone: not written
// again (its last-write time), nor replaced by a copy of the same bytes (on
// POSIX its inode and change time).
class FileSnapshot {
 public:
  explicit FileSnapshot(const std::filesystem::path& path);
  testing::AssertionResult untouched() const;

 private:
  std::filesystem::path path_;
  std::filesystem::file_time_type written_;
  std::uint64_t identity_ = 0;
  std::int64_t changed_ = 0;
};

void setUnusualSettings(const std::filesystem::path& path, unsigned posixMode);
unsigned keptSettingsOf(const std::filesystem::path& path);

}  // namespace testing_support
