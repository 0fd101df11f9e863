#include "system/break_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "system/emergency_cleanup.h"

namespace support {
namespace {

// Lock-free, so the handler may set it; atomic, as a test may raise a break
// from another thread than the one that waits for it.
std::atomic<int> pending{0};
std::atomic<int> reloadAsked{0};
std::atomic<int> hangUpReloads{0};
std::atomic<int> breakSignal{0};  // the signal that raised the pending break
std::atomic<int> breakSent{0};    // by another process (kill), not by the terminal
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kBreakCount = 3;
struct sigaction previous[kBreakCount];
bool taken[kBreakCount];
bool installed = false;
int wakeRead = -1;
int wakeWrite = -1;

void wake() {
  if (wakeWrite >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite, &byte, 1);  // full: already awake
  }
}

// A signal another process sent (kill, sigqueue) names it; the terminal's
// own (Ctrl-C typed there, its hang-up) comes from the kernel, from no process.
bool sentByAProcess(const siginfo_t* info) {
  if (info == nullptr) return false;
  bool sent = info->si_code == SI_USER || info->si_code == SI_QUEUE;
#ifdef SI_TKILL
  sent = sent || info->si_code == SI_TKILL;
#endif
  return sent && info->si_pid != 0;
}

void onBreakSignal(int number, siginfo_t* info, void*) {
  int savedErrno = errno;
  if (number == SIGHUP && hangUpReloads != 0) {
    requestReload();
  } else {
    breakSignal = number;
    breakSent = sentByAProcess(info) ? 1 : 0;
    pending = 1;
    wake();
  }
  errno = savedErrno;
}

bool startedIgnored(int number) {
  struct sigaction current {};
  return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void openWakePipe() {
  if (wakeRead >= 0) return;
  int ends[2];
  if (::pipe(ends) != 0) return;  // then a wait wakes by EINTR alone
  for (int end : ends) {
    ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
  }
  wakeRead = ends[0];
  wakeWrite = ends[1];
}

// Signals whose default action ends the process, other than the break ones
// and those that cannot be caught.
std::vector<int> fatalSignals() {
  std::vector<int> numbers = {SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                              SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGPOLL
  numbers.push_back(SIGPOLL);
#endif
#ifdef SIGSTKFLT
  numbers.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  numbers.push_back(SIGPWR);
#endif
#ifdef SIGEMT
  numbers.push_back(SIGEMT);
#endif
#ifdef SIGLOST
  numbers.push_back(SIGLOST);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) numbers.push_back(number);
#endif
  return numbers;
}

bool hasControllingTerminal() {
  int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  ::close(terminal);
  return true;
}

void onFatalSignal(int number) {
  runEmergencyCleanup();
  // SA_RESETHAND put the default action back: end by this same signal.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
}

}  // namespace

void installBreakHandlers() {
  if (installed) return;
  openWakePipe();
  struct sigaction action {};
  action.sa_sigaction = onBreakSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking wait must return to see the flag.
  action.sa_flags = SA_SIGINFO;
  for (int i = 0; i < kBreakCount; ++i) {
    taken[i] = !startedIgnored(kBreakSignals[i]);
    if (taken[i]) sigaction(kBreakSignals[i], &action, &previous[i]);
  }
  installed = true;
}

void restoreBreakHandlers() {
  if (!installed) return;
  for (int i = 0; i < kBreakCount; ++i)
    if (taken[i]) sigaction(kBreakSignals[i], &previous[i], nullptr);
  installed = false;
}

bool breakPending() { return pending != 0; }

void requestBreak() {
  pending = 1;
  wake();
}

void clearBreak() {
  pending = 0;
  breakSignal = 0;
  breakSent = 0;
  if (wakeRead >= 0) {
    char bytes[64];
    while (::read(wakeRead, bytes, sizeof bytes) > 0) {
    }
  }
}

int breakWakeHandle() { return wakeRead; }

bool breakEndsAsARun() {
  if (pending == 0 || !hasControllingTerminal()) return false;
  return breakSignal == SIGHUP || (breakSignal == SIGINT && breakSent == 0);
}

void hangUpRequestsReload() {
  if (!hasControllingTerminal()) hangUpReloads = 1;
}

// Safe in a signal handler: an atomic store and a write.
void requestReload() {
  reloadAsked = 1;
  wake();
}

bool reloadPending() { return reloadAsked != 0; }

bool takeReloadRequest() {
  if (reloadAsked.exchange(0) == 0) return false;
  // The wake meant the reload; a break that comes now still leaves its flag.
  if (pending == 0 && wakeRead >= 0) {
    char bytes[64];
    while (::read(wakeRead, bytes, sizeof bytes) > 0) {
    }
  }
  return true;
}

void installFatalSignalCleanup() {
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int number : fatalSignals())
    if (!startedIgnored(number)) sigaction(number, &action, nullptr);
}

void withAsynchronousSignalsBlocked(const std::function<void()>& body) {
  sigset_t blocked, previousMask;
  sigfillset(&blocked);
  // A fault raised by an instruction cannot wait: blocked, it ends the process.
  for (int fault : {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
  // Put back however `body` leaves, a throw included.
  struct Restore {
    const sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previousMask};
  body();
}

}  // namespace support
