// common/files: the host's files: the file-system seam, record files, the
// whole-or-nothing replacement and its temporary file, DOS path
// resolution, the host's lock and the file named beside a failure.
//
// The file operations the tools need, behind one interface so tests can
// substitute an implementation that fails any chosen call. Each platform has
// its own implementation; nothing here is specific to one.
//
// A new platform must give the core: the calls declared "= 0" below
// (hostNameOf, openFile, readAt, writeAt, infoOf, copyMetadata, syncFile,
// closeFile, renameFile, removeFile, canonicalPath, openDirectory, infoAt,
// listDirectory, syncDirectory); with those alone both tools work. The
// rest have a default that is right, and are there for speed or for one
// platform's costs: startWriteBack (an early start of a flush), basicInfoAt
// and addDosAttributesAt (attributes read only where they decide),
// identityAt (file numbers where infoAt gives none), pathOfOpenFile (where
// an open file is, from the file itself), and the shared views (mapFile,
// unmapFile, syncMap, loadFromMap, storeToMap: a store without a call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "system/dos_errors.h"

namespace support {

enum class FileKind { regular, directory, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;  // last write, seconds since the epoch
  bool readOnly = false;             // this system's read-only attribute
  bool hidden = false;               // the DOS hidden attribute, where the system keeps one
  bool system = false;               // the DOS system attribute, likewise
  std::uint32_t linkCount = 1;       // names the file has
  std::uint64_t volume = 0;          // the file system it is on, where the system tells
  std::uint64_t fileId = 0;          // its number on that file system; 0 where not told
  // Finer times, for telling whether a file was written since it was last
  // looked at: the nanoseconds of the last write within its second, and the
  // last change of the file or its attributes in nanoseconds since the
  // epoch; 0 where the system does not tell.
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;
  // The name looked up is a symbolic link, and the rest is of the file it
  // leads to; false where the system does not tell (basicInfoAt tells on POSIX).
  bool link = false;
};

// An open file or directory of a FileSystem, or none (what a default
// FileHandle is, and what a failed open leaves). What it stands for is the
// file system's own: a caller keeps it, compares it and gives it back.
class FileHandle {
 public:
  constexpr FileHandle() = default;
  friend constexpr bool operator==(FileHandle, FileHandle) = default;

 private:
  friend class FileSystem;
  explicit constexpr FileHandle(std::uintptr_t value) : value_(value) {}
  std::uintptr_t value_ = 0;
};

// A host's file is opened readWrite or readOnly, never by a second name
// for the same file: it may sit in a directory other users can write. Such
// an open never waits (a FIFO or device named like the file), gives only a
// regular file (kNotRegularFile otherwise), and for readWrite follows a
// symbolic link only where it is root's, the process's own user's, or the
// directory owner's leading to a file of that owner (kLinkNotFollowed
// otherwise), so no one else's link can turn a write elsewhere.
enum class OpenMode {
  readWrite,        // an existing file, never created
  readOnly,         // an existing file, for reading only; links followed
  createTruncate,   // created or cut to length 0
  createExclusive,  // a new file that must not exist yet
  // A new file, like createExclusive, that grants no one but its maker any
  // access, whatever the directory's defaults would give, until
  // copyMetadata gives it another file's: a copy that is to take that
  // file's place is never open to more than the file itself.
  createPrivate,
};

// Every call returns 0 on success or the error number of the failure
// (dos_errors.h), as the platform maps it; none throws. A call interrupted by
// a signal is retried, never reported. Calls may come from several threads
// at once.
class FileSystem {
 public:
  using Handle = FileHandle;
  static constexpr Handle kNoHandle{};
  // Stands for the current directory where a call takes a directory: for
  // infoAt with a whole path.
  static constexpr Handle kCurrentDirectory{~std::uintptr_t{0}};

  virtual ~FileSystem() = default;

  // Every path and name the calls take and give is in this file system's own
  // form, which folded_names.h reads as text: the disk's very bytes on POSIX,
  // UTF-8 on Windows (whose layer converts to and from UTF-16). hostNameOf
  // gives a stored name, code page 437 text, in that form.
  virtual std::string hostNameOf(std::string_view stored) const = 0;

  virtual std::uint16_t openFile(const std::string& path, OpenMode mode, Handle& file) = 0;
  virtual std::uint16_t readAt(Handle file, void* buffer, std::size_t size, std::int64_t offset,
                               std::size_t& done) = 0;
  virtual std::uint16_t writeAt(Handle file, const void* buffer, std::size_t size,
                                std::int64_t offset, std::size_t& done) = 0;
  virtual std::uint16_t infoOf(Handle file, FileInfo& info) = 0;
  // Gives `to` exactly what of `from` a rename over `from` would change:
  // owner, group, permissions and extended attributes (access lists among
  // them), taking away what `to` has and `from` lacks (an access list it
  // inherited from its directory). Fails when `to` cannot be made to match.
  virtual std::uint16_t copyMetadata(Handle from, Handle to) = 0;
  virtual std::uint16_t syncFile(Handle file) = 0;
  // Starts writing the file's changed pages to the disk without waiting for
  // them, so a syncFile later finds little left to do. Where the system
  // offers no such call, nothing.
  virtual std::uint16_t startWriteBack(Handle) { return kNoError; }
  virtual std::uint16_t closeFile(Handle file) = 0;
  // Puts `from` in the place of `to`, in one step. A system that moves `to`
  // aside while it does (Windows' ReplaceFileW) moves it to `backup`, so that
  // it survives a failure under a known name, and removes it once `from` is
  // in place. On a failure `stranded` tells whether `from` must be kept: `to`
  // may then be gone, its bytes under `backup`, and only `from` holds the
  // new ones. Otherwise both are as they were.
  virtual std::uint16_t renameFile(const std::string& from, const std::string& to,
                                   const std::string& backup, bool& stranded) = 0;
  virtual std::uint16_t removeFile(const std::string& path) = 0;
  // The path with every symbolic link and "." or ".." taken out.
  virtual std::uint16_t canonicalPath(const std::string& path, std::string& canonical) = 0;
  // Where an open file is now, as canonicalPath gives paths: from the file
  // itself where the system tells (Windows), otherwise from `openedAs`, the
  // name it was opened under, resolved and checked to lead to this very
  // file; kFileSwapped when it leads to another.
  virtual std::uint16_t pathOfOpenFile(Handle file, const std::string& openedAs, std::string& path);

  // Directories: an open handle, metadata of a name inside it (symbolic links
  // followed; kCurrentDirectory with a whole path) and its names.
  virtual std::uint16_t openDirectory(const std::string& path, Handle& directory) = 0;
  virtual std::uint16_t infoAt(Handle directory, const char* name, FileInfo& info) = 0;
  // infoAt in two steps, for a caller that needs the DOS attributes (hidden,
  // system, and read-only as kept beside them) only now and then: where they
  // cost a call as dear as the rest, basicInfoAt may leave them out, and
  // addDosAttributesAt then adds them to what it gave for the same name.
  // Where they come with the rest, the two are infoAt and nothing.
  virtual std::uint16_t basicInfoAt(Handle directory, const char* name, FileInfo& info) {
    return infoAt(directory, name, info);
  }
  virtual std::uint16_t addDosAttributesAt(Handle, const char*, FileInfo&) { return kNoError; }
  // Adds the volume and file number of a name inside the directory to what
  // infoAt gave for it, where infoAt leaves them out (an open of the file
  // on Windows). Where infoAt gives them, nothing.
  virtual std::uint16_t identityAt(Handle, const char*, FileInfo&) { return kNoError; }
  virtual std::uint16_t listDirectory(Handle directory, std::vector<std::string>& names) = 0;
  virtual std::uint16_t syncDirectory(const std::string& path) = 0;

  // A shared writable view of a file's first `size` bytes (size > 0): a store
  // into it is in the system's cache of the file at once, as a positioned
  // write would be. Fails where the file system offers no such view (the
  // default: a file system without views), and the caller then writes
  // through writeAt.
  virtual std::uint16_t mapFile(Handle, std::size_t, std::uint8_t*& view) {
    view = nullptr;
    return kGeneralFailure;
  }
  virtual std::uint16_t unmapFile(std::uint8_t*, std::size_t) { return kNoError; }
  // Writes what was stored through a view to the file, where the file's
  // flush (syncFile) alone need not: a system may keep a view's pages apart
  // from the file's cache until told. Called before syncFile.
  virtual std::uint16_t syncMap(std::uint8_t*, std::size_t) { return kNoError; }
  // Copies into or out of a view. Touching bytes the file no longer holds
  // (another process cut it short) or a store the disk has no room for
  // returns kReadPastEnd (a load) or kWriteFailed (a store), never a crash.
  // Safe on any thread.
  virtual std::uint16_t loadFromMap(const std::uint8_t* at, void* bytes, std::size_t size) {
    std::memcpy(bytes, at, size);
    return kNoError;
  }
  virtual std::uint16_t storeToMap(std::uint8_t* at, const void* bytes, std::size_t size) {
    std::memcpy(at, bytes, size);
    return kNoError;
  }

 protected:
  // For an implementation: the handle standing for a value of its own (never
  // 0 or all bits set, which are kNoHandle and kCurrentDirectory), and back.
  static constexpr Handle handleFor(std::uintptr_t value) { return Handle(value); }
  static constexpr std::uintptr_t valueOf(Handle handle) { return handle.value_; }
};

// The real file system of this machine.
FileSystem& systemFileSystem();

// Whether two infos are of one file: the same number on the same volume.
// A system that numbers no files cannot tell, and calls them one.
inline bool sameFile(const FileInfo& a, const FileInfo& b) {
  return a.fileId == 0 || b.fileId == 0 || (a.fileId == b.fileId && a.volume == b.volume);
}
// The info of the file a path leads to now, with its volume and number.
std::uint16_t identityOfPath(FileSystem& fs, const std::string& path, FileInfo& info);

}  // namespace support
