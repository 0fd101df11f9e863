// Windows: redrivo keeps MYSTIC.DAT open from its read to its replacement.
// ReplaceFileW takes its name all the same, as the run's handle shares
// deleting; a handle of another program's that does not leaves both files
// as they were.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

#include "files/file_system.h"
#include "fixtures.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesUnder(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

struct Replacement {
  TempDir dir;
  fs::path target = dir / "MYSTIC.DAT";
  fs::path copy = dir / ".MYSTIC.DAT.new-1-1";
  fs::path backup = dir / ".MYSTIC.DAT.old-1-1";
  Replacement() {
    writeFile(target, Bytes(60, 1));
    writeFile(copy, Bytes(60, 2));
  }
  std::uint16_t rename(bool& stranded) {
    return support::systemFileSystem().renameFile(copy.string(), target.string(), backup.string(),
                                                 stranded);
  }
};

TEST(WindowsReplacement, TheFileTheRunHoldsOpenIsReplaced) {
  Replacement r;
  support::FileSystem& files = support::systemFileSystem();
  support::FileSystem::Handle held;
  ASSERT_EQ(files.openFile(r.target.string(), support::OpenMode::readWrite, held), 0);
  bool stranded = true;
  EXPECT_EQ(r.rename(stranded), 0);
  EXPECT_FALSE(stranded);
  EXPECT_EQ(readFile(r.target), Bytes(60, 2));
  Bytes read(4);
  std::size_t got = 0;
  EXPECT_EQ(files.readAt(held, read.data(), read.size(), 0, got), 0);
  EXPECT_EQ(read, Bytes(4, 1));  // the file the run read, now nameless
  EXPECT_EQ(files.closeFile(held), 0);
  EXPECT_EQ(namesUnder(r.dir.path()), std::set<std::string>{"MYSTIC.DAT"});
}

TEST(WindowsReplacement, AFileHeldWithoutSharingDeletionStaysAsItWas) {
  Replacement r;
  HANDLE other = CreateFileW(r.target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  bool stranded = true;
  EXPECT_NE(r.rename(stranded), 0);
  EXPECT_FALSE(stranded);
  CloseHandle(other);
  EXPECT_EQ(readFile(r.target), Bytes(60, 1));
  EXPECT_EQ(readFile(r.copy), Bytes(60, 2));
  EXPECT_EQ(namesUnder(r.dir.path()),
            (std::set<std::string>{"MYSTIC.DAT", ".MYSTIC.DAT.new-1-1"}));
}

}  // namespace
}  // namespace testing_support
