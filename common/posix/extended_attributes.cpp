#include "extended_attributes.h"

#include <cerrno>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace support {

#if defined(__linux__)

namespace {

// Reads a list or a value whose size is only known by asking; grows and asks
// again when it changed between the two calls.
template <typename Get>
int readSized(Get get, std::vector<char>& out) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = get(nullptr, 0);
    if (size < 0) return errno;
    out.resize(static_cast<std::size_t>(size));
    if (size == 0) return 0;
    size = get(out.data(), out.size());
    if (size >= 0) {
      out.resize(static_cast<std::size_t>(size));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

}  // namespace

int copyExtendedAttributes(int from, int to) {
  std::vector<char> names;
  int error = readSized([&](char* buffer, std::size_t size) { return ::flistxattr(from, buffer, size); },
                        names);
  if (error == ENOTSUP) return 0;  // no extended attributes on this file system
  if (error != 0) return error;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    std::string name(names.data() + at);
    at += name.size() + 1;
    error = readSized([&](char* buffer, std::size_t size) {
      return ::fgetxattr(from, name.c_str(), buffer, size);
    }, value);
    if (error == ENODATA) continue;  // removed meanwhile
    if (error != 0) return error;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
  }
  return 0;
}

#else

// Other systems: only the owner, group and permission bits are carried over.
int copyExtendedAttributes(int, int) { return 0; }

#endif

}  // namespace support
