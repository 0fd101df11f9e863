#include <windows.h>

#include "seam_sweep.h"

namespace testing_support {

// The process's handles: files and directories the run opened among them.
int openDescriptorCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

}  // namespace testing_support
