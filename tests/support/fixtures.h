// Fixtures made from the byte layouts: record buffers filled with fixed
// pseudo-random bytes, with chosen fields written over them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// The same bytes for the same seed, on every machine.
Bytes randomBytes(std::size_t size, std::uint32_t seed);

// Writes a length byte and the characters at `offset`; the rest of the
// field's room keeps whatever was there.
void putShortString(Bytes& record, std::size_t offset, std::string_view text);

Bytes concat(const std::vector<Bytes>& parts);

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);

// A path from UTF-8 text: the same bytes on POSIX, UTF-16 on Windows (where
// a plain string would be read in the ANSI code page).
std::filesystem::path utf8Path(std::string_view text);

// Sets a file's user.DOSATTRIB extended attribute, where Samba, Wine and DOS
// emulators keep DOS attributes. False when the file system (or the system)
// takes no user attributes: the caller skips with kNoUserAttributes.
bool setDosAttrib(const std::filesystem::path& path, std::string_view value);
inline constexpr const char* kNoUserAttributes =
    "the test directory's file system refuses user extended attributes";

// The offsets at which two byte strings differ.
std::vector<std::size_t> differingOffsets(const Bytes& a, const Bytes& b);

// Whether the temporary directory's file system takes two names that differ
// only in case for one file (Windows, and Wine on any file system): there a
// name is found in any case and keeps the spelling it was asked for.
bool fileNamesIgnoreCase();

// Whether the system's file system gives shared views of files (mapFile).
bool systemFileSystemMaps();

// Whether a host path a tool resolved names `expected`: the same spelling,
// or on a file system that ignores case the same apart from case; '/' and
// '\' alike.
testing::AssertionResult sameHostPath(const std::string& host, const std::filesystem::path& expected);

// Whether every line of `text` ends in `lineEnd`, with no CR anywhere else.
testing::AssertionResult linesEndIn(const std::string& text, std::string_view lineEnd);

// The names in a directory, sorted, but for the host's lock file, which the
// first run there makes and every run keeps.
std::vector<std::string> namesIn(const std::filesystem::path& dir);

// Whether every directory on the way to `path` lets other users pass: a
// test that acts as another user makes its files only where that holds.
bool otherUsersCanReach(const std::filesystem::path& path);
inline constexpr const char* kUnreachableForOthers =
    "other users cannot reach the test's directory (a directory on its way grants them no search)";

// A fresh directory, removed with everything in it at the end of the scope.
// Run as root, it is made where other users can reach it (the temporary
// directory when they can reach that, otherwise /tmp or /var/tmp), so that
// a test may act as another user in it, as a host's other users would.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Changes the current directory for the life of the scope.
class ChangeDirectory {
 public:
  explicit ChangeDirectory(const std::filesystem::path& to);
  ~ChangeDirectory();

 private:
  std::filesystem::path previous_;
};

// Sets an environment variable for the life of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string previous_;
  bool hadValue_;
};

// Every variable of `env` set for the object's life, each given back as it
// was at its end.
class ScopedEnvList {
 public:
  explicit ScopedEnvList(const std::vector<std::pair<std::string, std::string>>& env) {
    for (const auto& [name, value] : env) set_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> set_;  // not moved: each restores on its end
};

}  // namespace testing_support
