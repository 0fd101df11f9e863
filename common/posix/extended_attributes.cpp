#include "extended_attributes.h"

#include <cerrno>
#include <map>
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

using Attributes = std::map<std::string, std::vector<char>>;

// Every extended attribute of the file with its value; none on a file system
// without them.
int readAll(int file, Attributes& attributes) {
  attributes.clear();
  std::vector<char> names;
  int error = readSized([&](char* buffer, std::size_t size) {
    return ::flistxattr(file, buffer, size);
  }, names);
  if (error == ENOTSUP) return 0;
  if (error != 0) return error;
  for (std::size_t at = 0; at < names.size();) {
    std::string name(names.data() + at);
    at += name.size() + 1;
    std::vector<char> value;
    error = readSized([&](char* buffer, std::size_t size) {
      return ::fgetxattr(file, name.c_str(), buffer, size);
    }, value);
    if (error == ENODATA) continue;  // removed meanwhile
    if (error != 0) return error;
    attributes.emplace(std::move(name), std::move(value));
  }
  return 0;
}

}  // namespace

int matchExtendedAttributes(int from, int to) {
  Attributes wanted, present;
  if (int error = readAll(from, wanted)) return error;
  if (int error = readAll(to, present)) return error;
  // One the copy already holds as it is is left alone: setting some (a
  // security label) takes a privilege even when nothing changes.
  for (const auto& [name, value] : wanted) {
    auto held = present.find(name);
    if ((held == present.end() || held->second != value) &&
        ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
      return errno;
  }
  for (const auto& [name, value] : present)
    if (!wanted.contains(name) && ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
      return errno;
  return 0;
}

bool sameExtendedAttributes(int a, int b) {
  Attributes first, second;
  return readAll(a, first) == 0 && readAll(b, second) == 0 && first == second;
}

#else

// Other systems keep attributes and access lists in ways not read here: a
// copy would lose them.
int matchExtendedAttributes(int, int) { return ENOTSUP; }
bool sameExtendedAttributes(int, int) { return false; }

#endif

}  // namespace support
