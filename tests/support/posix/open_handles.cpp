/*
 * Counts the entries of /proc/self/fd, including the descriptor that the listing itself holds
 * open.
 */
#include <filesystem>

#include "seam_sweep.h"

namespace testing_support {

int openDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

}  // namespace testing_support
