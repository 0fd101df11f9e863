// Rewrites the first bytes of an existing file so that it is never left
// empty, short or mixed, as careful editors save. The new bytes go into a
// copy beside the file (with the rest of its bytes and exactly its owner,
// group, permissions and extended attributes), which is made durable and
// renamed over the file. Where a rename would change something (the owner or
// an attribute cannot be carried over, the copy keeps an access entry the
// file lacks, the file has other names, the directory takes no new file) they
// are written into the file itself instead, in one write that never cuts it.
//
// The file is the one the caller opened and read: its bytes, owner and
// attributes are taken from that open file, the copy goes beside where that
// file is, and the copy takes its name only while the name still leads to
// that file. A name swapped meanwhile for another file or a link (by
// another user who may write the directory) is refused (kFileSwapped),
// nothing changed.
//
// Nothing reaches the file before commit: a run that ends before it (an
// error, a break, a signal) leaves the file as it was and no copy behind. A
// copy left by a run that was killed outright is removed by the next one.
// One exception: where the system began the replacement and then could not
// move the copy into place (Windows, while a scanner holds it), the copy may
// be all there is of the new bytes and the file may be under its backup
// name. The move is tried again; if it still fails, both are kept and named
// on the standard error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/temporary_file.h"

namespace support {

class FileReplacement {
 public:
  explicit FileReplacement(FileSystem& fs) : fs_(fs), copy_(fs) {}
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { rollBack(); }

  // Each step sets the pending error number when it fails, and rolls back.
  // `file` is the file as opened for writing under `hostPath`; it stays the
  // caller's to close, after commit.
  void begin(FileSystem::Handle file, const std::string& hostPath);
  void write(std::span<const std::uint8_t> bytes);  // replaces the first bytes
  void commit();
  void rollBack();

  bool inPlace() const { return inPlace_; }

 private:
  void fail(std::uint16_t error);
  std::uint16_t makeCopy();
  std::uint16_t copyBytes(std::int64_t length);
  std::uint16_t moveCopyIntoPlace();
  // Whether the file's name still leads to the file open.
  std::uint16_t checkNameLeadsToFile();
  void removeStaleCopies(const std::string& base);

  FileSystem& fs_;
  bool active_ = false;
  bool inPlace_ = false;
  std::string target_;     // the file itself, links resolved
  std::string directory_;  // where it and its copy live
  FileSystem::Handle original_ = FileSystem::kNoHandle;  // the caller's
  FileInfo originalInfo_;
  TemporaryFile copy_;  // removed on every way out until it is in place
  std::vector<std::uint8_t> pending_;  // in place: written at commit
};

}  // namespace support
