// stampwel's speed and memory on large collections, measured in one run so
// the figures can be compared with each other on a shared, noisy machine.
//
//   bench_stampwel STAMPWEL [WORK_DIR] [RUNS]
//
// Builds (once, kept in WORK_DIR for later runs) 100 file-base directories of
// 10,000 files each, named in lower case on disk, and one directory of 50,000
// files; then times stampwel over host directories whose listings name the
// files either exactly as on disk or in upper case:
//
//   exact-10x10k   10 bases x 10,000 entries, names as on disk
//   exact-100x10k  100 bases x 10,000 entries, names as on disk
//   upper-100x10k  100 bases x 10,000 entries, upper case, lower case on disk
//   upper-1x50k    1 base x 50,000 entries in one directory, upper case
//
// and a minimal loop (one fstatat and one 60-byte pwrite an entry, exact names
// precomputed) over the same files, 100x10k and 1x50k, for scale. Each figure is the
// median of RUNS timed runs after one warm-up run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBases = 100;
constexpr int kEntriesPerBase = 10000;
constexpr int kBigBase = 50000;

void put(std::uint8_t* record, std::size_t offset, const std::string& text) {
  record[offset] = static_cast<std::uint8_t>(text.size());
  std::memcpy(record + offset + 1, text.data(), text.size());
}

std::string fileName(int i, bool upper) {
  char name[16];
  std::snprintf(name, sizeof name, upper ? "F%06d.TXT" : "f%06d.txt", i);
  return name;
}

std::string baseDirName(int b) {
  char name[16];
  std::snprintf(name, sizeof name, "b%03d", b);
  return name;
}

void makeFiles(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    fs::path path = dir / fileName(i, false);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    timespec times[2] = {{1500000000 + i * 2, 0}, {1500000000 + i * 2, 0}};
    ::futimens(fd, times);
    ::close(fd);
  }
}

// The files every host below points into; made once.
void makeCollection(const fs::path& work) {
  fs::path done = work / "files" / ".complete";
  if (fs::exists(done)) return;
  std::printf("making %d files (once)...\n", kBases * kEntriesPerBase + kBigBase);
  std::fflush(stdout);
  for (int b = 0; b < kBases; ++b) makeFiles(work / "files" / baseDirName(b), kEntriesPerBase);
  makeFiles(work / "files" / "big", kBigBase);
  std::ofstream(done) << "ok\n";
}

// A host directory: FBASES.DAT and one listing per base. The files directory
// of base b is <work>/files/<dir b>, stored as a DOS path on drive W:.
fs::path makeHost(const fs::path& work, const std::string& name, int bases, int entries,
                  bool upper, bool big) {
  fs::path host = work / name;
  fs::remove_all(host);
  fs::create_directories(host);
  std::vector<std::uint8_t> baseRecords(static_cast<std::size_t>(bases) * 204, 0x5A);
  for (int b = 0; b < bases; ++b) {
    std::uint8_t* record = baseRecords.data() + b * 204;
    std::string dir = big ? "big" : baseDirName(b);
    if (upper)
      for (char& c : dir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string number = std::to_string(b);
    std::string listingName = "L";
    listingName += number;
    put(record, 0, "Base " + number);
    put(record, 41, listingName);
    std::string filesPath = upper ? "W:\\FILES\\" : "W:\\files\\";
    filesPath += dir;
    filesPath += '\\';
    put(record, 143, filesPath);
    std::vector<std::uint8_t> listing(static_cast<std::size_t>(entries) * 60, 0xA5);
    for (int i = 0; i < entries; ++i) put(listing.data() + i * 60, 0, fileName(i, upper));
    std::ofstream(host / (listingName + ".DIR"), std::ios::binary)
        .write(reinterpret_cast<const char*>(listing.data()), static_cast<std::streamsize>(listing.size()));
  }
  std::ofstream(host / "FBASES.DAT", std::ios::binary)
      .write(reinterpret_cast<const char*>(baseRecords.data()), static_cast<std::streamsize>(baseRecords.size()));
  return host;
}

struct Run {
  double seconds;
  long peakKiB;
};

Run runStampwel(const std::string& stampwel, const fs::path& host, const fs::path& work) {
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(host.c_str()) != 0) _exit(126);
    ::setenv("DOS_DRIVE_W", work.c_str(), 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(stampwel.c_str(), stampwel.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "stampwel failed in %s (status %d)\n", host.c_str(), status);
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

// The floor: what the file system alone costs for the same entries.
Run minimalLoop(const fs::path& work, const std::vector<std::string>& dirs, int entries) {
  std::vector<std::string> names;
  for (int i = 0; i < entries; ++i) names.push_back(fileName(i, false));
  fs::path listing = work / "minimal.DIR";
  {
    std::vector<char> bytes(static_cast<std::size_t>(entries) * 60, 0);
    std::ofstream(listing, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto start = Clock::now();
  int out = ::open(listing.c_str(), O_RDWR);
  char entry[60] = {};
  for (const std::string& name : dirs) {
    int dir = ::open((work / "files" / name).c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < entries; ++i) {
      struct stat st {};
      ::fstatat(dir, names[static_cast<std::size_t>(i)].c_str(), &st, 0);
      std::memcpy(entry + 17, &st.st_mtime, 4);
      if (::pwrite(out, entry, 60, static_cast<off_t>(i) * 60) != 60) std::exit(1);
    }
    ::close(dir);
  }
  ::close(out);
  return {std::chrono::duration<double>(Clock::now() - start).count(), 0};
}

Run median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run m = runs[runs.size() / 2];
  for (const Run& r : runs) m.peakKiB = std::max(m.peakKiB, r.peakKiB);
  return m;
}

Run measure(int repeats, const std::function<Run()>& once) {
  once();  // warm-up: page cache, dentries
  std::vector<Run> runs;
  for (int i = 0; i < repeats; ++i) runs.push_back(once());
  return median(runs);
}

void report(const char* name, long entries, const Run& run) {
  std::printf("%-16s %9ld entries  %7.3f s  %6.2f us/entry  %9.0f entries/s", name, entries,
              run.seconds, run.seconds * 1e6 / static_cast<double>(entries),
              static_cast<double>(entries) / run.seconds);
  if (run.peakKiB > 0) std::printf("  peak %5.1f MiB", static_cast<double>(run.peakKiB) / 1024.0);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_stampwel STAMPWEL [WORK_DIR] [RUNS]\n");
    return 2;
  }
  std::string stampwel = fs::absolute(argv[1]);
  fs::path work = fs::absolute(argc > 2 ? argv[2] : "/tmp/stampwel-bench");
  int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  makeCollection(work);

  fs::path exact10 = makeHost(work, "exact-10x10k", 10, kEntriesPerBase, false, false);
  fs::path exact100 = makeHost(work, "exact-100x10k", kBases, kEntriesPerBase, false, false);
  fs::path upper100 = makeHost(work, "upper-100x10k", kBases, kEntriesPerBase, true, false);
  fs::path upper50k = makeHost(work, "upper-1x50k", 1, kBigBase, true, true);

  auto timed = [&](const fs::path& host) {
    return measure(repeats, [&] { return runStampwel(stampwel, host, work); });
  };
  std::printf("median of %d runs each, after a warm-up run\n", repeats);
  Run e10 = timed(exact10);
  report("exact-10x10k", 10L * kEntriesPerBase, e10);
  Run e100 = timed(exact100);
  report("exact-100x10k", 100L * kEntriesPerBase, e100);
  Run u100 = timed(upper100);
  report("upper-100x10k", 100L * kEntriesPerBase, u100);
  Run u50 = timed(upper50k);
  report("upper-1x50k", kBigBase, u50);
  std::vector<std::string> baseDirs;
  for (int b = 0; b < kBases; ++b) baseDirs.push_back(baseDirName(b));
  Run floor = measure(repeats, [&] { return minimalLoop(work, baseDirs, kEntriesPerBase); });
  report("minimal-100x10k", 100L * kEntriesPerBase, floor);
  Run floorBig = measure(repeats, [&] { return minimalLoop(work, {"big"}, kBigBase); });
  report("minimal-1x50k", kBigBase, floorBig);

  double perEntry100 = u100.seconds / (100.0 * kEntriesPerBase);
  double perEntry50 = u50.seconds / kBigBase;
  long peak = std::max({e10.peakKiB, e100.peakKiB, u100.peakKiB, u50.peakKiB});
  std::printf("\n");
  std::printf("upper/exact at 100x10k:          %5.2f  (target <= 1.2)\n", u100.seconds / e100.seconds);
  std::printf("100x10k / 10x10k (exact):        %5.2f  (target <= 11)\n", e100.seconds / e10.seconds);
  std::printf("1x50k / 100x10k per entry:       %5.2f  (target <= 1.2)\n", perEntry50 / perEntry100);
  std::printf("peak memory:                     %5.1f MiB (target < 32)\n", static_cast<double>(peak) / 1024.0);
  std::printf("exact-100x10k / minimal loop:    %5.2f\n", e100.seconds / floor.seconds);
  std::printf("upper-1x50k / minimal loop:      %5.2f\n", u50.seconds / floorBig.seconds);
  return 0;
}
