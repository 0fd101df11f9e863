#include "system/emergency_cleanup.h"

#include <windows.h>

#include <atomic>

namespace support {
namespace {

// Fixed storage, as on POSIX: the console's control handler and the crash
// filter run on other threads while the run may be changing the list. A slot
// is in use while its flag is set; it is filled before that.
constexpr int kSlots = 4;
constexpr std::size_t kPathRoom = 4096;
wchar_t temporaryPaths[kSlots][kPathRoom];
std::atomic<bool> slotUsed[kSlots];
std::atomic<RestoreFunction> terminalRestore{nullptr};

}  // namespace

int addTemporaryFile(const std::string& path) {
  int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (length <= 0 || static_cast<std::size_t>(length) >= kPathRoom) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i]) continue;
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), temporaryPaths[i],
                        length);
    temporaryPaths[i][length] = L'\0';
    for (wchar_t* c = temporaryPaths[i]; *c; ++c)
      if (*c == L'/') *c = L'\\';
    slotUsed[i] = true;
    return i;
  }
  return -1;
}

void dropTemporaryFile(int slot) {
  if (slot >= 0 && slot < kSlots) slotUsed[slot] = false;
}

void setTerminalRestore(RestoreFunction restore) { terminalRestore = restore; }

void runEmergencyCleanup() {
  if (RestoreFunction restore = terminalRestore) restore();
  for (int i = 0; i < kSlots; ++i)
    if (slotUsed[i]) DeleteFileW(temporaryPaths[i]);
}

}  // namespace support
