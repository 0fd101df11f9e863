// Cross-built test programs run under an emulator (qemu-user, as
// CMAKE_CROSSCOMPILING_EMULATOR names it): the tools they start go through
// it too, where the system cannot start a program for another processor
// itself. Natively, nothing.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The emulator's command line before the program's path, or none when the
// tests run natively.
const std::vector<std::string>& programEmulator();

// Whether the tests run under the emulator, for the tests that need what it
// cannot give (tracing the emulated program's system calls).
bool underEmulator();

}  // namespace testing_support
