// Path resolution reads DOS_DRIVE_A to DOS_DRIVE_Z: a fuzz target must not
// depend on the environment it was started in.
#pragma once

#include <cstdlib>
#include <string>

namespace fuzz {

// Unsets every drive mapping, the first time only.
inline void unsetDriveMappings() {
  static const bool unset = [] {
    for (char letter = 'A'; letter <= 'Z'; ++letter)
      unsetenv((std::string("DOS_DRIVE_") + letter).c_str());
    return true;
  }();
  (void)unset;
}

}  // namespace fuzz
