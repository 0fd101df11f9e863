#include "system/clock.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

namespace support {
namespace {

// A few days either side of what a packed date holds (1980-2107), so the
// conversion never meets a date it cannot take and still lands outside.
constexpr std::int64_t kEarliest = 315532800 - 3 * 86400;    // 1979-12-29 UTC
constexpr std::int64_t kLatest = 4354819200LL + 3 * 86400;   // 2108-01-04 UTC

// The zone in force, and its rule for each year asked about so far. Several
// threads convert at once.
struct Zone {
  std::mutex mutex;
  bool loaded = false;
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  std::map<WORD, TIME_ZONE_INFORMATION> years;
};

Zone& zone() {
  static Zone instance;
  return instance;
}

bool loadLocked(Zone& z) {
  z.years.clear();
  z.loaded = GetDynamicTimeZoneInformation(&z.dynamic) != TIME_ZONE_ID_INVALID;
  return z.loaded;
}

// The zone's rule in `year`: its dynamic rules, where the system keeps
// them, or else the one rule it has (with no daylight time when the user
// turned the adjustment off).
const TIME_ZONE_INFORMATION& ruleOfYearLocked(Zone& z, WORD year) {
  auto found = z.years.find(year);
  if (found != z.years.end()) return found->second;
  TIME_ZONE_INFORMATION rule{};
  if (z.dynamic.DynamicDaylightTimeDisabled ||
      !GetTimeZoneInformationForYear(year, &z.dynamic, &rule)) {
    const DYNAMIC_TIME_ZONE_INFORMATION& d = z.dynamic;
    rule.Bias = d.Bias;
    std::copy(std::begin(d.StandardName), std::end(d.StandardName), rule.StandardName);
    rule.StandardDate = d.StandardDate;
    rule.StandardBias = d.StandardBias;
    std::copy(std::begin(d.DaylightName), std::end(d.DaylightName), rule.DaylightName);
    rule.DaylightDate = d.DaylightDate;
    rule.DaylightBias = d.DaylightBias;
  }
  return z.years.emplace(year, rule).first->second;
}

}  // namespace

// Native programs take the zone from the system, never from TZ.
bool loadTimeZone(std::string& problem) {
  Zone& z = zone();
  std::lock_guard lock(z.mutex);
  if (loadLocked(z)) return true;
  problem = "cannot read the system's time zone (error " + std::to_string(GetLastError()) + ")";
  return false;
}

// The daylight rule of the moment's own date, not today's offset (which
// FileTimeToLocalFileTime would apply to every date), and the rule of that
// date's year: SystemTimeToTzSpecificLocalTime with no zone applies this
// year's rule to every year (US dates before 2007 an hour off). This is what
// SystemTimeToTzSpecificLocalTimeEx does, which Wine does not have.
bool localTimeOf(std::int64_t seconds, std::tm& local) {
  seconds = std::clamp(seconds, kEarliest, kLatest);
  ULARGE_INTEGER ticks;
  ticks.QuadPart = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME moment{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc{}, there{};
  if (!FileTimeToSystemTime(&moment, &utc)) return false;
  {
    Zone& z = zone();
    std::lock_guard lock(z.mutex);
    if (!z.loaded && !loadLocked(z)) return false;
    if (!SystemTimeToTzSpecificLocalTime(&ruleOfYearLocked(z, utc.wYear), &utc, &there))
      return false;
  }
  local = {};
  local.tm_year = there.wYear - 1900;
  local.tm_mon = there.wMonth - 1;
  local.tm_mday = there.wDay;
  local.tm_wday = there.wDayOfWeek;
  local.tm_hour = there.wHour;
  local.tm_min = there.wMinute;
  local.tm_sec = there.wSecond;
  local.tm_isdst = -1;
  return true;
}

}  // namespace support
