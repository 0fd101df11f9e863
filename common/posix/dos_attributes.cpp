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
  // Each thread's own room, kept from file to file: no allocation an entry.
  thread_local std::string value;
  int error = calls_.extendedAttribute(file, value);
  // A file system without user attributes says so for every file: stop
  // asking it (each call costs about as much as the stat before it).
  if (error == ENOTSUP || error == EOPNOTSUPP) known.source = Source::none;
  return error == 0 ? parseDosAttrib(value) : 0;
}

namespace {

#if defined(__linux__)

constexpr const char* kAttributeName = "user.DOSATTRIB";

// getxattrat(), Linux 6.13: the attribute of a name in an open directory,
// without walking the directory's whole path again as getxattr() does. The
// C library has no wrapper for it yet, and syscall() is a GNU declaration:
// builds without GNU declarations read by path only. The call's number is
// the same on every architecture but Alpha.
#if defined(_GNU_SOURCE) && !defined(__alpha__)
#define HAVE_GETXATTRAT 1
constexpr long kGetxattratCall = 464;

struct XattrArgs {
  std::uint64_t value;  // where the value goes
  std::uint32_t size;   // room there
  std::uint32_t flags;
};

ssize_t getxattrat(int directory, const char* name, char* buffer, std::size_t size) {
  XattrArgs args{reinterpret_cast<std::uintptr_t>(buffer), static_cast<std::uint32_t>(size), 0};
  return ::syscall(kGetxattratCall, directory, name, 0, kAttributeName, &args, sizeof args);
}

// Older kernels say ENOSYS; a sandbox that filters unknown calls may say
// EPERM. Any answer about the attribute itself means the call works.
bool getxattratWorks() {
  if (getxattrat(AT_FDCWD, "/", nullptr, 0) >= 0) return true;
  return errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ERANGE ||
         errno == EACCES;
}
#endif

// One call an attribute in the common case: the value is read into room for
// any value Samba writes; only a longer one asks for its size first.
class LinuxDosAttributeCalls final : public DosAttributeCalls {
 public:
  bool readsInDirectory() override {
#if defined(HAVE_GETXATTRAT)
    static const bool works = getxattratWorks();
    return works;
#else
    return false;
#endif
  }

  bool onFatFileSystem(FileRef file) override {
    struct statfs about {};
    int result = -1;
    if (file.path == nullptr) {
      result = ::fstatfs(file.fd, &about);
    } else if (file.fd == AT_FDCWD) {
      result = ::statfs(file.path, &about);
    } else {
#if defined(O_PATH)
      // Asked once per device, so an open costs nothing that matters; O_PATH
      // needs no permission to read the file.
      int fd = ::openat(file.fd, file.path, O_PATH | O_CLOEXEC);
      if (fd >= 0) {
        result = ::fstatfs(fd, &about);
        ::close(fd);
      }
#endif
    }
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
      fd = ::openat(file.fd, file.path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return errno;
    }
    int error = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &bits) == 0 ? 0 : errno;
    if (file.path != nullptr) ::close(fd);
    return error;
  }

 private:
  static ssize_t get(FileRef file, char* buffer, std::size_t size) {
    if (file.path == nullptr) return ::fgetxattr(file.fd, kAttributeName, buffer, size);
    if (file.fd == AT_FDCWD) return ::getxattr(file.path, kAttributeName, buffer, size);
#if defined(HAVE_GETXATTRAT)
    return getxattrat(file.fd, file.path, buffer, size);
#else
    errno = ENOSYS;  // not offered: readsInDirectory() said so
    return -1;
#endif
  }
};

using SystemDosAttributeCalls = LinuxDosAttributeCalls;

#else

// Other systems name and reach extended attributes differently: no
// attributes there yet.
class SystemDosAttributeCalls final : public DosAttributeCalls {
 public:
  bool readsInDirectory() override { return false; }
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
