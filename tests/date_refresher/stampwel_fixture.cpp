/*
 * Builds the host files that stampwel tests run on and works out the bytes they expect afterwards.
 * Records start as random bytes and get their names written over them, so a stray write elsewhere
 * shows up in a comparison. packedBytes gives the expected date, which refreshedPrefix patches
 * into a copy of the original listing and dateBytes reads back.
 */
#include "stampwel_fixture.h"

#include <chrono>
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
  auto moment = std::chrono::system_clock::from_time_t(when);
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(moment));
}

void makeFile(const std::filesystem::path& path, std::time_t when) {
  // The temporary stream closes at the end of this statement; a later write would replace the time
  // set next.
  std::ofstream(path) << "x";
  setModified(path, when);
}

// For 1600000000 at 19800 s the local time is 2020-09-13 17:56:40, giving time 0x8F14, date 0x512D
// and bytes 14 8F 2D 51. Odd seconds round down, and years before 1980 do not fit.
Bytes packedBytes(std::time_t when, int offsetSeconds) {
  // Shifting first lets the UTC calendar arithmetic below yield local fields.
  std::time_t local = when + offsetSeconds;
  using namespace std::chrono;
  sys_seconds moment{seconds{local}};
  sys_days day = floor<days>(moment);
  year_month_day ymd{day};
  hh_mm_ss clock{moment - day};
  unsigned time = unsigned(clock.seconds().count()) / 2 + unsigned(clock.minutes().count()) * 32 +
                  unsigned(clock.hours().count()) * 2048;
  unsigned date = unsigned(ymd.day()) + unsigned(ymd.month()) * 32 +
                  unsigned(int(ymd.year()) - 1980) * 512;
  return {static_cast<std::uint8_t>(time & 0xFF), static_cast<std::uint8_t>(time >> 8),
          static_cast<std::uint8_t>(date & 0xFF), static_cast<std::uint8_t>(date >> 8)};
}

// The listing must reach byte i * 60 + 20; entry 2 gives bytes 137-140.
Bytes dateBytes(const Bytes& listing, std::size_t i) {
  auto at = listing.begin() + static_cast<std::ptrdiff_t>(i * kEntrySize + 17);
  return Bytes(at, at + 4);
}

std::string stampwelPath() { return STAMPWEL_PATH; }

OneLongBase::OneLongBase() {
  std::vector<Bytes> entries;
  for (std::size_t i = 0; i < kEntries; ++i) {
    std::string name = "F" + std::to_string(i % 50) + ".TXT";
    entries.push_back(makeEntry(name, static_cast<std::uint32_t>(i)));
    // Names repeat after 50 entries, so the first round creates every file.
    if (i < 50) makeFile(drive / name, kFileTime);
  }
  listing = concat(entries);
  writeFile(path(), listing);
  writeFile(host / "FBASES.DAT", makeBase({"Long", "LONG", "F:\\"}, 1));
}

// `count` must not exceed kEntries, or the copy runs past the listing.
Bytes OneLongBase::refreshedPrefix(std::size_t count) const {
  Bytes expected = listing;
  Bytes packed = packedBytes(kFileTime, kTestZoneOffset);
  for (std::size_t i = 0; i < count; ++i)
    std::copy(packed.begin(), packed.end(), expected.begin() + static_cast<long>(i * kEntrySize + 17));
  return expected;
}

std::vector<std::string> stampwelHeader() {
  return {stampwel::kBanner, stampwel::kCopyright, "", "Processing FBASES.DAT", ""};
}

}  // namespace testing_support
