// support::localTimeOf converts by arithmetic within a quarter hour it knows
// to keep one offset from UTC: it must give the C library's own conversion
// for every moment, in every kind of zone, on either side of each change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "system/clock.h"

namespace {

class ZoneSetting {
 public:
  explicit ZoneSetting(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneSetting() {
    if (saved_.empty())
      ::unsetenv("TZ");
    else
      ::setenv("TZ", saved_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string saved_;
};

// Every field the callers read, as localtime_r gives it.
std::string fieldsOf(const std::tm& t) {
  char text[96];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday,
                t.tm_yday, t.tm_isdst);
  return text;
}

// Compares localTimeOf with localtime_r at each moment, in order: the
// arithmetic is used from the second moment of a quarter on.
void expectSameAsLibrary(const std::vector<std::int64_t>& moments, const char* zone) {
  int wrong = 0;
  for (std::int64_t seconds : moments) {
    std::tm ours{};
    std::tm library{};
    auto moment = static_cast<std::time_t>(seconds);
    ASSERT_TRUE(support::localTimeOf(seconds, ours)) << seconds;
    ASSERT_NE(localtime_r(&moment, &library), nullptr);
    if (fieldsOf(ours) != fieldsOf(library) && ++wrong <= 5)
      ADD_FAILURE() << zone << " at " << seconds << ": " << fieldsOf(ours) << ", the library "
                    << fieldsOf(library);
  }
}

// The broken-down time read as UTC, by the days of the years and months.
std::int64_t civilSeconds(const std::tm& t) {
  std::int64_t year = std::int64_t{t.tm_year} + 1900;
  std::int64_t days = 0;
  for (std::int64_t y = 1970; y < year; ++y)
    days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  for (std::int64_t y = year; y < 1970; ++y)
    days -= (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  return (days + t.tm_yday) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// The library's offset from UTC at a moment, leap seconds counted in.
long offsetAt(std::int64_t at) {
  auto moment = static_cast<std::time_t>(at);
  std::tm t{};
  localtime_r(&moment, &t);
  return static_cast<long>(civilSeconds(t) - at);
}

// Moments every 3 h 6 min 53 s, each with one 17 s after it, and each second
// within 16 minutes of every change of offset the sweep finds (by halving
// the step it lies in): the whole quarter hour of the change and the ones
// beside it.
std::vector<std::int64_t> momentsAroundChanges(std::int64_t from, std::int64_t to) {
  constexpr std::int64_t kStep = 11213;
  std::vector<std::int64_t> moments;
  long previous = offsetAt(from);
  for (std::int64_t at = from; at < to; at += kStep) {
    long offset = offsetAt(at);
    if (offset != previous) {
      std::int64_t before = at - kStep;
      std::int64_t after = at;
      while (after - before > 1) {
        std::int64_t middle = before + (after - before) / 2;
        (offsetAt(middle) == previous ? before : after) = middle;
      }
      for (std::int64_t near = after - 960; near < after + 960; ++near) moments.push_back(near);
    }
    previous = offset;
    moments.push_back(at);
    moments.push_back(at + 17);  // most often in the same quarter hour
  }
  return moments;
}

TEST(LocalTimeByArithmetic, EveryMomentAsTheLibraryGivesIt) {
  struct Case {
    const char* zone;
    bool needsFile;
  };
  const Case cases[] = {
      {"UTC0", false},
      {"IST-5:30", false},
      {"NPT-5:45", false},
      {"EST5EDT,M3.2.0,M11.1.0", false},
      // Changes at odd seconds, within a quarter hour.
      {"XST3XDT,M3.2.0/2:07:31,M10.5.0/3:21:13", false},
      // Half an hour of daylight saving.
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", false},
      {"Europe/Paris", true},
      {"America/St_Johns", true},
      // Leap seconds counted: the arithmetic must give way around each one.
      {"right/UTC", true},
  };
  for (const Case& c : cases) {
    if (c.needsFile &&
        !std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / c.zone))
      continue;
    SCOPED_TRACE(c.zone);
    ZoneSetting zone(c.zone);
    // 2015 to 2017 (a leap second at the end of 2016), and before 1970.
    expectSameAsLibrary(momentsAroundChanges(1420070400, 1483228800 + 86400 * 40), c.zone);
    expectSameAsLibrary(momentsAroundChanges(-86400 * 800, -86400 * 60), c.zone);
    // The far end of a listing's dates, and a jump back and forth.
    expectSameAsLibrary({4354819199, 4354819198, 0, -1, 1, 899, 900, 901, 1483228799, 1483228800,
                         1483228801, 1483228799},
                        c.zone);
  }
}

// The quarter a thread knows belongs to the zone it was found in.
TEST(LocalTimeByArithmetic, AnotherZoneIsNeverGivenTheLastOnesOffset) {
  std::tm first{};
  std::tm second{};
  {
    ZoneSetting zone("UTC0");
    ASSERT_TRUE(support::localTimeOf(1500000000, first));
    ASSERT_TRUE(support::localTimeOf(1500000001, first));
  }
  {
    ZoneSetting zone("IST-5:30");
    ASSERT_TRUE(support::localTimeOf(1500000002, second));
  }
  EXPECT_EQ(first.tm_hour, 2);
  EXPECT_EQ(second.tm_hour, 8);
  EXPECT_EQ(second.tm_min, 10);
}

}  // namespace
