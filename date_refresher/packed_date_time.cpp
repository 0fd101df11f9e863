#include "packed_date_time.h"

namespace stampwel {

PackedDateTime packDateTime(const std::tm& local) {
  int year = local.tm_year + 1900;
  if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  if (year > 2107) return 0xFF9FBF7Du;           // 2107-12-31 23:59:58
  auto seconds = static_cast<std::uint32_t>(local.tm_sec > 59 ? 59 : local.tm_sec);  // a leap second
  std::uint32_t time = seconds / 2 | static_cast<std::uint32_t>(local.tm_min) << 5 |
                       static_cast<std::uint32_t>(local.tm_hour) << 11;
  std::uint32_t date = static_cast<std::uint32_t>(local.tm_mday) |
                       static_cast<std::uint32_t>(local.tm_mon + 1) << 5 |
                       static_cast<std::uint32_t>(year - 1980) << 9;
  return date << 16 | time;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  auto yearOfEra = static_cast<unsigned>(year - era * 400);
  unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Further than any offset a zone can give, daylight saving included: POSIX
// allows 24:59:59 and a daylight offset an hour beyond it.
constexpr std::int64_t kWidestOffset = 27 * 3600;

}  // namespace

bool mayPackTo(std::int64_t seconds, PackedDateTime packed) {
  std::uint32_t date = packed >> 16;
  std::uint32_t time = packed & 0xFFFF;
  // The packed fields read as a moment in UTC; a field out of its range
  // still gives a moment near the one it could stand for.
  std::int64_t asUtc = daysFromCivil(1980 + (date >> 9), (date >> 5 & 15) % 13, date & 31) * 86400 +
                       (time >> 11) * 3600 + (time >> 5 & 63) * 60 + (time & 31) * 2;
  std::int64_t apart = seconds - asUtc;
  return apart > -kWidestOffset - 2 && apart < kWidestOffset + 2;
}

}  // namespace stampwel
