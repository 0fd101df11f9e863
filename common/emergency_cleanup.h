// What must be undone even when a signal ends the process at once: a copy
// being written beside a file, the terminal's mode. Everything here is safe
// to call from a signal handler.
#pragma once

#include <string>

namespace support {

// A temporary file to remove if the process dies before it is dropped.
void addTemporaryFile(const std::string& path);
void dropTemporaryFile(const std::string& path);

// The terminal's restore, run by a dying process (nullptr: none).
using RestoreFunction = void (*)();
void setTerminalRestore(RestoreFunction restore);

// Restores the terminal, then removes the temporary files. For the handlers
// of signals that end the process.
void runEmergencyCleanup();

}  // namespace support
