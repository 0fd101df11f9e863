#include "environment.h"

#include <cstdlib>

namespace testing_support {

// _putenv_s changes the C library's copy (getenv) and the process's own.
void setEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void unsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }

bool runsAsRoot() { return false; }

bool localeComesFromTheEnvironment() { return false; }

}  // namespace testing_support
