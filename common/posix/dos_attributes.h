// DOS attributes of files on a POSIX system. Samba, Wine and DOS emulators
// keep them in the extended attribute user.DOSATTRIB; a FAT mount has the
// real ones, which its driver gives through an ioctl.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

inline constexpr std::uint32_t kDosReadOnly = 0x01;
inline constexpr std::uint32_t kDosHidden = 0x02;
inline constexpr std::uint32_t kDosSystem = 0x04;

// The bits of a user.DOSATTRIB value: "0x" and hex digits, which Samba
// follows with a NUL and a binary block. Any other value means none.
std::uint32_t parseDosAttrib(std::string_view value);

// A file: `path` relative to the open directory `fd` (AT_FDCWD for the
// current one, or for an absolute path), or the open file `fd` itself when
// `path` is null.
struct FileRef {
  const char* path;
  int fd;
};

// The system calls the attributes come from. A seam: no FAT file system can
// be mounted where the tests run, so a test stands in for one here.
class DosAttributeCalls {
 public:
  virtual ~DosAttributeCalls() = default;
  // Whether a name in an open directory can be asked for directly; if not,
  // callers give its whole path.
  virtual bool readsInDirectory() = 0;
  virtual bool onFatFileSystem(FileRef file) = 0;
  // 0 or an errno value; a missing attribute is ENODATA.
  virtual int extendedAttribute(FileRef file, std::string& value) = 0;
  virtual int fatAttributes(FileRef file, std::uint32_t& bits) = 0;
};

DosAttributeCalls& systemDosAttributeCalls();

// Chooses where a file's attributes are kept and reads them. Which file
// system a device holds is asked once per device in a row, not per file, and
// a device that refuses user attributes is not asked again. What is known of
// the device is kept per thread: lookups run on several threads at once, and
// a lock taken for every file would cost them more than asking once each.
class DosAttributeReader {
 public:
  explicit DosAttributeReader(DosAttributeCalls& calls);
  // The bits of a regular file on `device`; none when they cannot be read.
  std::uint32_t read(FileRef file, dev_t device);
  bool readsInDirectory() { return calls_.readsInDirectory(); }

 private:
  DosAttributeCalls& calls_;
  std::uint64_t serial_;  // tells this reader's knowledge from an earlier one's at the same address
};

}  // namespace support
