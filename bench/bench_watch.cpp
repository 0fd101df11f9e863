// The watch's figures: how long a changed file takes to reach its listing,
// a burst of changes, what a change costs in system calls and CPU against
// a floor (a loop that reads one inotify event and makes one fstatat, one
// getxattr and one 4-byte pwrite for it: what a change cannot cost less
// than), spread out and in a burst, what it costs while idle, its memory,
// a rescan after the system's queue overflowed, and how fast SIGTERM ends
// it, idle and during a pass over every base.
//   bench_watch STAMPWEL DIR [BASES [ENTRIES [SOAK_SECONDS]]]
// (default 100 x 10000; SOAK_SECONDS of changes, 20 a second, with the
// memory shown each minute, before the idle figures: none by default)
//   bench_watch STAMPWEL DIR settle [BASES [QUIET_SECONDS]]
// A host of BASES files directories (default 100,000), one entry each: the
// time to READY, the rescans without a cause in QUIET_SECONDS (default 30)
// after it and after SIGHUP's pass over every base, and a change's latency
// then.
// Linux only: it reads /proc for the watcher's CPU time and memory. The
// system calls are counted by strace -c -f, where it is installed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string dir, stampwel;
int bases = 100, entries = 10000, soakSeconds = 0;
std::string watchErr;  // the watch's standard error, kept in a file

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds a fixed-size field: one length byte, the text, then zeros to the end. "B7" in 41 bytes
// gives 2, 'B', '7' and 38 zeros. The text must be at most size - 1 characters, since a longer one
// would stretch the field and shift every field after it.
std::string shortString(const std::string& text, std::size_t size) {
  std::string field(size, '\0');
  field[0] = static_cast<char>(text.size());
  field.replace(1, text.size(), text);
  return field;
}

std::string baseName(int b) { return "B" + std::to_string(b); }
std::string fileName(int i) { return "F" + std::to_string(i) + ".TXT"; }
fs::path filePath(int b, int i) { return fs::path(dir) / "D" / baseName(b) / fileName(i); }

// The date bytes as stored for `when` in UTC.
std::uint32_t packed(std::time_t when) {
  std::tm t{};
  gmtime_r(&when, &t);
  // Years from 1980 go in the top 7 bits, then month, day, hour, minute and the seconds halved.
  // 1600000000 is 2020-09-13 12:26:40, so the parts are 40, 9, 13, 12, 26 and 20. Because of the
  // halving, main moves its times on by 2 seconds: a step of 1 could pack to the same value.
  return static_cast<std::uint32_t>((t.tm_year - 80) << 25 | (t.tm_mon + 1) << 21 | t.tm_mday << 16 |
                                    t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

void setTime(const fs::path& path, std::time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Deletes whatever DIR held, then writes the listings, the data files and FBASES.DAT. It must run
// before the notify socket is bound, as that lives in DIR too.
void makeHost() {
  fs::remove_all(dir);
  fs::create_directories(fs::path(dir) / "HOST");
  std::string fbases;
  for (int b = 0; b < bases; ++b) {
    // The 204 bytes are fields of 41, 61, 41 and 61; the third, at offset 102, stays zero.
    std::string record(204, '\0');
    record.replace(0, 41, shortString(baseName(b), 41));
    record.replace(41, 61, shortString(baseName(b), 61));
    record.replace(143, 61, shortString("D:\\" + baseName(b) + "\\", 61));
    fbases += record;
    std::string listing;
    for (int i = 0; i < entries; ++i) {
      // Only the name is filled in. The date at offset 17 starts as zero, so the first pass finds
      // every entry without one.
      std::string entry(60, '\0');
      entry.replace(0, 13, shortString(fileName(i), 13));
      listing += entry;
    }
    std::ofstream(fs::path(dir) / "HOST" / (baseName(b) + ".DIR"), std::ios::binary) << listing;
    fs::create_directories(fs::path(dir) / "D" / baseName(b));
    for (int i = 0; i < entries; ++i) {
      int fd = open(filePath(b, i).c_str(), O_WRONLY | O_CREAT, 0644);
      close(fd);
      // This time is older than every moment main sets later, so a date stored by the first pass
      // can't satisfy a later waitStored.
      setTime(filePath(b, i), 1600000000);
    }
  }
  std::ofstream(fs::path(dir) / "HOST" / "FBASES.DAT", std::ios::binary) << fbases;
}

// Opens the listing anew on every call, so one that was replaced under the same name is seen as
// well. A failed open or a short read gives 0, which makes waitStored simply try again.
std::uint32_t storedDate(int b, int i) {
  std::uint32_t date = 0;
  int fd = open((fs::path(dir) / "HOST" / (baseName(b) + ".DIR")).c_str(), O_RDONLY);
  std::uint8_t bytes[4] = {};
  // Entry 3's date, for example, is at 3 * 60 + 17 = 197, low byte first. The cast on the top byte
  // keeps dates from 2044 on, which set bit 31, out of signed arithmetic.
  if (pread(fd, bytes, 4, static_cast<off_t>(i) * 60 + 17) == 4)
    date = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  close(fd);
  return date;
}

// Polls every 200 microseconds, which bounds how finely the latencies are resolved. After a minute
// without the date it ends the whole benchmark with status 1.
void waitStored(int b, int i, std::time_t when) {
  auto start = Clock::now();
  while (storedDate(b, i) != packed(when)) {
    if (msSince(start) > 60000) {
      std::printf("never stored: base %d entry %d\n", b, i);
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Returns the rest of the first line that starts with `name`, its leading blanks included, or an
// empty string. Matching at the line's start keeps "voluntary_ctxt_switches:" from finding the
// nonvoluntary line.
std::string procField(pid_t pid, const char* file, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return line.substr(std::strlen(name));
  return "";
}

// User and system CPU time in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
  // counted from after the last one. Index 0 is then the state, the third field of the file, and
  // 11 and 12 are the user and system times.
  std::size_t at = text.rfind(')') + 2;
  std::vector<std::string> fields;
  for (std::size_t end; (end = text.find(' ', at)) != std::string::npos; at = end + 1)
    fields.push_back(text.substr(at, end - at));
  return std::stol(fields[11]) + std::stol(fields[12]);
}

long wakeUps(pid_t pid) {
  return std::stol(procField(pid, "status", "voluntary_ctxt_switches:")) +
         std::stol(procField(pid, "status", "nonvoluntary_ctxt_switches:"));
}

// Sorts its own copy, which must not be empty. With 300 samples p50 is index 150 and p99 index
// 297.
void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-36s p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms  (%zu)\n", what, ms[ms.size() / 2],
              ms[ms.size() * 99 / 100], ms.back(), ms.size());
}

// The service manager's end of the watch's notify socket, bound at `path`.
int managerSocket(const std::string& path) {
  int manager = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return manager;
}

// Starts the watch and waits for its READY, which follows its first pass.
pid_t startWatch(const std::string& socketPath, int manager) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir((dir + "/HOST").c_str()) != 0) _exit(126);
    int none = open("/dev/null", O_RDWR);
    dup2(none, 0);
    dup2(none, 1);
    dup2(watchErr.empty() ? none : open(watchErr.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 2);
    setenv("DOS_DRIVE_D", (dir + "/D").c_str(), 1);
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    execl(stampwel.c_str(), stampwel.c_str(), "--watch", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (char buffer[512];;) {
    ssize_t got = recv(manager, buffer, sizeof buffer - 1, 0);
    if (got > 0 && std::string(buffer, static_cast<std::size_t>(got)).rfind("READY=1", 0) == 0) break;
  }
  return pid;
}

// Ends the watch by SIGTERM; how long it took and its exit status.
void stopWatch(pid_t pid, const char* what) {
  auto stopped = Clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  // Waiting for the process itself makes the figure cover its whole shutdown. An end by a signal
  // is shown as -1.
  waitpid(pid, &status, 0);
  std::printf("%-36s %.1f ms, exit status %d\n", what, msSince(stopped),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// CPU time of every thread of a process, in nanoseconds (schedstat's first field).
std::int64_t cpuNanos(pid_t pid) {
  std::int64_t total = 0;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* list = opendir(tasks.c_str());
  if (list == nullptr) return 0;
  while (dirent* task = readdir(list)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + task->d_name + "/schedstat");
    std::int64_t ns = 0;
    if (in >> ns) total += ns;
  }
  closedir(list);
  return total;
}

// strace -c -f attached to `pid` while `work` runs: the calls counted, or
// -1 where strace cannot be run.
long countCalls(pid_t pid, const std::function<void()>& work) {
  std::string out = dir + "/strace.out";
  std::remove(out.c_str());
  pid_t tracer = fork();
  if (tracer == 0) {
    int none = open("/dev/null", O_RDWR);
    dup2(none, 1);
    dup2(none, 2);
    execlp("strace", "strace", "-c", "-f", "-o", out.c_str(), "-p", std::to_string(pid).c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // attached by then
  work();
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find("total") != std::string::npos) {
      std::istringstream fields(line);
      double percent = 0, seconds = 0;
      long usecs = 0, calls = -1;
      fields >> percent >> seconds >> usecs >> calls;
      return calls;
    }
  return -1;
}

// The floor: one inotify event read, and for its file one fstatat, one
// getxattr and one 4-byte pwrite into a listing of its base's (its own
// copy), for `changes` changes; a child process of its own, so its CPU is
// its own.
pid_t startFloor(int changes) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int watcher = inotify_init1(IN_CLOEXEC);
  std::vector<int> directories(bases), listings(bases);
  std::vector<int> base(static_cast<std::size_t>(bases) + 64, 0);
  for (int b = 0; b < bases; ++b) {
    std::string path = dir + "/D/" + baseName(b);
    int wd = inotify_add_watch(watcher, path.c_str(), IN_ATTRIB | IN_MODIFY);
    if (wd >= static_cast<int>(base.size())) base.resize(static_cast<std::size_t>(wd) + 1);
    base[static_cast<std::size_t>(wd)] = b;
    directories[static_cast<std::size_t>(b)] = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    // Listings of its own: the watch's are not the floor's to write.
    fs::create_directories(dir + "/FLOOR");
    listings[static_cast<std::size_t>(b)] =
        open((dir + "/FLOOR/" + baseName(b) + ".DIR").c_str(), O_RDWR | O_CREAT, 0644);
  }
  kill(getppid(), SIGUSR1);  // ready
  // Room for one event of the bench's names ("F1234.TXT" and its padding).
  alignas(inotify_event) char buffer[sizeof(inotify_event) + 16];
  for (int done = 0; done < changes;) {
    ssize_t got = read(watcher, buffer, sizeof buffer);
    if (got <= 0) continue;
    inotify_event event;
    std::memcpy(&event, buffer, sizeof event);
    int b = base[static_cast<std::size_t>(event.wd)];
    const char* name = buffer + sizeof event;
    struct stat info {};
    fstatat(directories[static_cast<std::size_t>(b)], name, &info, 0);
    char value[64];
    getxattr((dir + "/D/" + baseName(b) + "/" + name).c_str(), "user.DOSATTRIB", value,
             sizeof value);
    std::uint32_t date = packed(info.st_mtime);
    [[maybe_unused]] ssize_t put = pwrite(listings[static_cast<std::size_t>(b)], &date, 4, 17);
    ++done;
  }
  _exit(0);
}

// The changes of one measure: `count` distinct files of random bases and
// entries given a new time, `gapMs` apart (0: at once). Distinct, as the
// kernel merges an event equal to the one before it.
std::vector<std::pair<int, int>> makeChanges(std::mt19937& random, std::time_t& moment, int count,
                                             int gapMs) {
  std::vector<std::pair<int, int>> changed;
  moment += 2;
  while (static_cast<int>(changed.size()) < count) {
    std::pair<int, int> file{static_cast<int>(random() % bases),
                             static_cast<int>(random() % entries)};
    if (std::find(changed.begin(), changed.end(), file) != changed.end()) continue;
    setTime(filePath(file.first, file.second), moment);
    changed.push_back(file);
    if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
  }
  return changed;
}

// The floor, ready for `count` changes.
pid_t readyFloor(int count) {
  sigset_t ready;
  sigemptyset(&ready);
  sigaddset(&ready, SIGUSR1);
  sigprocmask(SIG_BLOCK, &ready, nullptr);
  pid_t pid = startFloor(count);
  int signal = 0;
  sigwait(&ready, &signal);
  return pid;
}

// Calls and CPU per change of the watch against the floor's, spread out
// (each change its own pass) and in a burst, each side measured twice:
// its CPU alone, and its calls under strace.
void perChange(pid_t watch, std::mt19937& random, std::time_t& moment) {
  struct Way {
    const char* name;
    int count;
    int gapMs;
  };
  std::printf("%-36s %11s %11s %12s %12s\n", "per change:", "watch calls", "floor calls",
              "watch CPU", "floor CPU");
  for (Way way : {Way{"spread out (one every 80 ms)", 100, 80}, Way{"a burst of 1000", 1000, 0}}) {
    auto watchChanges = [&] {
      std::vector<std::pair<int, int>> changed = makeChanges(random, moment, way.count, way.gapMs);
      for (auto [b, i] : changed) waitStored(b, i, moment);
    };
    auto floorChanges = [&](pid_t floor, rusage* usage) {
      makeChanges(random, moment, way.count, way.gapMs);
      int status = 0;
      rusage ignored{};
      wait4(floor, &status, 0, usage ? usage : &ignored);
    };
    std::int64_t before = cpuNanos(watch);
    watchChanges();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its last turn's wake
    double watchCpu = static_cast<double>(cpuNanos(watch) - before) / way.count;
    long watchCalls = countCalls(watch, watchChanges);
    rusage usage{};
    floorChanges(readyFloor(way.count), &usage);
    double floorCpu = ((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e9 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e3) /
                      way.count;
    pid_t floor = readyFloor(way.count);
    long floorCalls = countCalls(floor, [&] { floorChanges(floor, nullptr); });
    auto perOne = [&](long calls) {
      char text[32];
      if (calls < 0)
        std::snprintf(text, sizeof text, "-");
      else
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(calls) / way.count);
      return std::string(text);
    };
    std::printf("  %-34s %11s %11s %9.3f ms %9.3f ms  (CPU %.1f x the floor)\n", way.name,
                perOne(watchCalls).c_str(), perOne(floorCalls).c_str(), watchCpu / 1e6,
                floorCpu / 1e6, floorCpu > 0 ? watchCpu / floorCpu : 0.0);
  }
}

// Lines of the watch's standard error that say it looks at something again.
int rescansIn(const std::string& text) {
  int count = 0;
  for (std::size_t at = text.find("looking at "); at != std::string::npos;
       at = text.find("looking at ", at + 1))
    ++count;
  return count;
}

std::string textOf(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A host of `count` files directories, one entry each, and the watch on it.
int settle(int count, int quietSeconds) {
  bases = count;
  entries = 1;
  std::printf("host: %d bases, each its own files directory, one entry each\n", bases);
  auto made = Clock::now();
  makeHost();
  std::printf("%-36s %.0f ms\n", "made the host in", msSince(made));
  watchErr = dir + "/watch.err";
  std::remove(watchErr.c_str());
  std::string socketPath = dir + "/notify";
  int manager = managerSocket(socketPath);
  auto started = Clock::now();
  pid_t pid = startWatch(socketPath, manager);
  std::printf("%-36s %.0f ms\n", "first pass, then READY, after", msSince(started));
  std::size_t seen = textOf(watchErr).size();
  std::this_thread::sleep_for(std::chrono::seconds(quietSeconds));
  std::string after = textOf(watchErr).substr(seen);
  std::printf("%-36s %d in %d s\n", "rescans after READY:", rescansIn(after), quietSeconds);
  std::time_t moment = 1700000000;
  auto changed = Clock::now();
  setTime(filePath(bases / 3, 0), ++moment);
  waitStored(bases / 3, 0, moment);
  std::printf("%-36s %.1f ms\n", "then a change stored after", msSince(changed));
  // SIGHUP: a pass over every base; a change made then to the last base is
  // stored once that pass reaches it.
  auto hungUp = Clock::now();
  kill(pid, SIGHUP);
  setTime(filePath(bases - 1, 0), ++moment);
  waitStored(bases - 1, 0, moment);
  std::printf("%-36s %.0f ms\n", "SIGHUP: the pass over every base in", msSince(hungUp));
  seen = textOf(watchErr).size();
  std::this_thread::sleep_for(std::chrono::seconds(quietSeconds));
  after = textOf(watchErr).substr(seen);
  std::printf("%-36s %d in %d s\n", "rescans after it:", rescansIn(after), quietSeconds);
  changed = Clock::now();
  setTime(filePath(bases / 2, 0), ++moment);
  waitStored(bases / 2, 0, moment);
  std::printf("%-36s %.1f ms\n", "then a change stored after", msSince(changed));
  std::printf("%-36s RssAnon%s\n", "memory:", procField(pid, "status", "RssAnon:").c_str());
  stopWatch(pid, "SIGTERM: ended in");
  close(manager);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_watch STAMPWEL DIR [BASES [ENTRIES [SOAK_SECONDS]]]\n"
                 "       bench_watch STAMPWEL DIR settle [BASES [QUIET_SECONDS]]\n");
    return 2;
  }
  stampwel = fs::absolute(argv[1]).string();
  dir = fs::absolute(argv[2]).string();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  setenv("TZ", "UTC", 1);
  if (argc > 3 && std::string(argv[3]) == "settle")
    return settle(argc > 4 ? std::atoi(argv[4]) : 100000, argc > 5 ? std::atoi(argv[5]) : 30);
  if (argc > 3) bases = std::atoi(argv[3]);
  if (argc > 4) entries = std::atoi(argv[4]);
  if (argc > 5) soakSeconds = std::atoi(argv[5]);
  std::printf("host: %d bases x %d entries\n", bases, entries);
  auto made = Clock::now();
  makeHost();
  std::printf("%-36s %.0f ms\n", "made the host in", msSince(made));

  std::string socketPath = dir + "/notify";
  int manager = managerSocket(socketPath);

  auto started = Clock::now();
  pid_t pid = startWatch(socketPath, manager);
  std::printf("%-36s %.0f ms\n", "first pass, then READY, after", msSince(started));

  std::mt19937 random(20261225);
  std::time_t moment = 1700000000;
  std::vector<double> latency;
  for (int sample = 0; sample < 300; ++sample) {
    int b = static_cast<int>(random() % bases), i = static_cast<int>(random() % entries);
    moment += 2;
    auto changed = Clock::now();
    setTime(filePath(b, i), moment);
    waitStored(b, i, moment);
    latency.push_back(msSince(changed));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  report("change to stored date:", latency);

  std::vector<std::pair<int, int>> burst;
  moment += 2;
  auto burstStart = Clock::now();
  for (int k = 0; k < 1000; ++k) {
    int b = static_cast<int>(random() % bases), i = static_cast<int>(random() % entries);
    setTime(filePath(b, i), moment);
    burst.emplace_back(b, i);
  }
  double burstMs = msSince(burstStart);
  auto lastChange = Clock::now();
  for (auto [b, i] : burst) waitStored(b, i, moment);
  std::printf("%-36s made in %.0f ms, all stored %.0f ms after the last\n", "burst of 1000 changes:",
              burstMs, msSince(lastChange));

  perChange(pid, random, moment);

  // Changes for a long while: the memory must not grow with them.
  auto soakStart = Clock::now();
  for (int minute = 1; minute * 60 <= soakSeconds; ++minute) {
    while (msSince(soakStart) < minute * 60000.0) {
      int b = static_cast<int>(random() % bases), i = static_cast<int>(random() % entries);
      moment += 2;
      setTime(filePath(b, i), moment);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("soak: after %3d min %28s RssAnon%s\n", minute, "",
                procField(pid, "status", "RssAnon:").c_str());
  }

  std::this_thread::sleep_for(std::chrono::seconds(3));
  long ticks = cpuTicks(pid), wakes = wakeUps(pid);
  std::this_thread::sleep_for(std::chrono::seconds(20));
  std::printf("%-36s %ld wake-ups, %.1f ms CPU in 20 s\n", "idle:", wakeUps(pid) - wakes,
              (cpuTicks(pid) - ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)));
  std::printf("%-36s RssAnon%s, VmHWM%s\n", "memory:", procField(pid, "status", "RssAnon:").c_str(),
              procField(pid, "status", "VmHWM:").c_str());

  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  kill(pid, SIGSTOP);
  for (int k = 0; k < queued + 1000; ++k) {
    int fd = open((fs::path(dir) / "D" / baseName(0) / ("X" + std::to_string(k))).c_str(),
                  O_WRONLY | O_CREAT, 0644);
    close(fd);
  }
  std::vector<std::pair<int, int>> lost;
  moment += 2;
  for (int k = 0; k < 100; ++k) {
    int b = static_cast<int>(random() % bases), i = static_cast<int>(random() % entries);
    setTime(filePath(b, i), moment);
    lost.emplace_back(b, i);
  }
  auto resumed = Clock::now();
  kill(pid, SIGCONT);
  for (auto [b, i] : lost) waitStored(b, i, moment);
  std::printf("%-36s %.0f ms after SIGCONT\n", "overflow: 100 changes stored", msSince(resumed));
  // The rest of the rescan, then SIGTERM while it is idle.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  stopWatch(pid, "SIGTERM while idle: ended in");
  // Once more, and SIGTERM while the pass over every base that SIGHUP asks
  // for is under way.
  pid = startWatch(socketPath, manager);
  kill(pid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stopWatch(pid, "SIGTERM 300 ms into a pass: ended in");
  close(manager);
  return 0;
}
