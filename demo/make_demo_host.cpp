// Writes a small sample host directory, laid out as on the host's own disk
// after it was moved from drive C: to drive D:
//
//   <root>/drive_d/HOST/MYSTIC.DAT          nine paths, all still on C:
//   <root>/drive_d/HOST/DATA/LANGUAGE.DAT   two language records
//   <root>/drive_d/HOST/FBASES.DAT          two file bases
//   <root>/drive_d/HOST/NEWFILES.DIR        three entries
//   <root>/drive_d/HOST/UPLOADS.DIR         no entries
//   <root>/drive_d/HOST/FILES/NEW/...       the files the entries name
//
// Every byte the tools do not own is filled with fixed pseudo-random data.
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes filled(std::size_t size, std::mt19937& random) {
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() & 0xFF);
  return bytes;
}

void put(Bytes& record, std::size_t offset, const std::string& text) {
  record[offset] = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) record[offset + 1 + i] = static_cast<std::uint8_t>(text[i]);
}

void save(const fs::path& path, const std::vector<Bytes>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const Bytes& r : records) out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
}

// A file with a chosen last-write time, local time; returns that time as text.
std::string touch(const fs::path& path, int year, int month, int day, int hour, int minute, int second) {
  std::ofstream(path) << path.filename().string() << "\n";
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  when.tm_isdst = -1;
  timeval times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
  utimes(path.c_str(), times);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_host ROOT\n");
    return 2;
  }
  std::mt19937 random(2026);
  fs::path host = fs::path(argv[1]) / "drive_d" / "HOST";
  fs::remove_all(argv[1]);
  fs::create_directories(host / "DATA");
  fs::create_directories(host / "FILES" / "NEW");
  fs::create_directories(host / "FILES" / "UPLOADS");

  Bytes config = filled(1467, random);
  const char* paths[9] = {"C:\\HOST\\",       "C:\\HOST\\MSGS\\", "C:\\HOST\\DATA\\",
                          "C:\\HOST\\LOGS\\", "C:\\HOST\\MENUS\\", "C:\\HOST\\TEXT\\",
                          "C:\\HOST\\TEMP\\", "C:\\HOST\\FILES\\", "C:\\HOST\\SCRIPT\\"};
  for (int i = 0; i < 9; ++i) put(config, static_cast<std::size_t>(i) * 41, paths[i]);
  save(host / "MYSTIC.DAT", {config});

  std::vector<Bytes> languages;
  for (const char* name : {"ENGLISH", "DEUTSCH"}) {
    Bytes record = filled(341, random);
    put(record, 40, std::string("C:\\HOST\\TEXT\\") + name + "\\");
    put(record, 81, std::string("C:\\HOST\\MENUS\\") + name + "\\");
    languages.push_back(record);
  }
  save(host / "DATA" / "LANGUAGE.DAT", languages);

  std::vector<Bytes> bases;
  for (auto [name, listing, files] : {std::tuple{"New files", "NEWFILES", "D:\\HOST\\FILES\\NEW\\"},
                                      std::tuple{"Uploads", "UPLOADS", "D:\\HOST\\FILES\\UPLOADS\\"}}) {
    Bytes record = filled(204, random);
    put(record, 0, name);
    put(record, 41, listing);
    put(record, 143, files);
    bases.push_back(record);
  }
  save(host / "FBASES.DAT", bases);

  // The listing names files in upper case; on this disk two are lower case.
  std::vector<Bytes> entries;
  for (const char* name : {"README.TXT", "TOOLS.ZIP", "NOTES.TXT"}) {
    Bytes entry = filled(60, random);
    put(entry, 0, name);
    entry[17] = entry[18] = entry[19] = entry[20] = 0;  // no date stored yet
    entries.push_back(entry);
  }
  save(host / "NEWFILES.DIR", entries);
  save(host / "UPLOADS.DIR", {});
  std::string readmeTime = touch(host / "FILES" / "NEW" / "README.TXT", 2004, 11, 20, 8, 30, 10);
  touch(host / "FILES" / "NEW" / "tools.zip", 2019, 6, 1, 12, 0, 0);
  touch(host / "FILES" / "NEW" / "notes.txt", 2026, 12, 1, 23, 59, 58);
  // The host directory, then README.TXT's last-write time for the demo to
  // show (no portable date(1) option reads a file's time).
  std::printf("%s\n%s\n", host.c_str(), readmeTime.c_str());
  return 0;
}
