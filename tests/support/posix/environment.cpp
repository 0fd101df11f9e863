/*
 * Changes variables in the calling process itself, so children started later inherit them, and
 * judges root by the effective user.
 */
#include "environment.h"

#include <unistd.h>

#include <cstdlib>

namespace testing_support {

void setEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

bool localeComesFromTheEnvironment() { return true; }

bool runsAsRoot() { return ::geteuid() == 0; }

}  // namespace testing_support
