// What must be undone even when a signal ends the process at once: a copy
// being written beside a file, the terminal's mode. Everything here is safe
// to call from a signal handler.
#pragma once

#include <string>

namespace support {

// A temporary file to remove if the process dies before it is dropped
// (temporary_file.h keeps the pair). Returns the slot that holds it, or -1
// when none can: the path is too long or every slot is taken, and the file
// must not be made.
int addTemporaryFile(const std::string& path);
void dropTemporaryFile(int slot);  // -1: nothing

// The terminal's restore, run by a dying process (nullptr: none).
using RestoreFunction = void (*)();
void setTerminalRestore(RestoreFunction restore);

// Restores the terminal, then removes the temporary files. For the handlers
// of signals that end the process.
void runEmergencyCleanup();

}  // namespace support
