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

}  // namespace stampwel
