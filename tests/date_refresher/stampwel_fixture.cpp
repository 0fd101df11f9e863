#include "stampwel_fixture.h"

#include <sys/time.h>

#include <fstream>

#include "refresh_dates.h"

namespace testing_support {

Bytes makeBase(const BaseFields& fields, std::uint32_t seed) {
  Bytes record = randomBytes(kBaseSize, seed);
  putShortString(record, 0, fields.name);
  putShortString(record, 41, fields.listingName);
  putShortString(record, 143, fields.filesPath);
  return record;
}

Bytes makeEntry(const std::string& fileName, std::uint32_t seed) {
  Bytes entry = randomBytes(kEntrySize, seed);
  putShortString(entry, 0, fileName);
  return entry;
}

void setModified(const std::filesystem::path& path, std::time_t when) {
  timeval times[2] = {{when, 0}, {when, 0}};
  ::utimes(path.c_str(), times);
}

void makeFile(const std::filesystem::path& path, std::time_t when) {
  std::ofstream(path) << "x";
  setModified(path, when);
}

Bytes packedBytes(std::time_t when, int offsetSeconds) {
  std::time_t local = when + offsetSeconds;
  std::tm t{};
  ::gmtime_r(&local, &t);
  unsigned time = unsigned(t.tm_sec) / 2 + unsigned(t.tm_min) * 32 + unsigned(t.tm_hour) * 2048;
  unsigned date = unsigned(t.tm_mday) + unsigned(t.tm_mon + 1) * 32 + unsigned(t.tm_year - 80) * 512;
  return {static_cast<std::uint8_t>(time & 0xFF), static_cast<std::uint8_t>(time >> 8),
          static_cast<std::uint8_t>(date & 0xFF), static_cast<std::uint8_t>(date >> 8)};
}

Bytes dateBytes(const Bytes& listing, std::size_t i) {
  auto at = listing.begin() + static_cast<std::ptrdiff_t>(i * kEntrySize + 17);
  return Bytes(at, at + 4);
}

std::string stampwelPath() { return STAMPWEL_PATH; }

std::vector<std::string> stampwelHeader() {
  return {stampwel::kBanner, stampwel::kCopyright, "", "Processing FBASES.DAT", ""};
}

}  // namespace testing_support
