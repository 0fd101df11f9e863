#pragma once

#include "files/file_system.h"

namespace redrivo {

// Everything main does, on a chosen file system: the options, the terminal,
// the run. Returns only for the options and for a missing terminal.
int redrivoMain(int argc, char** argv, support::FileSystem& fs);

}  // namespace redrivo
