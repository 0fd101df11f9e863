#include "system/emergency_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace support {
namespace {

// Fixed storage: a signal handler may neither allocate nor follow a
// std::string that is being changed. A slot is in use while its first byte
// is not zero; it is filled before that byte is set and cleared from it.
constexpr int kSlots = 4;
constexpr std::size_t kPathRoom = 4096;
char temporaryPaths[kSlots][kPathRoom];
volatile sig_atomic_t slotUsed[kSlots];
RestoreFunction volatile terminalRestore = nullptr;

}  // namespace

int addTemporaryFile(const std::string& path) {
  if (path.size() >= kPathRoom) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i]) continue;
    std::memcpy(temporaryPaths[i], path.c_str(), path.size() + 1);
    slotUsed[i] = 1;
    return i;
  }
  return -1;
}

void dropTemporaryFile(int slot) {
  if (slot >= 0 && slot < kSlots) slotUsed[slot] = 0;
}

void setTerminalRestore(RestoreFunction restore) { terminalRestore = restore; }

void runEmergencyCleanup() {
  if (RestoreFunction restore = terminalRestore) restore();
  for (int i = 0; i < kSlots; ++i)
    if (slotUsed[i]) ::unlink(temporaryPaths[i]);
}

}  // namespace support
