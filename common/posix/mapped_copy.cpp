#include "mapped_copy.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace support {
namespace {

// Where a fault in this thread's guarded copy returns to; null outside one.
thread_local sigjmp_buf* faultReturn = nullptr;
struct sigaction previousAction;

void onBusError(int, siginfo_t*, void*) {
  if (sigjmp_buf* jump = faultReturn) {
    faultReturn = nullptr;
    siglongjmp(*jump, 1);
  }
  // Not a guarded copy: put back the action there was, which then takes the
  // fault when the faulting instruction runs again.
  sigaction(SIGBUS, &previousAction, nullptr);
}

void installHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGBUS, &action, &previousAction);
  });
}

}  // namespace

std::uint16_t guardedCopy(void* to, const void* from, std::size_t size, std::uint16_t faultError) {
  installHandlerOnce();
  volatile std::uint16_t onFault = faultError;  // survives the jump back
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) return onFault;
  faultReturn = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the copy stays inside the guard
  if (size == sizeof(std::uint32_t)) {
    // A date: one 4-byte load and one 4-byte store (the view's bytes are not
    // aligned; memcpy of a word is one instruction), so a process killed
    // here leaves the old date or the new one, never half of each.
    std::uint32_t word;
    std::memcpy(&word, from, sizeof word);
    std::memcpy(to, &word, sizeof word);
  } else {
    std::memcpy(to, from, size);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  faultReturn = nullptr;
  return 0;
}

}  // namespace support
