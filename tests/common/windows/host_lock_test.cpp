// The host's lock on Windows: the lock file is written into only by the run
// that made it, a file found under its name is locked as it is, and what is
// not a regular file is refused without a wait.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "files/host_lock.h"
#include "fixtures.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Read while the lock is held, as a refused run reads it.
std::string contentOf(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(cannot open)";
  char text[64] = {};
  DWORD got = 0;
  ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  return std::string(text, got);
}

unsigned long long startOfThisProcess() {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::string stamp(unsigned long long start) {
  char text[48];
  std::snprintf(text, sizeof text, "%lu %llu\r\n", GetCurrentProcessId(), start);
  return text;
}

TEST(WindowsHostLock, TheRunThatMakesTheFileNamesItselfInIt) {
  TempDir dir;
  ChangeDirectory here(dir.path());
  support::HostLockAttempt first = support::lockCurrentDirectory();
  ASSERT_EQ(first.outcome, support::HostLockOutcome::held) << first.reason;
  EXPECT_EQ(contentOf(dir / support::kHostLockName), stamp(startOfThisProcess()));
  support::HostLockAttempt second = support::lockCurrentDirectory();
  EXPECT_EQ(second.outcome, support::HostLockOutcome::busy);
  EXPECT_EQ(second.holder.processId, static_cast<int>(GetCurrentProcessId()));
  EXPECT_EQ(second.holder.program, "common_tests");
  support::releaseHostLock(first.handle);
  DWORD attributes = GetFileAttributesW((dir / support::kHostLockName).c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// A file found under the lock's name, whoever put it there: locked, never
// written into or cut, and its holder named only by a number that is still
// the process that wrote it.
struct FoundCase {
  const char* name;
  std::function<std::string()> content;
  bool holderNamed;
};
std::ostream& operator<<(std::ostream& os, const FoundCase& c) { return os << c.name; }

class WindowsHostLockFound : public testing::TestWithParam<FoundCase> {};

TEST_P(WindowsHostLockFound, IsLockedAsItIs) {
  const FoundCase& c = GetParam();
  TempDir dir;
  ChangeDirectory here(dir.path());
  fs::path lockFile = dir / support::kHostLockName;
  std::string content = c.content();
  writeFile(lockFile, Bytes(content.begin(), content.end()));
  support::HostLockAttempt first = support::lockCurrentDirectory();
  ASSERT_EQ(first.outcome, support::HostLockOutcome::held) << first.reason;
  EXPECT_EQ(contentOf(lockFile), content);
  support::HostLockAttempt second = support::lockCurrentDirectory();
  EXPECT_EQ(second.outcome, support::HostLockOutcome::busy);
  EXPECT_EQ(second.holder.processId != 0, c.holderNamed);
  support::releaseHostLock(first.handle);
  EXPECT_EQ(contentOf(lockFile), content);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, WindowsHostLockFound,
    testing::Values(
        FoundCase{"SomeoneElsesBytes", [] { return std::string("a file of its own\r\n"); }, false},
        FoundCase{"Empty", [] { return std::string(); }, false},
        // An earlier version's: the number alone, which may be reused.
        FoundCase{"NumberWithoutStart",
                  [] { return std::to_string(GetCurrentProcessId()) + "\r\n"; }, false},
        FoundCase{"NumberOfAnotherStart", [] { return stamp(startOfThisProcess() + 1); }, false},
        FoundCase{"ThisProcessMadeIt", [] { return stamp(startOfThisProcess()); }, true}),
    [](const testing::TestParamInfo<FoundCase>& info) { return std::string(info.param.name); });

TEST(WindowsHostLock, ADirectoryOfItsNameIsRefused) {
  TempDir dir;
  ChangeDirectory here(dir.path());
  fs::create_directory(dir / support::kHostLockName);
  support::HostLockAttempt attempt = support::lockCurrentDirectory();
  EXPECT_EQ(attempt.outcome, support::HostLockOutcome::cannotOpen);
  EXPECT_NE(attempt.error, 0);
  EXPECT_TRUE(fs::is_directory(dir / support::kHostLockName));
  EXPECT_TRUE(fs::is_empty(dir / support::kHostLockName));
}

}  // namespace
}  // namespace testing_support
