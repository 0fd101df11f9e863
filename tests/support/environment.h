// The test process's own environment, which children inherit.
#pragma once

#include <string>

namespace testing_support {

void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);

}  // namespace testing_support
