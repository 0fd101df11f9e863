#pragma once

#include "files/file_system.h"

namespace stampwel {

// Everything main does, on a chosen file system: the options, the console,
// the run. Returns only for the options.
int stampwelMain(int argc, char** argv, support::FileSystem& fs);

}  // namespace stampwel
