#include "clock.h"

#include <windows.h>

#include <algorithm>

namespace support {
namespace {

// A few days either side of what a packed date holds (1980-2107), so the
// conversion never meets a date it cannot take and still lands outside.
constexpr std::int64_t kEarliest = 315532800 - 3 * 86400;    // 1979-12-29 UTC
constexpr std::int64_t kLatest = 4354819200LL + 3 * 86400;   // 2108-01-04 UTC

}  // namespace

// Native programs take the zone from the system, never from TZ.
bool loadTimeZone(std::string& problem) {
  TIME_ZONE_INFORMATION zone{};
  if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) return true;
  problem = "cannot read the system's time zone (error " + std::to_string(GetLastError()) + ")";
  return false;
}

// The daylight rule of the moment's own date, not today's offset (which
// FileTimeToLocalFileTime would apply to every date).
bool localTimeOf(std::int64_t seconds, std::tm& local) {
  seconds = std::clamp(seconds, kEarliest, kLatest);
  ULARGE_INTEGER ticks;
  ticks.QuadPart = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME moment{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc{}, there{};
  if (!FileTimeToSystemTime(&moment, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &there))
    return false;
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
