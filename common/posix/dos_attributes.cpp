#include "dos_attributes.h"

#include <atomic>
#include <cerrno>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace support {

std::uint32_t parseDosAttrib(std::string_view value) {
  if (value.substr(0, 2) != "0x") return 0;
  std::uint32_t bits = 0;
  std::size_t digits = 0;
  for (char c : value.substr(2)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    bits = bits << 4 | static_cast<std::uint32_t>(digit);
    ++digits;
  }
  return digits > 0 ? bits : 0;
}

namespace {

enum class Source { extendedAttribute, fat, none };

// What one thread knows of the device it read attributes on last.
struct KnownDevice {
  std::uint64_t reader = 0;  // the reader's serial; 0 for none yet
  dev_t device = 0;
  Source source = Source::none;
};

thread_local KnownDevice known;
std::atomic<std::uint64_t> readersMade{0};

}  // namespace

DosAttributeReader::DosAttributeReader(DosAttributeCalls& calls)
    : calls_(calls), serial_(readersMade.fetch_add(1) + 1) {}

std::uint32_t DosAttributeReader::read(FileRef file, dev_t device) {
  if (known.reader != serial_ || known.device != device) {
    known.reader = serial_;
    known.device = device;
    known.source = calls_.onFatFileSystem(file) ? Source::fat : Source::extendedAttribute;
  }
  if (known.source == Source::fat) {
    std::uint32_t bits = 0;
    return calls_.fatAttributes(file, bits) == 0 ? bits : 0;
  }
  if (known.source == Source::none) return 0;
  std::string value;
  int error = calls_.extendedAttribute(file, value);
  // A file system without user attributes says so for every file: stop
  // asking it (each call costs about as much as the stat before it).
  if (error == ENOTSUP || error == EOPNOTSUPP) known.source = Source::none;
  return error == 0 ? parseDosAttrib(value) : 0;
}

namespace {

#if defined(__linux__)

constexpr const char* kAttributeName = "user.DOSATTRIB";

// One call an attribute in the common case: the value is read into room for
// any value Samba writes; only a longer one asks for its size first.
class LinuxDosAttributeCalls final : public DosAttributeCalls {
 public:
  bool onFatFileSystem(FileRef file) override {
    struct statfs about {};
    int result = file.path != nullptr ? ::statfs(file.path, &about) : ::fstatfs(file.fd, &about);
    return result == 0 && about.f_type == MSDOS_SUPER_MAGIC;
  }

  int extendedAttribute(FileRef file, std::string& value) override {
    value.resize(256);
    for (int attempt = 0; attempt < 3; ++attempt) {
      ssize_t size = get(file, value.data(), value.size());
      if (size >= 0) {
        value.resize(static_cast<std::size_t>(size));
        return 0;
      }
      if (errno != ERANGE) return errno;
      size = get(file, nullptr, 0);
      if (size < 0) return errno;
      value.resize(static_cast<std::size_t>(size) + 1);
    }
    return ERANGE;
  }

  int fatAttributes(FileRef file, std::uint32_t& bits) override {
    int fd = file.fd;
    if (file.path != nullptr) {
      // The ioctl needs an open file; O_NONBLOCK in case it is no longer a
      // regular one.
      fd = ::open(file.path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return errno;
    }
    int error = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &bits) == 0 ? 0 : errno;
    if (file.path != nullptr) ::close(fd);
    return error;
  }

 private:
  static ssize_t get(FileRef file, char* buffer, std::size_t size) {
    return file.path != nullptr ? ::getxattr(file.path, kAttributeName, buffer, size)
                                : ::fgetxattr(file.fd, kAttributeName, buffer, size);
  }
};

using SystemDosAttributeCalls = LinuxDosAttributeCalls;

#else

// Other systems name and reach extended attributes differently: no
// attributes there yet.
class SystemDosAttributeCalls final : public DosAttributeCalls {
 public:
  bool onFatFileSystem(FileRef) override { return false; }
  int extendedAttribute(FileRef, std::string&) override { return ENOTSUP; }
  int fatAttributes(FileRef, std::uint32_t&) override { return ENOTSUP; }
};

#endif

}  // namespace

DosAttributeCalls& systemDosAttributeCalls() {
  static SystemDosAttributeCalls instance;
  return instance;
}

}  // namespace support
