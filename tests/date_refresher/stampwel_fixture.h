// A host directory for stampwel, built from the record layouts: FBASES.DAT
// and the listings in the top directory, the files under a drive directory.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pty_session.h"

namespace testing_support {

constexpr std::size_t kBaseSize = 204;
constexpr std::size_t kEntrySize = 60;

struct BaseFields {
  std::string name;
  std::string listingName;
  std::string filesPath;
};

Bytes makeBase(const BaseFields& fields, std::uint32_t seed);
// An entry naming `fileName`, its date bytes random like the rest.
Bytes makeEntry(const std::string& fileName, std::uint32_t seed);

// Sets a file's last-write time.
void setModified(const std::filesystem::path& path, std::time_t when);
// Creates a file with a chosen last-write time.
void makeFile(const std::filesystem::path& path, std::time_t when);

// The packed DOS date and time of `when` at a fixed offset from UTC, worked
// out here without the C library's time zone code, as the bytes stored.
Bytes packedBytes(std::time_t when, int offsetSeconds);

// The date bytes (17-20) of entry i of a listing.
Bytes dateBytes(const Bytes& listing, std::size_t i);

std::string stampwelPath();

// A time zone without daylight saving, 5 h 30 min east of UTC: a test that
// runs stampwel under it checks local time without needing zone files.
inline constexpr const char* kTestZone = "IST-5:30";
inline constexpr int kTestZoneOffset = 5 * 3600 + 30 * 60;

// One base whose listing names existing files, long enough to span pages.
struct OneLongBase {
  static constexpr std::time_t kFileTime = 1600000000;
  static constexpr std::size_t kEntries = 1000;
  TempDir host;
  TempDir drive;
  Bytes listing;

  OneLongBase();
  std::filesystem::path path() const { return host / "LONG.DIR"; }
  // The listing as it was with its first `count` entries refreshed.
  Bytes refreshedPrefix(std::size_t count) const;
};

// The lines before the first base's name.
std::vector<std::string> stampwelHeader();

}  // namespace testing_support
