#include "system/clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "system/process.h"

namespace support {
namespace {

// A 32-bit time_t ends in January 2038, and the DOS dates of the listings
// reach 2107. 32-bit builds ask for a 64-bit one (_TIME_BITS=64, in the top
// CMakeLists), which a C library older than glibc 2.34 ignores.
static_assert(sizeof(std::time_t) >= 8, "time_t must have 64 bits: build with _TIME_BITS=64");

// The zone's file as the C library looks for it: TZ unset means
// /etc/localtime; a name is taken under TZDIR (or the usual zoneinfo
// directory) unless it is an absolute path; a leading ':' is dropped.
std::string zoneFileFor(const char* tz) {
  if (tz == nullptr) return "/etc/localtime";
  std::string name = tz[0] == ':' ? tz + 1 : tz;
  if (name.empty() || name[0] == '/') return name;
  const char* dir = std::getenv("TZDIR");
  std::string base = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
  return base + "/" + name;
}

// A zone name in a rule: three or more letters, or anything in <...>.
bool skipZoneName(const char*& p) {
  if (*p == '<') {
    const char* end = std::strchr(p, '>');
    if (end == nullptr || end - p < 4) return false;
    p = end + 1;
    return true;
  }
  const char* start = p;
  while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
  return p - start >= 3;
}

// [+-]hh[:mm[:ss]]
bool skipOffset(const char*& p, bool required) {
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) {
    p = start;
    return !required;
  }
  for (int part = 0; part < 3; ++part) {
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 3) {
      ++p;
      ++digits;
    }
    if (digits == 0) return false;
    if (*p != ':' || part == 2) break;
    ++p;
  }
  return true;
}

// A transition: Jn, n or Mm.w.d, then an optional /time.
bool skipRule(const char*& p) {
  if (*p == 'M') {
    ++p;
    for (int part = 0; part < 3; ++part) {
      if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
      if (part < 2 && *p++ != '.') return false;
    }
  } else {
    if (*p == 'J') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  if (*p == '/') {
    ++p;
    return skipOffset(p, true);
  }
  return true;
}

// Whether TZ is a rule the C library applies without any file, such as
// "IST-5:30" or "EST5EDT,M3.2.0,M11.1.0".
bool isZoneRule(const char* tz) {
  const char* p = tz[0] == ':' ? tz + 1 : tz;
  if (!skipZoneName(p) || !skipOffset(p, true)) return false;
  if (*p == '\0') return true;
  if (!skipZoneName(p) || !skipOffset(p, false)) return false;
  if (*p == '\0') return true;
  if (*p++ != ',' || !skipRule(p) || *p++ != ',' || !skipRule(p)) return false;
  return *p == '\0';
}

// Reads a zone file whole; it must start with "TZif".
int readZoneFile(const std::string& path, std::string& contents) {
  int fd = -1;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  contents.clear();
  char buffer[4096];
  int error = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0 || contents.size() > (1u << 20)) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error != 0) return error;
  return contents.compare(0, 4, "TZif") == 0 ? 0 : ENOEXEC;
}

// Whether the C library took its zone from this file: the name it now gives
// standard time is one of the file's abbreviations (each stored with a zero
// byte after it). A library whose own read failed works in UTC under another
// name, such as the first word of TZ.
bool libraryUsesZone(const std::string& contents) {
  const char* name = tzname[0];
  if (name == nullptr || *name == '\0') return false;
  return contents.find(std::string(name) + '\0') != std::string::npos;
}

// The C library reads a zone again only when TZ changed since it last did.
void reloadTimeZone() {
  const char* tz = std::getenv("TZ");
  bool had = tz != nullptr;
  std::string saved = had ? tz : "";
  ::setenv("TZ", "UTC0", 1);
  tzset();
  if (had)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  tzset();
}

bool checkTimeZone(std::string& problem) {
  const char* tz = std::getenv("TZ");
  if (tz != nullptr && (tz[0] == '\0' || (tz[0] == ':' && tz[1] == '\0')))
    return true;  // UTC, asked for
  std::string file = zoneFileFor(tz);
  struct stat st {};
  bool exists = ::stat(file.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
  if (!exists) {
    if (tz == nullptr) return true;  // no /etc/localtime: UTC, as the C library defines
    if (isZoneRule(tz)) return true;
    problem = "unknown time zone '" + std::string(tz) + "' (no such zone file, " + file + ")";
    return false;
  }
  std::string contents;
  // Built by appends: g++ 12 warns falsely (-Wrestrict) on "..." + string.
  std::string zone;
  if (tz != nullptr) zone.append("'").append(tz).append("' ");
  if (int error = readZoneFile(file, contents)) {
    if (tz != nullptr && isZoneRule(tz)) return true;  // the rule applies without the file
    std::string what = error == ENOEXEC ? "not a time zone file" : describeSystemError(error);
    problem = "cannot load the time zone " + zone + "from " + file + ": " + what;
    return false;
  }
  if (!libraryUsesZone(contents) && !(tz != nullptr && isZoneRule(tz))) {
    problem = "the time zone " + zone + "in " + file + " could not be loaded (reading it failed)";
    return false;
  }
  return true;
}

constexpr std::int64_t kQuarterHour = 900;

std::int64_t quarterOf(std::int64_t seconds) {
  return seconds >= 0 ? seconds / kQuarterHour : -((-seconds + kQuarterHour - 1) / kQuarterHour);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (month 1
// to 12): the civil calendar's arithmetic, in eras of 400 years.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  std::int64_t yearOfEra = year - era * 400;
  std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::int64_t secondsOfCivilTime(const std::tm& t) {
  return daysFromCivil(std::int64_t{t.tm_year} + 1900, t.tm_mon + 1, t.tm_mday) * 86400 +
         t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// The broken-down civil time of `seconds` counted as UTC: date, time, day
// of the week and of the year; the other fields stay as they are.
void setCivilTime(std::int64_t seconds, std::tm& t) {
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  std::int64_t inDay = seconds - days * 86400;
  t.tm_hour = static_cast<int>(inDay / 3600);
  t.tm_min = static_cast<int>(inDay / 60 % 60);
  t.tm_sec = static_cast<int>(inDay % 60);
  t.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t dayOfEra = z - era * 146097;
  std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t shifted = (5 * dayOfYear + 2) / 153;  // months from March
  int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  std::int64_t year = yearOfEra + era * 400 + (month <= 2);
  t.tm_mday = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  t.tm_mon = month - 1;
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_yday = static_cast<int>(days - daysFromCivil(year, 1, 1));
}

// The quarter hour a thread converted in last (localTimeOf).
struct QuarterHour {
  std::int64_t number = INT64_MIN;
  std::optional<std::string> zone;  // TZ as it was, none when unset
  std::tm reference{};      // the C library's conversion of a moment in it
  std::int64_t offset = 0;  // local time there less UTC, in seconds
  bool checked = false;     // its first and last second were converted
  bool steady = false;      // and keep `offset` and the daylight flag

  bool foundUnder(const char* tz) const { return tz != nullptr ? zone == tz : !zone; }

  void remember(std::int64_t quarter, const char* tz, const std::tm& local,
                std::int64_t localOffset) {
    number = quarter;
    zone = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    reference = local;
    offset = localOffset;
    checked = steady = false;
  }

  void check() {
    checked = true;
    steady = false;
    for (std::int64_t end : {number * kQuarterHour, number * kQuarterHour + kQuarterHour - 1}) {
      auto moment = static_cast<std::time_t>(end);
      std::tm there{};
      if (localtime_r(&moment, &there) == nullptr || secondsOfCivilTime(there) - end != offset ||
          there.tm_isdst != reference.tm_isdst)
        return;
    }
    steady = true;
  }
};

}  // namespace

bool loadTimeZone(std::string& problem) {
  tzset();  // read once; localtime_r does not look at it again
  // A read of the zone's file that failed once (a signal, a passing I/O
  // error) is tried again; one that keeps failing refuses the run.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) reloadTimeZone();
    if (checkTimeZone(problem)) return true;
  }
  return false;
}

// localtime_r takes the C library's zone lock and searches the zone's rules
// at every call, on the thread that stores a dozen times the cost of the
// rest of a settled entry. A moment in the same quarter hour as the last
// one converted is converted by arithmetic with that quarter's offset from
// UTC, once the quarter is known to keep one offset: the C library's own
// conversion at its first and last second is that arithmetic's, with the
// same daylight flag (in a zone that counts leap seconds, only in a
// quarter without one). No zone changes its offset twice within a quarter
// hour. Each thread keeps its own quarter, with the TZ it was found under.
bool localTimeOf(std::int64_t seconds, std::tm& local) {
  thread_local QuarterHour last;
  const char* zone = std::getenv("TZ");
  std::int64_t quarter = quarterOf(seconds);
  bool known = last.number == quarter && last.foundUnder(zone);
  if (known && !last.checked) last.check();
  if (known && last.steady) {
    local = last.reference;
    setCivilTime(seconds + last.offset, local);
    return true;
  }
  auto moment = static_cast<std::time_t>(seconds);
  if (localtime_r(&moment, &local) == nullptr) return false;
  // A quarter found to change its offset stays known as such: checked once.
  if (!known) last.remember(quarter, zone, local, secondsOfCivilTime(local) - seconds);
  return true;
}

}  // namespace support
