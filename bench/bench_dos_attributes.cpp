// The cost of reading a file's user.DOSATTRIB attribute next to the fstatat()
// every listing entry already costs, by each way of reaching the file from
// its directory's descriptor:
//
//   bench_dos_attributes [WORK_DIR] [FILES] [RUNS]
//
//   stat only            fstatat(dir, name): what an entry costs today
//   + getxattr proc      getxattr("/proc/self/fd/<dir>/<name>"): one call, a
//                        path walk through /proc
//   + getxattr path      getxattr("<directory path>/<name>"): one call, a
//                        path walk from the root
//   + O_PATH open        openat(O_PATH), getxattr("/proc/self/fd/<file>"),
//                        close: fgetxattr() refuses O_PATH descriptors
//   + read open          openat(O_RDONLY), fgetxattr, close
//   + getxattrat         getxattrat(dir, name): one call, one name looked up
//                        (Linux 6.13; left out where the kernel lacks it)
//
// Half the files carry the attribute, half none (the common case). The ways
// take turns, pass by pass, so a noisy machine slows them alike; each figure
// is the median of RUNS passes over all files, after a warm-up round.
// Linux only, like the attribute itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

volatile long sink = 0;  // keeps the calls' results alive

struct Way {
  const char* label;
  std::function<void(const std::string&)> perFile;
  std::vector<double> seconds;
};

// Each round makes one pass of every way in turn; the first round warms up.
void measure(std::vector<Way>& ways, int runs, const std::vector<std::string>& names) {
  for (int run = 0; run <= runs; ++run)
    for (Way& way : ways) {
      auto start = Clock::now();
      for (const std::string& name : names) way.perFile(name);
      if (run > 0) way.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// The kernel's getxattrat(), which the C library does not wrap yet.
long getxattrat(int dir, const char* name, char* value, std::size_t size) {
  struct {
    std::uint64_t value;
    std::uint32_t size, flags;
  } args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
  return ::syscall(464, dir, name, 0, "user.DOSATTRIB", &args, sizeof args);
}

double median(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::absolute(argc > 1 ? argv[1] : "/tmp/dos-attributes-bench");
  int files = argc > 2 ? std::atoi(argv[2]) : 20000;
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  fs::path dirPath = work / "files";
  fs::create_directories(dirPath);
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06d.txt", i);
    names.push_back(name);
    fs::path path = dirPath / name;
    if (!fs::exists(path)) {
      int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) return 1;
      if (i % 2 == 1 && ::fsetxattr(fd, "user.DOSATTRIB", "0x20", 4, 0) != 0) {
        std::perror("fsetxattr: no user attributes on this file system");
        return 1;
      }
      ::close(fd);
    }
  }
  int dir = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY);
  std::string procDir = "/proc/self/fd/" + std::to_string(dir) + "/";
  std::string dirPrefix = dirPath.string() + "/";
  char value[256];
  auto stat = [&](const std::string& name) {
    struct stat st {};
    sink = sink + ::fstatat(dir, name.c_str(), &st, 0) + st.st_mtime;
  };

  auto withStat = [&](std::function<void(const std::string&)> read) {
    return [stat, read](const std::string& name) {
      stat(name);
      read(name);
    };
  };
  std::vector<Way> ways = {
      {"stat only", stat, {}},
      {"+ getxattr proc", withStat([&](const std::string& name) {
         sink = sink + ::getxattr((procDir + name).c_str(), "user.DOSATTRIB", value, sizeof value);
       }), {}},
      {"+ getxattr path", withStat([&](const std::string& name) {
         sink = sink + ::getxattr((dirPrefix + name).c_str(), "user.DOSATTRIB", value, sizeof value);
       }), {}},
      {"+ O_PATH open", withStat([&](const std::string& name) {
         int fd = ::openat(dir, name.c_str(), O_PATH | O_CLOEXEC);
         std::string self = "/proc/self/fd/" + std::to_string(fd);
         sink = sink + ::getxattr(self.c_str(), "user.DOSATTRIB", value, sizeof value);
         ::close(fd);
       }), {}},
      {"+ read open", withStat([&](const std::string& name) {
         int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
         sink = sink + ::fgetxattr(fd, "user.DOSATTRIB", value, sizeof value);
         ::close(fd);
       }), {}},
  };
  if (getxattrat(dir, names[1].c_str(), value, sizeof value) >= 0)
    ways.push_back({"+ getxattrat", withStat([&](const std::string& name) {
                      sink = sink + getxattrat(dir, name.c_str(), value, sizeof value);
                    }), {}});
  else
    std::printf("getxattrat: not offered by this kernel, left out\n");
  measure(ways, runs, names);
  std::printf("%d files (half with the attribute), median of %d passes\n", files, runs);
  double base = median(ways[0].seconds);
  for (const Way& way : ways) {
    double seconds = median(way.seconds);
    std::printf("%-18s %7.3f us/file   +%6.3f us   x%4.2f of stat only\n", way.label,
                seconds / files * 1e6, (seconds - base) / files * 1e6, seconds / base);
  }
  ::close(dir);
  return 0;
}
