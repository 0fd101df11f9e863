#include "strace_sweep.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "emulator.h"

namespace testing_support {
namespace {

// The calls that never return to the program or that start it.
const std::set<std::string> kNotInjected = {"execve", "exit_group", "exit", "rt_sigreturn"};

const std::set<std::string> kWriteCalls = {"write", "writev", "pwrite64", "pwritev",
                                           "fsync", "fdatasync"};

// What the tools retry after EINTR: a run must come through it unharmed.
const std::set<std::string> kRetriedCalls = {"read",  "write",      "pread64",  "pwrite64",
                                             "ioctl", "openat",     "fstat",    "newfstatat",
                                             "rename", "renameat",  "renameat2", "unlink",
                                             "unlinkat", "fsync",   "close"};

// Calls the kernel does not fail with an I/O error; the C library may crash
// when they do.
const std::set<std::string> kMemoryAndThreadCalls = {
    "brk", "mmap", "munmap", "mprotect", "mremap", "futex", "rseq", "set_robust_list",
    "set_tid_address", "arch_prctl", "prlimit64"};

bool isMemoryOrThreadCall(const std::string& name) { return kMemoryAndThreadCalls.count(name) != 0; }

}  // namespace

std::string stracePath() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string reasonNotToSweep() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return "built with a sanitizer: the plain build runs the sweep";
#else
  if (underEmulator())
    return "the tests run under qemu-user: strace would trace qemu, which has no ptrace for the "
           "emulated program's own calls";
  std::string strace = stracePath();
  if (strace.empty()) return "strace is not installed";
  // Tracing needs ptrace, which some containers forbid.
  std::string probe = "'" + strace + "' -f -qq -o /dev/null true >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) return "strace cannot trace here";
  return "";
#endif
}

std::vector<TracedCall> readTrace(const std::filesystem::path& log, const std::string& mainMarker) {
  std::vector<TracedCall> calls;
  std::map<std::string, int> seen;
  bool inMain = false;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // "<pid> name(args) = result"; with one process the pid is the same.
    std::size_t start = line.find_first_not_of(' ', line.find(' '));
    if (start == std::string::npos) continue;
    std::string call = line.substr(start);
    std::size_t paren = call.find('(');
    if (paren == std::string::npos || call.starts_with("<...") || call.starts_with("+++") ||
        call.starts_with("---"))
      continue;
    std::string name = call.substr(0, paren);
    if (call.starts_with(mainMarker)) inMain = true;
    int occurrence = ++seen[name];
    if (kNotInjected.count(name) != 0) continue;
    // A call newer than this strace (getxattrat under strace 6.1) is logged
    // by number and cannot be named to inject into it.
    if (name.starts_with("syscall_")) continue;
    calls.push_back({name, occurrence, inMain, call});
  }
  return calls;
}

std::string Injection::option() const {
  std::string what = errorName.empty() ? "signal=SIGTERM" : "error=" + errorName;
  return "inject=" + call.name + ":" + what + ":when=" + std::to_string(call.occurrence);
}

std::string Injection::describe() const {
  return (errorName.empty() ? std::string("SIGTERM") : errorName) + " at " + call.line;
}

std::vector<Injection> injectionsFor(const std::vector<TracedCall>& calls) {
  std::vector<Injection> injections;
  for (const TracedCall& call : calls) {
    // A futex failed is a wake-up lost, which can only hang a process, and
    // the kernel never fails one with an I/O error: SIGTERM there is swept.
    if (call.name != "futex") injections.push_back({call, "EIO"});
    if (kWriteCalls.count(call.name) != 0) injections.push_back({call, "ENOSPC"});
    if (call.inMain && kRetriedCalls.count(call.name) != 0) injections.push_back({call, "EINTR"});
    injections.push_back({call, ""});
  }
  return injections;
}

std::string judgeOutcome(const Injection& injection, int status, const Progress& progress,
                         const ToolRules& rules) {
  if (!progress.problem.empty()) return progress.problem;
  if (status == -1) return "the run did not end in time";
  bool error = injection.errorName == "EIO" || injection.errorName == "ENOSPC";
  if (status == 0)
    return progress.completeBut(error ? rules.missedOnError : 0)
               ? ""
               : "status 0 without the complete result";
  if (isMemoryOrThreadCall(injection.call.name) &&
      (status == 128 + SIGSEGV || status == 128 + SIGABRT || status == 128 + SIGBUS))
    return "";  // the C library gives up; the files must still be whole
  if (injection.errorName == "EINTR") return "not retried: status " + std::to_string(status);
  if (!injection.call.inMain || status == rules.refusal)
    return progress.untouched() ? "" : "status " + std::to_string(status) + " after writing";
  if (injection.errorName == "EIO" && status == 154) return "";
  if (injection.errorName == "ENOSPC" && status == 101) return "";
  if (injection.errorName.empty() && status == 255) return "";
  // Killed outright only where no break handling is in place: before the
  // run starts on the files or after it has finished with them.
  if (injection.errorName.empty() && status == 128 + SIGTERM)
    return progress.untouched() || progress.complete() ? "" : "killed by SIGTERM mid-run";
  return "status " + std::to_string(status);
}

std::vector<std::string> tracedCommand(const std::vector<std::string>& program,
                                       const std::string& option, const std::string& log) {
  std::vector<std::string> argv = {stracePath(), "-f", "-qq", "-o", log};
  if (!option.empty()) {
    // Stopping the program at the one call of interest only, not at every
    // call, makes a run several times faster; strace 6.1 then delivers no
    // injected signal, so signals keep the slow way.
    std::string name = option.substr(option.find('=') + 1);
    name = name.substr(0, name.find(':'));
    if (option.find(":signal=") == std::string::npos) argv.push_back("--seccomp-bpf");
    argv.insert(argv.end(), {"-e", "trace=" + name, "-e", option});
  }
  argv.insert(argv.end(), program.begin(), program.end());
  return argv;
}

void StraceFigures::count(const Injection& injection, int status) {
  ++statuses[status];
  if (injection.errorName.empty())
    ++signalRuns;
  else if (injection.errorName == "EINTR")
    ++interruptRuns;
  else
    ++errorRuns;
}

void StraceFigures::print(const std::string& what, double seconds) const {
  std::printf("%s: %d system calls, %d runs with an error injected (EIO, ENOSPC), %d with "
              "EINTR, %d with SIGTERM, %zu violations, %.1f s\n",
              what.c_str(), calls, errorRuns, interruptRuns, signalRuns, violations.size(), seconds);
  std::printf("  ended with:");
  for (const auto& [status, runs] : statuses) std::printf(" %d (%d runs)", status, runs);
  std::printf("\n");
  for (std::size_t i = 0; i < violations.size() && i < 30; ++i)
    std::printf("  %s\n", violations[i].c_str());
}

}  // namespace testing_support
