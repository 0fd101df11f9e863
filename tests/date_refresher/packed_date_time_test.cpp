// The DOS date and time packing.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "packed_date_time.h"
#include "platform_rows.h"
#include "stampwel_fixture.h"

namespace testing_support {
namespace {

std::tm at(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(PackedDateTime, PacksTimeLowAndDateHigh) {
  struct Row {
    std::tm when;
    std::uint32_t packed;
  };
  const Row rows[] = {
      {at(2004, 11, 20, 8, 30, 10), 0x317443C5u},  // stored as C5 43 74 31
      {at(2004, 11, 20, 8, 30, 11), 0x317443C5u},  // odd seconds truncated
      {at(1980, 1, 1, 0, 0, 0), 0x00210000u},
      {at(2107, 12, 31, 23, 59, 58), 0xFF9FBF7Du},
      {at(1979, 12, 31, 23, 59, 59), 0x00210000u},  // before the range: its first instant
      {at(1970, 1, 1, 0, 0, 0), 0x00210000u},
      {at(2108, 1, 1, 0, 0, 0), 0xFF9FBF7Du},       // after the range: its last
      {at(2016, 12, 31, 23, 59, 60), 0x499FBF7Du},  // a leap second stays in its minute
  };
  for (const Row& row : rows)
    EXPECT_EQ(stampwel::packDateTime(row.when), row.packed)
        << std::hex << row.packed << " for year " << row.when.tm_year + 1900;
}

// mayPackTo lets a lookup skip what only matters for a changed date, so it
// must never say no to a moment that packs to the date in the zone in
// force; it should say no to one days away.
TEST(PackedDateTime, AMomentMayPackToItsOwnLocalDateInAnyZone) {
  std::vector<const char*> zones = timeZoneRows();
  zones.push_back(kTestZone);
  for (const char* zone : zones) {
    ScopedEnv tz("TZ", zone);
    tzset();
    // From 1980 to 2107, in steps that move on through the hours of a day.
    for (std::int64_t seconds = 315532800 + 86400; seconds < 4354819200 - 86400; seconds += 8'643'601) {
      auto moment = static_cast<std::time_t>(seconds);
      const std::tm* local = std::localtime(&moment);
      ASSERT_NE(local, nullptr);
      stampwel::PackedDateTime packed = stampwel::packDateTime(*local);
      ASSERT_TRUE(stampwel::mayPackTo(seconds, packed)) << zone << " at " << seconds;
      EXPECT_FALSE(stampwel::mayPackTo(seconds + 3 * 86400, packed)) << zone << " at " << seconds;
      EXPECT_FALSE(stampwel::mayPackTo(seconds - 3 * 86400, packed)) << zone << " at " << seconds;
    }
  }
  tzset();
}

}  // namespace
}  // namespace testing_support
