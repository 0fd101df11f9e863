// This system's file system with a chosen source of DOS attributes, for tests
// that stand in for a file system they cannot mount.
#pragma once

#include <memory>

#include "dos_attributes.h"
#include "files/file_system.h"

namespace support {

std::unique_ptr<FileSystem> makePosixFileSystem(DosAttributeCalls& attributeCalls);

}  // namespace support
