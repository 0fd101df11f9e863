// stampwel's speed and memory on large collections, against a minimal loop
// and against itself, measured in one run so the figures can be compared with
// each other on a shared, noisy machine.
//
//   bench_stampwel STAMPWEL [WORK_DIR] [RUNS] [options] [-- STAMPWEL_ARGS...]
//
// Builds (once, kept in WORK_DIR for later runs) 100 file-base directories of
// 10,000 files each, named in lower case on disk, and one directory of 50,000
// files; then, for each case, runs two sides A and B interleaved (A B A B ...)
// and prints the median, minimum and maximum of each side:
//
//   warm    stampwel against the minimal loop, 100 x 10,000, page cache warm
//   cold    the same, with `sync` and drop_caches before every run (root only)
//   case    listings in upper case (lower case on disk) against exact names
//   big     1 base of 50,000 entries in one directory against 100 x 10,000,
//           per entry, with exact and with upper-case names
//   scale   1,000,000 entries (100 x 10,000) against 100,000 (10 x 10,000)
//   jobs    stampwel --jobs N, for each N of --jobs-list, against the loop
//   loopbig (only when asked for) the minimal loop, 1 x 50,000 against
//           100 x 10,000 per entry: the file system's own share of `big`
//   settled stampwel on listings that already hold the dates it gives (every
//           run after the first) against listings whose every date changes
//   national every tenth name with a national letter (UTF-8 on disk, code
//           page 437 in the listing) against the same host in ASCII
//   versus  (with --versus) stampwel against another build of it, on exact
//           and other-case names and on settled listings, warm, and cold
//           when root
//
// The minimal loop is one fstatat and one 60-byte pwrite an entry, names and
// records precomputed, into the same listing files stampwel writes.
//
// The cost of a small pwrite depends on the size of the page-cache folios
// that hold the file, and that size is set by how the file was written. So
// before every run each listing is written afresh (unlink, write, sync) in one
// of two layouts, and each warm case is timed in both: `one-write` (the whole
// file in one write: large folios) and `60-byte` (one write a record: small
// ones). Cold runs drop the page cache, and with it the layout, after writing.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "posix/listing_in_parts.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBases = 100;
constexpr int kEntriesPerBase = 10000;
constexpr int kBigBase = 50000;
constexpr std::size_t kEntrySize = 60;
constexpr std::size_t kBaseRecordSize = 204;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_stampwel: %s\n", what.c_str());
  std::exit(1);
}

void put(std::uint8_t* record, std::size_t offset, const std::string& text) {
  record[offset] = static_cast<std::uint8_t>(text.size());
  std::memcpy(record + offset + 1, text.data(), text.size());
}

std::string fileName(int i, bool upper) {
  char name[16];
  std::snprintf(name, sizeof name, upper ? "F%06d.TXT" : "f%06d.txt", i);
  return name;
}

// Every tenth file of the national collection begins with 'é' in place of
// 'f': two bytes of UTF-8 on disk, one of code page 437 (0x82) in a listing.
std::string nationalName(int i, bool onDisk) {
  std::string name = fileName(i, false);
  if (i % 10 == 0) name.replace(0, 1, onDisk ? "\xc3\xa9" : "\x82");
  return name;
}

std::string baseDirName(int b) {
  char name[16];
  std::snprintf(name, sizeof name, "b%03d", b);
  return name;
}

std::string listingFileName(int b) { return "L" + std::to_string(b) + ".DIR"; }

void writeAll(int fd, const std::uint8_t* data, std::size_t size, const fs::path& path) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) fail("write " + path.string() + ": " + std::strerror(errno));
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

void makeFiles(const fs::path& dir, int count, bool national = false) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    fs::path path = dir / (national ? nationalName(i, true) : fileName(i, false));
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

// The national collection, made once when a case first needs it.
void makeNationalCollection(const fs::path& work) {
  fs::path done = work / "files" / "national" / ".complete";
  if (fs::exists(done)) return;
  std::printf("making %d files with national names (once)...\n", kBases * kEntriesPerBase);
  std::fflush(stdout);
  for (int b = 0; b < kBases; ++b)
    makeFiles(work / "files" / "national" / baseDirName(b), kEntriesPerBase, true);
  std::ofstream(done) << "ok\n";
}

enum class Layout { OneWrite, RecordWrites };

const char* layoutName(Layout layout) { return layout == Layout::OneWrite ? "one-write" : "60-byte"; }

// A host directory: FBASES.DAT and one listing per base. The files directory
// of base b is <work>/files/<fileDirs[b]>, stored as a DOS path on drive W:.
// Every base lists the same names, so one image serves all listings.
struct Host {
  std::string name;
  fs::path dir;
  int bases = 0;
  int entries = 0;  // per base
  bool upper = false;
  std::vector<std::string> fileDirs;
  std::vector<std::uint8_t> listing;
  mutable std::vector<std::uint8_t> settledListing;  // as a run leaves it; made on first need

  long totalEntries() const { return static_cast<long>(bases) * entries; }

  // Each listing afresh, so its page-cache folios are the ones `layout` makes;
  // with the dates a run gives when `settled`, else with dates a run changes.
  void writeListings(Layout layout, bool settled = false) const {
    const std::vector<std::uint8_t>& image = settled ? settledListing : listing;
    for (int b = 0; b < bases; ++b) {
      fs::path path = dir / listingFileName(b);
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("unlink " + path.string());
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) fail("create " + path.string() + ": " + std::strerror(errno));
      if (layout == Layout::OneWrite) {
        writeAll(fd, image.data(), image.size(), path);
      } else {
        for (std::size_t at = 0; at < image.size(); at += kEntrySize)
          writeAll(fd, image.data() + at, kEntrySize, path);
      }
      ::close(fd);
    }
  }
};

Host makeHost(const fs::path& work, int bases, int entries, bool upper, bool big,
              bool national) {
  Host host;
  char name[32];
  std::snprintf(
      name, sizeof name, "%s-%dx%s", national ? "national" : upper ? "upper" : "exact", bases,
      entries >= 1000 ? (std::to_string(entries / 1000) + "k").c_str() : std::to_string(entries).c_str());
  host.name = name;
  host.dir = work / name;
  host.bases = bases;
  host.entries = entries;
  host.upper = upper;
  fs::remove_all(host.dir);
  fs::create_directories(host.dir);
  std::vector<std::uint8_t> baseRecords(static_cast<std::size_t>(bases) * kBaseRecordSize, 0x5A);
  for (int b = 0; b < bases; ++b) {
    std::uint8_t* record = baseRecords.data() + b * kBaseRecordSize;
    std::string dir = big ? "big" : baseDirName(b);
    if (national) dir = "national\\" + dir;
    host.fileDirs.push_back(dir);
    if (upper)
      for (char& c : dir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string number = std::to_string(b);
    put(record, 0, "Base " + number);
    put(record, 41, "L" + number);
    std::string filesPath = upper ? "W:\\FILES\\" : "W:\\files\\";
    filesPath += dir;
    filesPath += '\\';
    put(record, 143, filesPath);
  }
  host.listing.assign(static_cast<std::size_t>(entries) * kEntrySize, 0xA5);
  for (int i = 0; i < entries; ++i)
    put(host.listing.data() + i * kEntrySize, 0, national ? nationalName(i, false) : fileName(i, upper));
  fs::path basesPath = host.dir / "FBASES.DAT";
  int fd = ::open(basesPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("create " + basesPath.string());
  writeAll(fd, baseRecords.data(), baseRecords.size(), basesPath);
  ::close(fd);
  host.writeListings(Layout::OneWrite);
  return host;
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;  // user + system
  long peakKiB = 0;
};

double cpuSeconds(const rusage& usage) {
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Outcome {
  int status = -1;  // the exit status, or -1 when it did not exit
  std::string errors;
  Run run;
};

void transfer(int fd, void* data, std::size_t size, bool reading) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t done = reading ? ::read(fd, bytes, size) : ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (reading && done == 0) _exit(0);  // only the launcher reads a request: the benchmark has ended
      fail("launcher pipe");
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
}

// stampwel is started from a small process forked before the benchmark makes
// its listings and names: the maximum resident set wait4 gives for a child
// counts what it had resident as a copy of its parent (the kernel keeps that
// high-water mark across exec), so forking from the benchmark itself would add
// the benchmark's memory to stampwel's.
class Launcher {
 public:
  void start() {
    int requests[2];
    int replies[2];
    if (::pipe(requests) != 0 || ::pipe(replies) != 0) fail("pipe");
    pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
      ::close(requests[1]);
      ::close(replies[0]);
      serve(requests[0], replies[1]);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    requests_ = requests[1];
    replies_ = replies[0];
  }

  // Runs `argv` in `dir` with DOS_DRIVE_W set, standard output discarded and
  // standard error into `errorsPath` (passed through when empty).
  Run run(const std::vector<std::string>& argv, const std::string& dir, const std::string& driveW,
          const std::string& errorsPath, int& status) {
    std::vector<std::string> request{dir, driveW, errorsPath};
    request.insert(request.end(), argv.begin(), argv.end());
    std::uint32_t count = static_cast<std::uint32_t>(request.size());
    transfer(requests_, &count, sizeof count, false);
    for (std::string& text : request) {
      std::uint32_t size = static_cast<std::uint32_t>(text.size());
      transfer(requests_, &size, sizeof size, false);
      transfer(requests_, text.data(), size, false);
    }
    Reply reply{};
    transfer(replies_, &reply, sizeof reply, true);
    status = reply.status;
    return {reply.seconds, reply.cpuSeconds, reply.peakKiB};
  }

 private:
  struct Reply {
    int status;
    double seconds;
    double cpuSeconds;
    long peakKiB;
  };

  [[noreturn]] static void serve(int requests, int replies) {
    for (;;) {
      std::uint32_t count = 0;
      transfer(requests, &count, sizeof count, true);
      std::vector<std::string> request(count);
      for (std::string& text : request) {
        std::uint32_t size = 0;
        transfer(requests, &size, sizeof size, true);
        text.resize(size);
        transfer(requests, text.data(), size, true);
      }
      std::vector<char*> argv;
      for (std::size_t i = 3; i < request.size(); ++i) argv.push_back(request[i].data());
      argv.push_back(nullptr);
      auto start = Clock::now();
      pid_t pid = ::fork();
      if (pid == 0) {
        if (::chdir(request[0].c_str()) != 0) _exit(126);
        ::setenv("DOS_DRIVE_W", request[1].c_str(), 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (!request[2].empty()) {
          int errors = ::open(request[2].c_str(), O_WRONLY | O_TRUNC);
          if (errors < 0) _exit(126);
          ::dup2(errors, 2);
        }
        ::execv(argv[0], argv.data());
        _exit(127);
      }
      int status = 0;
      rusage usage{};
      if (pid > 0)
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
      Reply reply{pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                  std::chrono::duration<double>(Clock::now() - start).count(), cpuSeconds(usage),
                  usage.ru_maxrss};
      transfer(replies, &reply, sizeof reply, false);
    }
  }

  int requests_ = -1;
  int replies_ = -1;
};

Launcher launcher;

// Runs stampwel in `host` with `args`, its output discarded; its standard
// error is kept in Outcome::errors when `captureErrors`, else passed through.
Outcome runStampwel(const std::string& stampwel, const std::vector<std::string>& args, const Host& host,
                    const fs::path& work, bool captureErrors) {
  char errorsPath[] = "/tmp/bench_stampwel-errors-XXXXXX";
  if (captureErrors) {
    int fd = ::mkstemp(errorsPath);
    if (fd < 0) fail("mkstemp");
    ::close(fd);
  }
  std::vector<std::string> argv{stampwel};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome outcome;
  outcome.run = launcher.run(argv, host.dir, work, captureErrors ? errorsPath : "", outcome.status);
  if (captureErrors) {
    std::ifstream in(errorsPath);
    std::ostringstream text;
    text << in.rdbuf();
    outcome.errors = text.str();
    ::unlink(errorsPath);
  }
  return outcome;
}

// The floor: what the file system alone costs for the same entries, written
// into the host's own listings. Names and records are made before the clock starts.
class MinimalLoop {
 public:
  explicit MinimalLoop(const Host& host) : records_(host.listing) {
    if (host.upper) fail("the minimal loop needs exact names");
    for (int i = 0; i < host.entries; ++i) names_.push_back(fileName(i, false));
    for (int b = 0; b < host.bases; ++b) {
      listingPaths_.push_back((host.dir / listingFileName(b)).string());
      dirPaths_.push_back(
          (host.dir.parent_path() / "files" / host.fileDirs[static_cast<std::size_t>(b)]).string());
    }
  }

  Run operator()() {
    rusage before{};
    rusage after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto start = Clock::now();
    for (std::size_t b = 0; b < listingPaths_.size(); ++b) {
      int out = ::open(listingPaths_[b].c_str(), O_RDWR);
      int dir = ::open(dirPaths_[b].c_str(), O_RDONLY | O_DIRECTORY);
      if (out < 0 || dir < 0) fail("minimal loop: open " + listingPaths_[b]);
      for (std::size_t i = 0; i < names_.size(); ++i) {
        struct stat st {};
        ::fstatat(dir, names_[i].c_str(), &st, 0);
        std::uint8_t* record = records_.data() + i * kEntrySize;
        std::memcpy(record + 17, &st.st_mtime, 4);
        if (::pwrite(out, record, kEntrySize, static_cast<off_t>(i * kEntrySize)) !=
            static_cast<ssize_t>(kEntrySize))
          fail("minimal loop: pwrite");
      }
      ::close(dir);
      ::close(out);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    return {seconds, cpuSeconds(after) - cpuSeconds(before), 0};
  }

 private:
  std::vector<std::uint8_t> records_;
  std::vector<std::string> names_;
  std::vector<std::string> listingPaths_;
  std::vector<std::string> dirPaths_;
};

// getxattrat() of user.DOSATTRIB (Linux 6.13, no C library wrapper yet):
// the call a default run makes for each file beside its fstatat.
ssize_t dosAttributeAt(int directory, const char* name, char* buffer, std::size_t size) {
  struct {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
  } args{reinterpret_cast<std::uintptr_t>(buffer), static_cast<std::uint32_t>(size), 0};
  return ::syscall(464, directory, name, 0, "user.DOSATTRIB", &args, sizeof args);
}

// The machine's own limit for a settled run: nothing but the system calls
// such a run cannot do without, on the same number of threads. Per entry
// an fstatat of the file's name in its open directory and, with
// `attributes`, the getxattrat of its DOS attributes; the threads claim
// entries 32 at a time. With `foldCase` (names in another case on disk)
// each directory is first listed in parts, as a run lists it, and an index
// from the folded name to the name on disk made on the calling thread.
// Names are made before the clock starts; the directories are opened
// inside it, as a run opens them.
class LimitPrototype {
 public:
  LimitPrototype(const Host& host, unsigned threads, bool attributes)
      : threads_(threads), attributes_(attributes), foldCase_(host.upper), entries_(host.entries) {
    for (int i = 0; i < host.entries; ++i) names_.push_back(fileName(i, host.upper));
    for (const std::string& dir : host.fileDirs)
      dirPaths_.push_back((host.dir.parent_path() / "files" / dir).string());
  }

  Run operator()() {
    rusage before{};
    rusage after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto start = Clock::now();
    std::vector<int> dirs;
    std::vector<std::vector<const std::string*>> onDisk(dirPaths_.size());
    std::vector<std::vector<std::string>> listed(dirPaths_.size());
    for (std::size_t b = 0; b < dirPaths_.size(); ++b) {
      int dir = ::open(dirPaths_[b].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) fail("limit prototype: open " + dirPaths_[b]);
      dirs.push_back(dir);
      if (foldCase_) index(dir, listed[b], onDisk[b]);
    }
    std::atomic<std::size_t> next{0};
    const std::size_t total = dirs.size() * static_cast<std::size_t>(entries_);
    auto work = [&] {
      char value[256];
      for (;;) {
        std::size_t first = next.fetch_add(kClaim, std::memory_order_relaxed);
        if (first >= total) return;
        for (std::size_t k = first; k < std::min(total, first + kClaim); ++k) {
          std::size_t b = k / static_cast<std::size_t>(entries_);
          std::size_t i = k % static_cast<std::size_t>(entries_);
          const char* name = foldCase_ ? onDisk[b][i]->c_str() : names_[i].c_str();
          struct stat st {};
          ::fstatat(dirs[b], name, &st, AT_SYMLINK_NOFOLLOW);
          if (attributes_) dosAttributeAt(dirs[b], name, value, sizeof value);
        }
      }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads_; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    for (int dir : dirs) ::close(dir);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    return {seconds, cpuSeconds(after) - cpuSeconds(before), 0};
  }

 private:
  static constexpr std::size_t kClaim = 32;

  static std::string folded(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }

  // The names of `dir` in parts (one pass where the file system has no
  // order for parts), and for each listed name the one on disk.
  void index(int dir, std::vector<std::string>& listed,
             std::vector<const std::string*>& onDisk) const {
    if (!support::listDirectoryInParts(dir, listed)) {
      int copy = ::dup(dir);
      DIR* stream = copy >= 0 ? ::fdopendir(copy) : nullptr;
      if (stream == nullptr) fail("limit prototype: list a directory");
      while (dirent* entry = ::readdir(stream))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          listed.emplace_back(entry->d_name);
      ::closedir(stream);
    }
    std::unordered_map<std::string, const std::string*> byFolded;
    byFolded.reserve(listed.size());
    for (const std::string& name : listed) byFolded.emplace(folded(name), &name);
    for (const std::string& name : names_) {
      auto found = byFolded.find(name);
      if (found == byFolded.end()) fail("limit prototype: " + name + " is not on disk");
      onDisk.push_back(found->second);
    }
  }

  unsigned threads_;
  bool attributes_;
  bool foldCase_;
  int entries_;
  std::vector<std::string> names_;
  std::vector<std::string> dirPaths_;
};

// Empty when the page cache can be dropped, else why not.
std::string dropCaches() {
  ::sync();
  if (::geteuid() != 0) return "not root";
  int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0) return std::string("open /proc/sys/vm/drop_caches: ") + std::strerror(errno);
  bool written = ::write(fd, "3\n", 2) == 2;
  std::string why = written ? "" : std::string("write /proc/sys/vm/drop_caches: ") + std::strerror(errno);
  ::close(fd);
  return why;
}

struct Side {
  std::string label;
  const Host* host;
  std::function<Run()> once;
  bool settled = false;  // run on listings that already hold their dates
};

struct Stats {
  double median = 0, min = 0, max = 0, cpuMedian = 0;
  long peakKiB = 0;
};

Stats statsOf(const std::vector<Run>& runs) {
  std::vector<double> times;
  std::vector<double> cpu;
  Stats stats;
  for (const Run& r : runs) {
    times.push_back(r.seconds);
    cpu.push_back(r.cpuSeconds);
    stats.peakKiB = std::max(stats.peakKiB, r.peakKiB);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  stats.median = median(times);
  stats.cpuMedian = median(cpu);
  stats.min = *std::min_element(times.begin(), times.end());
  stats.max = *std::max_element(times.begin(), times.end());
  return stats;
}

struct Pair {
  Stats a, b;
};

struct Target {
  std::string what;
  std::string layout;
  std::optional<double> value;  // empty: not measured, `note` says why
  double limit;
  std::string note;
};

struct Bench {
  std::string stampwel;
  std::string versus;  // another build, for the versus case
  fs::path work;
  int runs = 5;
  std::vector<Layout> layouts{Layout::OneWrite, Layout::RecordWrites};
  std::vector<std::string> stampwelArgs;
  std::vector<Target> targets;
  long peakKiB = 0;
  std::string peakWhere;
  std::map<std::string, std::unique_ptr<Host>> hosts;

  const Host& host(int bases, int entries, bool upper, bool big = false, bool national = false) {
    std::string key = std::to_string(bases) + "x" + std::to_string(entries) + (upper ? "u" : "e") +
                      (big ? "b" : "") + (national ? "n" : "");
    auto& slot = hosts[key];
    if (national) makeNationalCollection(work);
    if (!slot) slot = std::make_unique<Host>(makeHost(work, bases, entries, upper, big, national));
    return *slot;
  }

  Side stampwelSide(const Host& h, std::vector<std::string> extra = {},
                    const std::string& label = "stampwel", const std::string& binary = "") {
    std::vector<std::string> args = stampwelArgs;
    args.insert(args.end(), extra.begin(), extra.end());
    std::string program = binary.empty() ? stampwel : binary;
    return {label, &h, [this, &h, args, program] {
              Outcome outcome = runStampwel(program, args, h, work, false);
              if (outcome.status != 0)
                fail("stampwel failed in " + h.dir.string() + " (exit status " +
                     std::to_string(outcome.status) + ")");
              if (outcome.run.peakKiB > peakKiB) {
                peakKiB = outcome.run.peakKiB;
                peakWhere = h.name;
              }
              return outcome.run;
            }};
  }

  // The same side on listings that already hold the dates stampwel gives:
  // one run's result, taken from the first listing (every base lists the
  // same names with the same times).
  Side settled(Side side) {
    const Host& h = *side.host;
    if (h.settledListing.empty()) {
      h.writeListings(Layout::OneWrite);
      Outcome outcome = runStampwel(stampwel, stampwelArgs, h, work, true);
      if (outcome.status != 0) fail("stampwel failed settling " + h.dir.string() + ": " + outcome.errors);
      std::ifstream in(h.dir / listingFileName(0), std::ios::binary);
      h.settledListing.assign(std::istreambuf_iterator<char>(in), {});
      if (h.settledListing.size() != h.listing.size() || h.settledListing == h.listing)
        fail("stampwel left " + h.dir.string() + " without new dates");
    }
    side.label += " (settled)";
    side.settled = true;
    return side;
  }

  // The machine's limit beside a settled run: see LimitPrototype.
  Side limitSide(const Host& h, unsigned threads, bool attributes) {
    auto prototype = std::make_shared<LimitPrototype>(h, threads, attributes);
    std::string label = "limit " + std::to_string(threads) + (attributes ? "" : " stat");
    return {label, &h, [prototype] { return (*prototype)(); }, true};
  }

  Side loopSide(const Host& h) {
    auto loop = std::make_shared<MinimalLoop>(h);
    return {"loop", &h, [loop] { return (*loop)(); }};
  }

  // A and B in turn, each run on listings written afresh in `layout`; warm
  // runs after one untimed run of each, cold ones with the cache dropped.
  Pair time(const Side& a, const Side& b, Layout layout, bool cold) {
    auto once = [&](const Side& side) {
      side.host->writeListings(layout, side.settled);
      if (cold) {
        if (std::string why = dropCaches(); !why.empty()) fail("drop_caches: " + why);
      } else {
        ::sync();  // so that writeback of the fresh listings stays out of the timed run
      }
      return side.once();
    };
    if (!cold) {
      once(a);
      once(b);
    }
    std::vector<Run> runsA;
    std::vector<Run> runsB;
    for (int i = 0; i < runs; ++i) {
      runsA.push_back(once(a));
      runsB.push_back(once(b));
    }
    return {statsOf(runsA), statsOf(runsB)};
  }

  static void printSide(char letter, const Side& side, const Stats& s) {
    long entries = side.host->totalEntries();
    std::printf(
        "  %c %-18s %-14s %8ld entries  median %7.3f s  min %7.3f  max %7.3f  %6.2f us/entry  cpu %7.3f s",
        letter, side.label.c_str(), side.host->name.c_str(), entries, s.median, s.min, s.max,
        s.median * 1e6 / static_cast<double>(entries), s.cpuMedian);
    if (s.peakKiB > 0) std::printf("  peak %5.1f MiB", static_cast<double>(s.peakKiB) / 1024.0);
    std::printf("\n");
  }

  // Times A against B in every layout (one, unnamed, when cold), prints the
  // pair and records A/B (per entry when `perEntry`) against `limit`.
  void compare(const std::string& caseName, const std::string& what, const Side& a, const Side& b,
               bool perEntry, bool cold, std::optional<double> limit) {
    std::vector<std::optional<Layout>> layoutsToRun;
    if (cold) layoutsToRun.push_back(std::nullopt);
    for (Layout l : layouts)
      if (!cold) layoutsToRun.push_back(l);
    for (std::optional<Layout> layout : layoutsToRun) {
      std::string layoutLabel = layout ? layoutName(*layout) : "from disk";
      std::fprintf(stderr, "timing %s, %s...\n", caseName.c_str(), layoutLabel.c_str());
      Pair pair = time(a, b, layout.value_or(Layout::OneWrite), cold);
      std::printf(
          "%s, listings %s%s:\n", caseName.c_str(), layout ? "written " : "read ",
          layout ? (*layout == Layout::OneWrite ? "in one write" : "in 60-byte writes") : "from disk");
      printSide('A', a, pair.a);
      printSide('B', b, pair.b);
      double ratio = pair.a.median / pair.b.median;
      if (perEntry)
        ratio *= static_cast<double>(b.host->totalEntries()) / static_cast<double>(a.host->totalEntries());
      std::printf("  A/B %s%.2f\n\n", perEntry ? "per entry " : "", ratio);
      std::fflush(stdout);
      if (limit) targets.push_back({what, layoutLabel, ratio, *limit, ""});
    }
  }
};

std::vector<std::string> splitList(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator))
    if (!item.empty()) items.push_back(item);
  return items;
}

std::string fileSystemName(long type) {
  static const std::map<long, const char*> names{
      {0xEF53, "ext2/3/4"},      {0x58465342, "xfs"},  {0x9123683E, "btrfs"}, {0x01021994, "tmpfs"},
      {0x794C7630, "overlayfs"}, {0x2FC12FC1, "zfs"},  {0x6969, "nfs"},       {0xF2F52010, "f2fs"},
      {0xCA451A4E, "bcachefs"},  {0x65735546, "fuse"}, {0x858458F6, "ramfs"},
  };
  auto found = names.find(type);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lX", static_cast<unsigned long>(type));
  return found != names.end() ? std::string(found->second) + " (" + hex + ")" : std::string("type ") + hex;
}

// The threads of a stampwel run without --jobs (its own and its lookup
// threads): one for each CPU this process may use, at most 9.
unsigned stampwelDefaultJobs() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  unsigned usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0
                        ? static_cast<unsigned>(CPU_COUNT(&cpus))
                        : 1;
  return std::min(usable, 9u);
}

void printConditions(const Bench& bench, const std::string& version) {
  utsname system{};
  ::uname(&system);
  struct statfs work {};
  std::string fileSystem =
      ::statfs(bench.work.c_str(), &work) == 0 ? fileSystemName(static_cast<long>(work.f_type)) : "unknown";
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
  double load[3] = {};
  ::getloadavg(load, 3);
  std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %Z", std::localtime(&now));
  std::string args;
  for (const std::string& arg : bench.stampwelArgs) args += " " + arg;
  std::printf("conditions:\n");
  std::printf("  date          %s\n", date);
  std::printf("  kernel        %s %s %s %s\n", system.sysname, system.release, system.version,
              system.machine);
  std::printf("  work dir      %s on %s\n", bench.work.c_str(), fileSystem.c_str());
  std::printf("  CPUs          %ld online, %d usable\n", ::sysconf(_SC_NPROCESSORS_ONLN), usable);
  std::printf("  load average  %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("  stampwel      %s (%s), arguments:%s\n", bench.stampwel.c_str(), version.c_str(),
              args.empty() ? " none" : args.c_str());
  if (!bench.versus.empty()) std::printf("  versus        %s\n", bench.versus.c_str());
  std::printf("  runs          %d timed of each side, interleaved A B A B ...\n", bench.runs);
}

constexpr const char* kUsage =
    "usage: bench_stampwel STAMPWEL [WORK_DIR] [RUNS] [options] [-- STAMPWEL_ARGS...]\n"
    "  --runs N            timed runs of each side (default 5; also the positional RUNS)\n"
    "  --cases LIST        of warm,cold,case,big,scale,jobs (or jobs1),loopbig,\n"
    "                      settled,national,versus (versus only with --versus),\n"
    "                      limit (stampwel settled against the machine's limit)\n"
    "                      (default all but loopbig and versus)\n"
    "  --layouts LIST      of one-write,60-byte (default both)\n"
    "  --jobs-list LIST    what the jobs and limit cases time: numbers for --jobs N,\n"
    "                      'default' for no --jobs (default 1; for limit default,1)\n"
    "  --versus PATH       another stampwel build: the versus case times it as B\n"
    "  --stampwel-args S   extra arguments for every stampwel run, split at spaces;\n"
    "                      the arguments after -- are added too\n"
    "WORK_DIR defaults to /tmp/stampwel-bench; 1,050,000 files are made there once.\n";

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "bench_stampwel: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

int parseCount(const std::string& text, const char* what) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > 100000)
    usage(std::string("bad ") + what + ": " + text);
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  launcher.start();  // first, while this process is small
  Bench bench;
  std::vector<std::string> positional;
  std::set<std::string> cases{"warm", "cold", "case", "big", "scale", "jobs", "settled", "national"};
  std::vector<std::string> jobsList{"1"};
  bool jobsListGiven = false;
  std::optional<int> runsOption;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      for (++i; i < argc; ++i) bench.stampwelArgs.push_back(argv[i]);
      break;
    }
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    std::string value;
    if (std::size_t equals = arg.find('='); equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      usage(arg + " needs a value");
    }
    if (arg == "--runs") {
      runsOption = parseCount(value, "run count");
    } else if (arg == "--cases") {
      cases.clear();
      for (std::string& name : splitList(value, ',')) {
        if (name == "jobs1") name = "jobs";
        if (name != "warm" && name != "cold" && name != "case" && name != "big" &&
            name != "scale" && name != "jobs" && name != "loopbig" && name != "settled" &&
            name != "versus" && name != "national" && name != "limit")
          usage("unknown case: " + name);
        cases.insert(name);
      }
    } else if (arg == "--layouts") {
      bench.layouts.clear();
      for (const std::string& name : splitList(value, ',')) {
        if (name == "one-write")
          bench.layouts.push_back(Layout::OneWrite);
        else if (name == "60-byte")
          bench.layouts.push_back(Layout::RecordWrites);
        else
          usage("unknown layout: " + name);
      }
    } else if (arg == "--jobs-list") {
      jobsList = splitList(value, ',');
      jobsListGiven = true;
      for (const std::string& jobs : jobsList)
        if (jobs != "default") parseCount(jobs, "job count");
    } else if (arg == "--versus") {
      bench.versus = fs::absolute(value);
    } else if (arg == "--stampwel-args") {
      for (const std::string& word : splitList(value, ' ')) bench.stampwelArgs.push_back(word);
    } else {
      usage("unknown option: " + arg);
    }
  }
  if (positional.empty() || positional.size() > 3) usage("give STAMPWEL [WORK_DIR] [RUNS]");
  if (cases.empty() || bench.layouts.empty() || jobsList.empty()) usage("nothing to time");
  bench.stampwel = fs::absolute(positional[0]);
  bench.work = fs::absolute(positional.size() > 1 ? positional[1] : "/tmp/stampwel-bench");
  bench.runs = runsOption ? *runsOption : positional.size() > 2 ? parseCount(positional[2], "run count") : 5;
  fs::create_directories(bench.work);
  // Two benchmarks in one work directory would remake each other's hosts mid-run.
  int lock = ::open((bench.work / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
    fail("another bench_stampwel is using " + bench.work.string() + "; give another WORK_DIR");
  makeCollection(bench.work);

  // A small run first: stampwel works here, with the extra arguments.
  const Host& probe = bench.host(1, 10, false);
  Outcome probed = runStampwel(bench.stampwel, bench.stampwelArgs, probe, bench.work, true);
  if (probed.status != 0)
    fail("stampwel fails on a 10-entry listing (exit status " + std::to_string(probed.status) +
         "): " + probed.errors);
  std::string versionLine = "no version";
  if (FILE* pipe = ::popen(("'" + bench.stampwel + "' --version 2>/dev/null").c_str(), "r")) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe)) versionLine = line;
    ::pclose(pipe);
    while (!versionLine.empty() && (versionLine.back() == '\n' || versionLine.back() == '\r'))
      versionLine.pop_back();
  }

  std::printf(
      "bench_stampwel: %d timed runs of each side, interleaved; times in seconds; "
      "A/B compares the medians\n\n",
      bench.runs);
  if (bench.runs < 5) std::printf("note: fewer than 5 runs: a quick check, not figures to report\n\n");
  std::fflush(stdout);

  const Host& exact100 = bench.host(kBases, kEntriesPerBase, false);
  if (cases.count("warm"))
    bench.compare("warm", "warm: stampwel / loop, 100x10k", bench.stampwelSide(exact100),
                  bench.loopSide(exact100), false, false, 0.25);
  if (cases.count("cold")) {
    if (std::string why = dropCaches(); !why.empty()) {
      std::printf("cold: skipped, the page cache cannot be dropped (%s)\n\n", why.c_str());
      bench.targets.push_back(
          {"cold: stampwel / loop, 100x10k", "from disk", std::nullopt, 0.35, "skipped: " + why});
    } else {
      bench.compare("cold", "cold: stampwel / loop, 100x10k", bench.stampwelSide(exact100),
                    bench.loopSide(exact100), false, true, 0.35);
    }
  }
  if (cases.count("case")) {
    const Host& upper100 = bench.host(kBases, kEntriesPerBase, true);
    bench.compare("case", "other case / exact, 100x10k", bench.stampwelSide(upper100),
                  bench.stampwelSide(exact100), false, false, 1.1);
  }
  if (cases.count("big")) {
    bench.compare("big", "1x50k / 100x10k per entry, exact",
                  bench.stampwelSide(bench.host(1, kBigBase, false, true)), bench.stampwelSide(exact100),
                  true, false, 1.1);
    const Host& upper100 = bench.host(kBases, kEntriesPerBase, true);
    bench.compare("big", "1x50k / 100x10k per entry, other case",
                  bench.stampwelSide(bench.host(1, kBigBase, true, true)), bench.stampwelSide(upper100), true,
                  false, 1.1);
  }
  if (cases.count("scale")) {
    const Host& exact10 = bench.host(10, kEntriesPerBase, false);
    bench.compare("scale", "1,000,000 / 100,000 entries, time", bench.stampwelSide(exact100),
                  bench.stampwelSide(exact10), false, false, 11);
  }
  if (cases.count("jobs")) {
    // A stampwel without --jobs refuses it as an unknown argument: exit status 2.
    std::vector<std::string> timed;
    std::string refusal;
    for (const std::string& jobs : jobsList) {
      if (jobs == "default") continue;
      std::vector<std::string> args = bench.stampwelArgs;
      args.insert(args.end(), {"--jobs", jobs});
      Outcome outcome = runStampwel(bench.stampwel, args, probe, bench.work, true);
      if (outcome.status == 2) {
        refusal = outcome.errors;
        break;
      }
      if (outcome.status != 0)
        fail("stampwel --jobs " + jobs + " fails (exit status " + std::to_string(outcome.status) +
             "): " + outcome.errors);
    }
    if (!refusal.empty() || std::find(jobsList.begin(), jobsList.end(), "default") != jobsList.end())
      timed.push_back("default");
    if (refusal.empty())
      for (const std::string& jobs : jobsList)
        if (jobs != "default") timed.push_back(jobs);
    if (!refusal.empty()) {
      while (!refusal.empty() && refusal.back() == '\n') refusal.pop_back();
      std::printf("jobs: stampwel refuses --jobs (exit status 2: %s); timing the default only\n\n",
                  refusal.c_str());
      if (std::find(jobsList.begin(), jobsList.end(), "1") != jobsList.end())
        bench.targets.push_back(
            {"--jobs 1: stampwel / loop, warm", "", std::nullopt, 0.75, "--jobs refused"});
    }
    for (const std::string& jobs : timed) {
      bool isDefault = jobs == "default";
      std::vector<std::string> extra;
      if (!isDefault) extra = {"--jobs", jobs};
      std::string label = isDefault ? "stampwel" : "stampwel --jobs " + jobs;
      std::optional<double> limit;
      if (jobs == "1") limit = 0.75;
      bench.compare("jobs", "--jobs " + jobs + ": stampwel / loop, warm",
                    bench.stampwelSide(exact100, extra, label), bench.loopSide(exact100), false, false,
                    limit);
    }
  }
  if (cases.count("settled"))
    bench.compare("settled", "", bench.settled(bench.stampwelSide(exact100)),
                  bench.stampwelSide(exact100), false, false, std::nullopt);
  if (cases.count("national"))
    bench.compare("national", "national names / ASCII, 100x10k",
                  bench.stampwelSide(bench.host(kBases, kEntriesPerBase, false, false, true)),
                  bench.stampwelSide(exact100), false, false, 1.2);
  if (cases.count("versus")) {
    if (bench.versus.empty()) usage("the versus case needs --versus PATH");
    Side ours = bench.stampwelSide(exact100);
    Side other = bench.stampwelSide(exact100, {}, "versus", bench.versus);
    bench.compare("versus", "", ours, other, false, false, std::nullopt);
    const Host& upper100 = bench.host(kBases, kEntriesPerBase, true);
    bench.compare("versus", "", bench.stampwelSide(upper100),
                  bench.stampwelSide(upper100, {}, "versus", bench.versus), false, false, std::nullopt);
    bench.compare("versus", "", bench.settled(ours), bench.settled(other), false, false, std::nullopt);
    bench.compare("versus", "", ours, other, false, true, std::nullopt);
  }
  if (cases.count("limit")) {
    // Settled listings, which a run never writes: one layout is enough.
    std::vector<Layout> layouts = bench.layouts;
    bench.layouts.resize(1);
    const Host& upperBig = bench.host(1, kBigBase, true, true);
    for (const std::string& jobs :
         jobsListGiven ? jobsList : std::vector<std::string>{"default", "1"}) {
      unsigned threads = jobs == "default" ? stampwelDefaultJobs()
                                           : static_cast<unsigned>(parseCount(jobs, "job count"));
      std::vector<std::string> extra;
      if (jobs != "default") extra = {"--jobs", jobs};
      std::string label = jobs == "default" ? "stampwel" : "stampwel --jobs " + jobs;
      std::string threadsText = " (" + std::to_string(threads) + " threads)";
      std::vector<std::string> quiet = extra;
      quiet.push_back("--quiet");
      bench.compare("limit", label + threadsText + " / limit",
                    bench.settled(bench.stampwelSide(exact100, extra, label)),
                    bench.limitSide(exact100, threads, true), false, false, 1.05);
      bench.compare("limit", label + " --quiet / limit stat",
                    bench.settled(bench.stampwelSide(exact100, quiet, label + " --quiet")),
                    bench.limitSide(exact100, threads, false), false, false, 1.05);
      bench.compare("limit", label + ", 1x50k other case / limit",
                    bench.settled(bench.stampwelSide(upperBig, extra, label)),
                    bench.limitSide(upperBig, threads, true), false, false, 1.10);
    }
    bench.layouts = layouts;
  }
  if (cases.count("loopbig"))
    bench.compare("loopbig", "", bench.loopSide(bench.host(1, kBigBase, false, true)),
                  bench.loopSide(exact100), true, false, std::nullopt);

  std::printf("targets (A/B of the medians):\n");
  for (const Target& t : bench.targets) {
    if (t.value)
      std::printf("  %-42s %-10s %6.3f  target <= %-5.2f %s\n", t.what.c_str(), t.layout.c_str(), *t.value,
                  t.limit, *t.value <= t.limit ? "met" : "NOT met");
    else
      std::printf("  %-42s %-10s %6s  target <= %-5.2f %s\n", t.what.c_str(), t.layout.c_str(), "-", t.limit,
                  t.note.c_str());
  }
  if (bench.peakKiB > 0) {
    double mib = static_cast<double>(bench.peakKiB) / 1024.0;
    std::printf("  %-42s %-10s %6.1f  target <  32 MiB %s\n",
                ("peak memory (" + bench.peakWhere + "), MiB").c_str(), "", mib,
                mib < 32 ? "met" : "NOT met");
  }
  std::printf("\n");
  printConditions(bench, versionLine);
  return 0;
}
