// The platform layer's own answers: error numbers, local time, attributes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "system/clock.h"
#include "system/dos_errors.h"
#include "file_access.h"
#include "files/file_system.h"
#include "fixtures.h"
#include "platform_rows.h"

namespace testing_support {
namespace {

TEST(SystemErrors, MapToTheSameDosNumbersForTheSameCondition) {
  for (const SystemErrorRow& row : systemErrorRows())
    EXPECT_EQ(support::dosErrorFromSystem(row.systemValue), row.dosError) << row.condition;
}

// Central European time with its daylight rule. POSIX reads it from TZ here;
// Windows from the system zone, which under Wine is the Unix TZ it started
// with: tests/CMakeLists.txt gives common_tests the same rule there.
constexpr const char* kDaylightZone = "CET-1CEST,M3.5.0,M10.5.0/3";

class LocalTime : public testing::Test {
 protected:
  explicit LocalTime(const char* zone = kDaylightZone)
      : zone_(std::make_unique<ScopedEnv>("TZ", zone)) {}
  void SetUp() override {
    std::string problem;
    ASSERT_TRUE(support::loadTimeZone(problem)) << problem;
  }
  void TearDown() override {
    std::string ignored;
    zone_.reset();
    support::loadTimeZone(ignored);
  }
  std::unique_ptr<ScopedEnv> zone_;
};

TEST_F(LocalTime, EachDateTakesItsOwnDaylightRule) {
  struct Row {
    std::int64_t utc;
    int hour;
  };
  // 12:00 UTC: 13:00 in winter, 14:00 in summer, whatever today is.
  for (Row row : {Row{1673784000, 13},   // 2023-01-15
                  Row{1689422400, 14},   // 2023-07-15
                  Row{805809600, 14},    // 1995-07-15
                  Row{4102488000, 13}}) {  // 2100-01-01
    std::tm local{};
    ASSERT_TRUE(support::localTimeOf(row.utc, local)) << row.utc;
    EXPECT_EQ(local.tm_hour, row.hour) << row.utc;
    EXPECT_EQ(local.tm_min, 0) << row.utc;
  }
}

// New York's daylight time ran from the first Sunday of April to the last
// Sunday of October up to 2006, and from the second Sunday of March to the
// first Sunday of November from 2007: 20 March and 1 November had none in
// 2006, and 20 March had it in 2008. A rule of one year applied to every year gets one of them
// wrong. On Windows tests/CMakeLists.txt starts this test in the same zone.
class UsLocalTime : public LocalTime {
 protected:
  UsLocalTime() : LocalTime("America/New_York") {}
};

TEST_F(UsLocalTime, EachYearTakesItsOwnDaylightRule) {
  struct Row {
    std::int64_t utc;
    int hour;
  };
  for (Row row : {Row{1142856000, 7},    // 2006-03-20 12:00 UTC: EST
                  Row{1206014400, 8},    // 2008-03-20 12:00 UTC: EDT
                  Row{1144065600, 8},    // 2006-04-03: EDT from 2 April
                  Row{1162382400, 7}}) {  // 2006-11-01: EST from 29 October
    std::tm local{};
    ASSERT_TRUE(support::localTimeOf(row.utc, local)) << row.utc;
    EXPECT_EQ(local.tm_hour, row.hour) << row.utc;
  }
}

// Far outside what a packed date holds, a time still converts, and lands
// outside on the same side, so packing clamps it.
TEST_F(LocalTime, MomentsFarOutsideTheDosRangeStillConvert) {
  std::tm local{};
  ASSERT_TRUE(support::localTimeOf(-(std::int64_t{1} << 40), local));
  EXPECT_LE(local.tm_year + 1900, 1979);
  ASSERT_TRUE(support::localTimeOf(std::int64_t{1} << 40, local));
  EXPECT_GE(local.tm_year + 1900, 2108);
  ASSERT_TRUE(support::localTimeOf(0, local));  // 1970
  EXPECT_LE(local.tm_year + 1900, 1979);
}

// A symbolic link is followed: its target's time and size, not the link's.
TEST(FileAttributes, ASymbolicLinkGivesItsTargetsTimeAndSize) {
  TempDir dir;
  writeFile(dir / "TARGET.DAT", Bytes(300, 7));
  auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 3000);
  std::filesystem::last_write_time(dir / "TARGET.DAT", old);
  if (!makeSymbolicLink(dir / "TARGET.DAT", dir / "LINK.DAT"))
    GTEST_SKIP() << "no symbolic link can be made here";
  support::FileInfo target, link;
  auto& files = support::systemFileSystem();
  ASSERT_EQ(files.infoAt(support::FileSystem::kCurrentDirectory,
                         (dir / "TARGET.DAT").string().c_str(), target), 0);
  ASSERT_EQ(files.infoAt(support::FileSystem::kCurrentDirectory,
                         (dir / "LINK.DAT").string().c_str(), link), 0);
  EXPECT_EQ(link.modifiedSeconds, target.modifiedSeconds);
  EXPECT_EQ(link.size, 300);
  EXPECT_EQ(link.kind, support::FileKind::regular);
}

TEST(FileAttributes, ReadOnlyHiddenAndSystemReachTheFileInfo) {
  TempDir dir;
  struct Row {
    const char* name;
    unsigned attributes;
  };
  for (Row row : {Row{"PLAIN.DAT", 0}, Row{"RO.DAT", 1}, Row{"HIDDEN.DAT", 2}, Row{"SYSTEM.DAT", 4},
                  Row{"ALL.DAT", 7}}) {
    writeFile(dir / row.name, {});
    if (!setDosAttributes(dir / row.name, row.attributes))
      GTEST_SKIP() << "this build sets no DOS attributes here";
    support::FileInfo info;
    ASSERT_EQ(support::systemFileSystem().infoAt(support::FileSystem::kCurrentDirectory,
                                                 (dir / row.name).string().c_str(), info),
              0);
    EXPECT_EQ(info.readOnly, (row.attributes & 1) != 0) << row.name;
    EXPECT_EQ(info.hidden, (row.attributes & 2) != 0) << row.name;
    EXPECT_EQ(info.system, (row.attributes & 4) != 0) << row.name;
    setDosAttributes(dir / row.name, 0);  // so the directory can be removed
  }
}

}  // namespace
}  // namespace testing_support
