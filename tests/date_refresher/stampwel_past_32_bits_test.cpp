// stampwel on values a 32-bit system holds in 32 bits unless told to hold
// more: a listing past 2 GiB (file offsets) and file dates past 2038
// (time_t). On a 64-bit system they pass as they are; on armhf they fail
// unless the build has _FILE_OFFSET_BITS=64 and _TIME_BITS=64.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "run_command.h"
#include "stampwel_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kJan2020 = 1579000000;  // 2020-01-14, an even second

// Through the C library's own calls: this file is built with the project's
// 64-bit time_t, where the C++ library may have been built without.
bool setModifiedTime(const fs::path& path, std::time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  struct stat st {};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 &&
         ::stat(path.c_str(), &st) == 0 && st.st_mtime == when;
}

Bytes readAt(const fs::path& path, std::int64_t offset, std::size_t size) {
  Bytes bytes(size);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = fd < 0 ? -1 : ::pread(fd, bytes.data(), size, static_cast<off_t>(offset));
  if (fd >= 0) ::close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

bool writeAt(const fs::path& path, std::int64_t offset, const Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ssize_t put = fd < 0 ? -1 : ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (fd >= 0) ::close(fd);
  return put == static_cast<ssize_t>(bytes.size());
}

Bytes withDate(Bytes entry, const Bytes& date) {
  std::copy(date.begin(), date.end(), entry.begin() + 17);
  return entry;
}

// The listing's first entry, a hole of empty entries, one entry across the
// 2 GiB mark and one wholly past it. An empty name is no file: those entries
// stay as they are, zeros, and are told as not found.
TEST(StampwelPast32Bits, ASparseListingPast2GiBIsRefreshedToItsLastEntry) {
  constexpr std::int64_t k2GiB = std::int64_t{1} << 31;
  constexpr std::int64_t kAcross = k2GiB / kEntrySize;  // starts 8 bytes before the mark
  TempDir host;
  TempDir drive;
  writeFile(host / "FBASES.DAT", makeBase({"Big", "BIG", "F:\\"}, 1));
  makeFile(drive / "FIRST.TXT", kJan2020);
  makeFile(drive / "ACROSS.TXT", kJan2020 + 86400 + 2);
  makeFile(drive / "PAST.TXT", kJan2020 + 2 * 86400 + 4);
  const Bytes first = makeEntry("FIRST.TXT", 2);
  const Bytes across = makeEntry("ACROSS.TXT", 3);
  const Bytes past = makeEntry("PAST.TXT", 4);
  fs::path listing = host / "BIG.DIR";
  ASSERT_TRUE(writeAt(listing, 0, first));
  ASSERT_TRUE(writeAt(listing, kAcross * kEntrySize, concat({across, past})));
  struct stat st {};
  ASSERT_EQ(::stat(listing.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, (kAcross + 2) * kEntrySize);
  if (st.st_blocks * 512 > (std::int64_t{64} << 20))
    GTEST_SKIP() << "the temporary directory's file system keeps no sparse files";

  // One thread: the 35 million entries cost least that way, under an emulator too.
  CommandResult result = runCommand({stampwelPath(), "--jobs", "1"}, host.path(),
                                    {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // Every entry was looked at, the empty ones not found.
  EXPECT_EQ(result.err, "stampwel: Big: " + std::to_string(kAcross - 1) + " of " +
                            std::to_string(kAcross + 2) + " files not found: , , , ...\n");
  ASSERT_EQ(::stat(listing.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, (kAcross + 2) * kEntrySize);
  EXPECT_EQ(readAt(listing, 0, kEntrySize), withDate(first, packedBytes(kJan2020, kTestZoneOffset)));
  EXPECT_EQ(readAt(listing, kAcross * kEntrySize, kEntrySize),
            withDate(across, packedBytes(kJan2020 + 86400 + 2, kTestZoneOffset)));
  EXPECT_EQ(readAt(listing, (kAcross + 1) * kEntrySize, kEntrySize),
            withDate(past, packedBytes(kJan2020 + 2 * 86400 + 4, kTestZoneOffset)));
  EXPECT_EQ(readAt(listing, (kAcross - 1) * kEntrySize, kEntrySize), Bytes(kEntrySize, 0));
}

struct LateDate {
  const char* name;
  std::time_t modified;
  Bytes packed;  // as stored: time word, date word, little-endian; worked out by hand
};
std::ostream& operator<<(std::ostream& os, const LateDate& d) { return os << d.name; }

// In the tests' zone, 5 h 30 min east of UTC.
TEST(StampwelPast32Bits, FilesDatedAfter2038GetTheirPackedDates) {
  const std::vector<LateDate> dates = {
      // 2^31 seconds: 2038-01-19 08:44:08 local, the first a 32-bit time_t lacks.
      {"PastA32BitTime", 2147483648, {0x84, 0x45, 0x33, 0x74}},
      // 2100-02-28 20:00:00 UTC is 2100-03-01 01:30:00 local: 2100 has no 29 February.
      {"In2100", 4107528000, {0xC0, 0x0B, 0x61, 0xF0}},
      // 2107-12-31 23:59:58 local, the last DOS date.
      {"TheLastDosDate", 4354799398, {0x7D, 0xBF, 0x9F, 0xFF}},
      // 2108-01-01 00:00:00 local: past the DOS dates, stored as the last.
      {"PastTheDosDates", 4354799400, {0x7D, 0xBF, 0x9F, 0xFF}},
  };
  TempDir host;
  TempDir drive;
  writeFile(host / "FBASES.DAT", makeBase({"Late", "LATE", "F:\\"}, 1));
  std::vector<Bytes> entries;
  for (const LateDate& date : dates) {
    std::string name = std::string(date.name).substr(0, 8) + ".TXT";
    makeFile(drive / name, kJan2020);
    if (!setModifiedTime(drive / name, date.modified))
      GTEST_SKIP() << "the temporary directory's file system keeps no date of " << date.name;
    entries.push_back(makeEntry(name, static_cast<std::uint32_t>(entries.size() + 2)));
  }
  writeFile(host / "LATE.DIR", concat(entries));

  CommandResult result = runCommand({stampwelPath()}, host.path(),
                                    {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  Bytes after = readFile(host / "LATE.DIR");
  ASSERT_EQ(after.size(), entries.size() * kEntrySize);
  for (std::size_t i = 0; i < dates.size(); ++i) {
    EXPECT_EQ(dateBytes(after, i), dates[i].packed) << dates[i];
    EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(i * kEntrySize),
                    after.begin() + static_cast<std::ptrdiff_t>((i + 1) * kEntrySize)),
              withDate(entries[i], dates[i].packed))
        << dates[i];
  }
}

}  // namespace
}  // namespace testing_support
