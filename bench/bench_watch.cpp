// The watch's figures: how long a changed file takes to reach its listing,
// a burst of changes, what it costs while idle, its memory, a rescan after
// the system's queue overflowed, and how fast SIGTERM ends it, idle and
// during a pass over every base.
//   bench_watch STAMPWEL DIR [BASES [ENTRIES [SOAK_SECONDS]]]
// (default 100 x 10000; SOAK_SECONDS of changes, 20 a second, with the
// memory shown each minute, before the idle figures: none by default)
// Linux only: it reads /proc for the watcher's CPU time and memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string dir, stampwel;
int bases = 100, entries = 10000, soakSeconds = 0;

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

// Starts the watch and waits for its READY, which follows its first pass.
pid_t startWatch(const std::string& socketPath, int manager) {
  pid_t pid = fork();
  if (pid == 0) {
    // A session of its own keeps a Ctrl-C at the terminal from reaching the watch.
    setsid();
    // The child leaves by _exit, so it neither flushes stdio buffers copied from the parent nor
    // runs the parent's exit handlers.
    if (chdir((dir + "/HOST").c_str()) != 0) _exit(126);
    int none = open("/dev/null", O_RDWR);
    dup2(none, 0);
    dup2(none, 1);
    dup2(none, 2);
    // The records made by makeHost place the bases on D:, whose files are under DIR/D.
    setenv("DOS_DRIVE_D", (dir + "/D").c_str(), 1);
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    execl(stampwel.c_str(), stampwel.c_str(), "--watch", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Datagrams that don't begin with READY=1 are skipped. That matters on the second start, when
  // messages from the first watch may still be queued on the same socket.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_watch STAMPWEL DIR [BASES [ENTRIES]]\n");
    return 2;
  }
  // Both paths are made absolute because the child changes to DIR/HOST before it runs the program.
  stampwel = fs::absolute(argv[1]).string();
  dir = fs::absolute(argv[2]).string();
  if (argc > 3) bases = std::atoi(argv[3]);
  if (argc > 4) entries = std::atoi(argv[4]);
  if (argc > 5) soakSeconds = std::atoi(argv[5]);
  // Line buffering shows each figure as it is ready, even through a pipe, and leaves no finished
  // line in the buffer to be copied by fork.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  setenv("TZ", "UTC", 1);
  std::printf("host: %d bases x %d entries\n", bases, entries);
  auto made = Clock::now();
  makeHost();
  std::printf("%-36s %.0f ms\n", "made the host in", msSince(made));

  std::string socketPath = dir + "/notify";
  int manager = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath.c_str());
  // Bound before the watch starts, so that the socket exists when READY is sent.
  bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address);

  auto started = Clock::now();
  pid_t pid = startWatch(socketPath, manager);
  std::printf("%-36s %.0f ms\n", "first pass, then READY, after", msSince(started));

  // The fixed seed picks the same files on each run with the same arguments.
  std::mt19937 random(20261225);
  std::time_t moment = 1700000000;
  std::vector<double> latency;
  for (int sample = 0; sample < 300; ++sample) {
    int b = static_cast<int>(random() % bases), i = static_cast<int>(random() % entries);
    moment += 2;
    // Taken before the change, so the latency includes the call that makes it.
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
  // All changes share one moment, so a file picked twice does no harm. The order of waiting
  // doesn't matter either, as the loop ends only when the slowest is stored.
  for (auto [b, i] : burst) waitStored(b, i, moment);
  std::printf("%-36s made in %.0f ms, all stored %.0f ms after the last\n", "burst of 1000 changes:",
              burstMs, msSince(lastChange));

  // Changes for a long while: the memory must not grow with them.
  auto soakStart = Clock::now();
  // Only whole minutes run: 90 seconds gives one, and the default 0 none. The changes are not
  // waited for.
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

  // Lets the work of the last changes settle before the idle counters are first read.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  long ticks = cpuTicks(pid), wakes = wakeUps(pid);
  std::this_thread::sleep_for(std::chrono::seconds(20));
  std::printf("%-36s %ld wake-ups, %.1f ms CPU in 20 s\n", "idle:", wakeUps(pid) - wakes,
              (cpuTicks(pid) - ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)));
  std::printf("%-36s RssAnon%s, VmHWM%s\n", "memory:", procField(pid, "status", "RssAnon:").c_str(),
              procField(pid, "status", "VmHWM:").c_str());

  // This value stands if the system's limit can't be opened.
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  // A stopped watch can't drain its queue, so creating 1000 files more than the limit overflows
  // it. The 100 changes come after that, when the queue is full and their events are dropped, so
  // only a rescan can find them.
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
  // startWatch returned after READY, so the signal asks for a further pass and doesn't fall into
  // the first.
  kill(pid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stopWatch(pid, "SIGTERM 300 ms into a pass: ended in");
  close(manager);
  return 0;
}
