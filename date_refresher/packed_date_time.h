// The DOS directory date and time in one 32-bit value: seconds / 2 in bits
// 0-4, minutes 5-10, hours 11-15, day 16-20, month 21-24, year - 1980 25-31.
#pragma once

#include <cstdint>
#include <ctime>

namespace stampwel {

using PackedDateTime = std::uint32_t;

// Packs a local broken-down time; seconds are halved and truncated. Times
// before 1980-01-01 00:00:00 pack as that instant, times after
// 2107-12-31 23:59:58 as that one.
PackedDateTime packDateTime(const std::tm& local);

// Whether a moment (seconds since the epoch) could pack to `packed` in some
// time zone, without asking the zone: false only when the two are further
// apart than any zone's offset from UTC. Costs no lock, unlike local time.
bool mayPackTo(std::int64_t seconds, PackedDateTime packed);

}  // namespace stampwel
