/*
 * Splits and joins paths as plain text, without asking the file system. hostParent and hostName
 * both set the root apart and pass over trailing separators first, so they agree on where the last
 * name begins.
 */
#include "files/host_path.h"

namespace support {

std::string hostParent(std::string_view path) {
  std::size_t root = hostRootLength(path);
  std::size_t end = path.size();
  while (end > root && isHostSeparator(path[end - 1])) --end;
  if (end <= root || path.substr(0, end) == ".") return {};
  std::size_t cut = end;
  while (cut > root && !isHostSeparator(path[cut - 1])) --cut;
  // "a" gives ".", which joinHostPath leaves out again, so "b" beside "a" is plain "b".
  if (cut == 0) return ".";
  if (cut == root) return std::string(path.substr(0, root));  // "/a" is in "/", "C:/a" in "C:/"
  while (cut > root && isHostSeparator(path[cut - 1])) --cut;
  return std::string(path.substr(0, cut));
}

std::string hostName(std::string_view path) {
  std::size_t root = hostRootLength(path);
  std::size_t end = path.size();
  while (end > root && isHostSeparator(path[end - 1])) --end;
  std::size_t begin = end;
  while (begin > root && !isHostSeparator(path[begin - 1])) --begin;
  return std::string(path.substr(begin, end - begin));
}

std::string joinHostPath(std::string_view directory, std::string_view name) {
  if (directory.empty() || directory == ".") return std::string(name);
  std::string path(directory);
  if (!isHostSeparator(path.back())) path += '/';
  path += name;
  return path;
}

std::string besideHostPath(std::string_view path, std::string_view name) {
  return joinHostPath(hostParent(path), name);
}

bool isAtOrBelow(std::string_view path, std::string_view top) {
  if (!path.starts_with(top)) return false;
  // A shared prefix is not enough: "/ab" starts with "/a" but is not below it, since 'b' is no
  // separator. A top that ends in one, such as "/", needs no further test.
  return path.size() == top.size() || (!top.empty() && isHostSeparator(top.back())) ||
         isHostSeparator(path[top.size()]);
}

}  // namespace support
