// Local time as the user's time zone gives it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace support {

// Loads the time zone in force and checks that it really was loaded: a C
// library that cannot read a zone's file quietly works in UTC instead, and
// every local time would then be hours off. Returns false with the reason.
bool loadTimeZone(std::string& problem);

// The local broken-down time of a moment; false when there is none.
bool localTimeOf(std::int64_t seconds, std::tm& local);

}  // namespace support
