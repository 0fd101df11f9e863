// A system call that a signal interrupted is made again, never reported.
#pragma once

#include <cerrno>

namespace support {

// Repeats `call` while it fails with EINTR; returns its result (a negative
// one with errno set when it failed otherwise).
template <typename Call>
auto retried(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace support
