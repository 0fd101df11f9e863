// A file made to be thrown away or to take another's place, with one owner
// that sees it removed on every way out: the object's end, the run's end
// (terminate, runError, a break) and a signal that ends the process. It is
// registered for all of them before it is made, so nothing can leave it
// behind but SIGKILL or a power cut.
#pragma once

#include <cstdint>
#include <string>

#include "files/file_system.h"
#include "run/run.h"

namespace support {

class TemporaryFile final : private ExitCleanup {
 public:
  explicit TemporaryFile(FileSystem& fs) : fs_(fs) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // Makes a new file named `prefix` and a number, the first of 0 to 99 not
  // taken, with `mode` (createExclusive or createPrivate). Returns 0 or the
  // error of the last try; kTooManyOpenFiles when the path cannot be
  // registered for a dying process's clean-up (the file is not made then).
  std::uint16_t create(const std::string& prefix, OpenMode mode);
  bool exists() const { return !path_.empty(); }
  FileSystem::Handle handle() const { return handle_; }
  const std::string& path() const { return path_; }

  // Closes the handle; the file stays, and stays this object's to remove.
  std::uint16_t close();
  // Closes and removes it, if there is one.
  void discard();
  // The file is no longer this object's: it was moved into another's place,
  // or is to be kept whatever happens. It is closed first.
  void release();

 private:
  void forget();
  void cleanUpAtExit() override { discard(); }

  FileSystem& fs_;
  std::string path_;  // set while the file is this object's
  FileSystem::Handle handle_ = FileSystem::kNoHandle;
  int slot_ = -1;  // in the dying process's clean-up
};

}  // namespace support
