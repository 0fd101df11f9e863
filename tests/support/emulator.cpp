/*
 * Keeps the build's emulator command as one list, made on first use; an empty one means native.
 */
#include "emulator.h"

#include "test_emulator.h"  // made by tests/CMakeLists.txt

namespace testing_support {

const std::vector<std::string>& programEmulator() {
  static const std::vector<std::string> emulator = HOSTTOOLS_TEST_EMULATOR;
  return emulator;
}

bool underEmulator() { return !programEmulator().empty(); }

}  // namespace testing_support
