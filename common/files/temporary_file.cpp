/*
 * Makes a file under the first free numbered name and keeps it registered for removal until it is
 * discarded or released. The path doubles as the sign of ownership: while it is empty, discard and
 * release do nothing.
 */
#include "files/temporary_file.h"

#include "system/dos_errors.h"
#include "system/emergency_cleanup.h"

namespace support {

std::uint16_t TemporaryFile::create(const std::string& prefix, OpenMode mode) {
  discard();
  std::uint16_t error = kFileExists;
  // Starting from kFileExists lets the first try run; any other error ends the search at once, as
  // another number would not help.
  for (unsigned attempt = 0; error == kFileExists && attempt < 100; ++attempt) {
    std::string path = prefix + std::to_string(attempt);
    // Registered before it exists, so a signal between the two cannot leave it.
    slot_ = addTemporaryFile(path);
    if (slot_ < 0) return kTooManyOpenFiles;
    error = fs_.openFile(path, mode, handle_);
    if (error == 0) {
      path_ = path;
      registerExitCleanup(this);
      return kNoError;
    }
    handle_ = FileSystem::kNoHandle;
    dropTemporaryFile(slot_);
    slot_ = -1;
  }
  return error;
}

std::uint16_t TemporaryFile::close() {
  if (handle_ == FileSystem::kNoHandle) return kNoError;
  std::uint16_t error = fs_.closeFile(handle_);
  handle_ = FileSystem::kNoHandle;
  return error;
}

void TemporaryFile::discard() {
  if (!exists()) return;
  close();
  fs_.removeFile(path_);
  // Forgotten only after the removal, so a signal in between still finds the file registered.
  forget();
}

void TemporaryFile::release() {
  if (!exists()) return;
  close();
  forget();
}

void TemporaryFile::forget() {
  dropTemporaryFile(slot_);
  slot_ = -1;
  path_.clear();
  unregisterExitCleanup(this);
}

}  // namespace support
