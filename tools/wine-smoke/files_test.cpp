// Atomic replacement and DOS attributes, on the build folder: under Wine that
// is the Linux file system seen through drive Z:.
#include <gtest/gtest.h>

#include <string>

#include "smoke.h"

namespace {

// Gives each test an own folder beside the executable, and helpers that take bare file names
// within it. TearDown knows the files by name, so a test that creates another one must add it to
// that list, or the folder will not be empty and will stay.
class Files : public testing::Test {
 protected:
  void SetUp() override {
    // One folder per test, so that tests running in parallel do not collide.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // Widening char by char is enough because test names are plain ASCII identifiers.
    // AttributesRoundTrip gets the folder files-AttributesRoundTrip\.
    folder_ = exe_folder() + L"files-" + std::wstring(name.begin(), name.end()) + L"\\";
    // The result is not checked: a folder left by an earlier run is simply used again.
    CreateDirectoryW(folder_.c_str(), nullptr);
  }

  void TearDown() override {
    for (const wchar_t* name : {L"target", L"replacement", L"backup"}) {
      // DeleteFileW refuses a read-only file, and AttributesRoundTrip can stop at a failed
      // assertion with that attribute still set. For names the test never created, both calls just
      // fail.
      SetFileAttributesW(path(name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path(name).c_str());
    }
    RemoveDirectoryW(folder_.c_str());
  }

  std::wstring path(const wchar_t* name) const { return folder_ + name; }

  void write(const wchar_t* name, const std::string& bytes) const {
    HANDLE file = CreateFileW(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // A fatal assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  std::string read(const wchar_t* name) const {
    HANDLE file = CreateFileW(path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // A marker instead of a failure lets tests check that a file is gone with the same comparison
    // they use for content.
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    // One read of at most 256 bytes; longer content would come back cut off.
    char buffer[256];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    return std::string(buffer, got);
  }

  std::wstring folder_;
};

TEST_F(Files, ReplaceFileSwapsInTheNewContentAndKeepsABackup) {
  write(L"target", "old");
  write(L"replacement", "new");
  ASSERT_TRUE(ReplaceFileW(path(L"target").c_str(), path(L"replacement").c_str(),
                           path(L"backup").c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                           nullptr))
      << GetLastError();
  EXPECT_EQ(read(L"target"), "new");
  EXPECT_EQ(read(L"backup"), "old");
  EXPECT_EQ(read(L"replacement"), "<missing>");
}

TEST_F(Files, MoveFileExReplacesAnExistingTarget) {
  write(L"target", "old");
  write(L"replacement", "new");
  // Without MOVEFILE_REPLACE_EXISTING the move would fail, as the target is already there.
  ASSERT_TRUE(MoveFileExW(path(L"replacement").c_str(), path(L"target").c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      << GetLastError();
  EXPECT_EQ(read(L"target"), "new");
  EXPECT_EQ(read(L"replacement"), "<missing>");
}

TEST_F(Files, AttributesRoundTrip) {
  const DWORD cases[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
  // Only these three bits are compared, since the file may also carry others, such as the archive
  // bit.
  const DWORD mask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  write(L"target", "x");
  for (DWORD attributes : cases) {
    ASSERT_TRUE(SetFileAttributesW(path(L"target").c_str(), attributes)) << GetLastError();
    EXPECT_EQ(GetFileAttributesW(path(L"target").c_str()) & mask, attributes)
        << "set 0x" << std::hex << attributes;
    // Clears the bits so that one case cannot leak into the next.
    ASSERT_TRUE(SetFileAttributesW(path(L"target").c_str(), FILE_ATTRIBUTE_NORMAL));
  }
}

}  // namespace
