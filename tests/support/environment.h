// The test process's own environment, which children inherit.
#pragma once

#include <string>

namespace testing_support {

void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);

// Whether programs take their character set from LC_ALL, LC_CTYPE and LANG
// (POSIX); Windows programs take the system's code page.
bool localeComesFromTheEnvironment();

// Whether the tests run as root, who may act as other users (POSIX).
bool runsAsRoot();

}  // namespace testing_support
