// support::resolveDosPath and support::resolveDosDirectory against a small
// tree in memory that the input builds, with names that differ only in case
// (and Latin-1 letters, which must not fold). Each result must be what a
// plain reference gives: every segment names an existing entry equal to the
// DOS segment with ASCII case folded, the exact name when one exists, else the
// byte-wise smallest that folds alike; the error numbers agree too, and every
// directory opened is closed again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "dos_path.h"
#include "no_drive_mappings.h"
#include "unsupported_file_system.h"

namespace {

using support::kFileNotFound;
using support::kPathNotFound;

struct Node {
  std::string name;
  bool directory = true;
  std::vector<std::size_t> children;  // indices into the tree
};

// The tree; node 0 is both the current directory and "/".
class TreeFileSystem : public fuzz::UnsupportedFileSystem {
 public:
  std::vector<Node> nodes{Node{}};
  std::multiset<Handle> open;

  // The node a host path names, or the error the real system would give.
  std::uint16_t find(std::string_view path, std::size_t& node) const {
    node = 0;
    if (path == ".") return 0;
    std::size_t begin = 0;
    while (begin < path.size()) {
      std::size_t end = std::min(path.find('/', begin), path.size());
      std::string_view part = path.substr(begin, end - begin);
      begin = end + 1;
      if (part.empty()) continue;
      if (!nodes[node].directory) return kPathNotFound;
      auto& children = nodes[node].children;
      auto child = std::find_if(children.begin(), children.end(),
                                [&](std::size_t c) { return nodes[c].name == part; });
      if (child == children.end()) return end >= path.size() ? kFileNotFound : kPathNotFound;
      node = *child;
    }
    return 0;
  }

  std::uint16_t infoAt(Handle directory, const char* name, support::FileInfo& info) override {
    if (directory != kCurrentDirectory) return kNo;
    std::size_t node;
    if (std::uint16_t error = find(name, node)) return error;
    info = {};
    info.kind = nodes[node].directory ? support::FileKind::directory : support::FileKind::regular;
    return 0;
  }
  std::uint16_t openDirectory(const std::string& path, Handle& directory) override {
    std::size_t node;
    if (std::uint16_t error = find(path, node)) return error;
    if (!nodes[node].directory) return kPathNotFound;
    directory = static_cast<Handle>(node);
    open.insert(directory);
    return 0;
  }
  std::uint16_t listDirectory(Handle directory, std::vector<std::string>& names) override {
    fuzz::check(open.count(directory) > 0, "only an open directory is listed");
    names.clear();
    for (std::size_t c : nodes[static_cast<std::size_t>(directory)].children)
      names.push_back(nodes[c].name);
    return 0;
  }
  std::uint16_t closeFile(Handle file) override {
    auto it = open.find(file);
    fuzz::check(it != open.end(), "only an open handle is closed");
    open.erase(it);
    return 0;
  }
};

// Name bytes: letters in both cases, a digit, Latin-1 'Ä' and 'ä'.
constexpr std::string_view kNameBytes = "aAbB1_\xc4\xe4";
constexpr std::string_view kPathBytes = "aAbB1_\xc4\xe4\\/";
constexpr std::string_view kStarts[] = {"", "\\", "/", "C:", "c:\\", "1:", "C:/"};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool foldsAlike(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}
bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string join(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  return directory + (directory.back() == '/' ? "" : "/") + std::string(name);
}

struct Result {
  std::uint16_t error;
  std::string hostPath;  // compared only when the error is 0 or kFileNotFound
};

// Resolution as plainly as it can be written.
Result reference(const TreeFileSystem& fs, std::string_view dosPath, bool wholePathIsDirectory) {
  std::string host;
  std::string_view rest = dosPath;
  bool letter = !dosPath.empty() && ((dosPath[0] >= 'a' && dosPath[0] <= 'z') ||
                                     (dosPath[0] >= 'A' && dosPath[0] <= 'Z'));
  if (letter && dosPath.size() >= 2 && dosPath[1] == ':') {
    host = "/";
    rest = dosPath.substr(2);
  } else if (!dosPath.empty() && isSeparator(dosPath[0])) {
    host = "/";
  }
  std::vector<std::string> segments{""};
  for (char c : rest) {
    if (isSeparator(c)) {
      if (!segments.back().empty()) segments.push_back("");
    } else {
      segments.back() += c;
    }
  }
  if (segments.back().empty()) segments.pop_back();
  if (segments.empty())
    return {static_cast<std::uint16_t>(host.empty() && !wholePathIsDirectory ? kFileNotFound : 0),
            host};

  std::size_t node = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    bool last = i + 1 == segments.size();
    bool mustBeDirectory = !last || wholePathIsDirectory;
    std::optional<std::size_t> chosen;
    for (std::size_t c : fs.nodes[node].children) {
      const std::string& name = fs.nodes[c].name;
      if (name == segments[i]) {
        chosen = c;
        break;
      }
      if (foldsAlike(name, segments[i]) && (!chosen || name < fs.nodes[*chosen].name)) chosen = c;
    }
    if (!chosen) {
      if (mustBeDirectory) return {kPathNotFound, ""};
      return {kFileNotFound, join(host, segments[i])};
    }
    if (mustBeDirectory && !fs.nodes[*chosen].directory) return {kPathNotFound, ""};
    node = *chosen;
    host = join(host, fs.nodes[node].name);
  }
  return {0, host};
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ == size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::unsetDriveMappings();

  Input input(data, size);
  TreeFileSystem fs;
  std::vector<std::size_t> directories{0};
  for (int entries = input.next() % 16; entries > 0; --entries) {
    std::uint8_t how = input.next();
    std::size_t parent = directories[how % directories.size()];
    Node node;
    node.directory = (how & 0x80) == 0;
    for (int length = 1 + input.next() % 3; length > 0; --length)
      node.name += kNameBytes[input.next() % kNameBytes.size()];
    auto& siblings = fs.nodes[parent].children;
    if (std::any_of(siblings.begin(), siblings.end(),
                    [&](std::size_t c) { return fs.nodes[c].name == node.name; }))
      continue;  // a directory holds each exact name once
    fs.nodes.push_back(node);
    fs.nodes[parent].children.push_back(fs.nodes.size() - 1);
    if (node.directory) directories.push_back(fs.nodes.size() - 1);
  }

  std::uint8_t how = input.next();
  bool directoryOnly = (how & 0x80) != 0;
  std::string dosPath(kStarts[how % std::size(kStarts)]);
  while (!input.empty()) dosPath += kPathBytes[input.next() % kPathBytes.size()];

  std::string hostPath;
  std::uint16_t error = directoryOnly ? support::resolveDosDirectory(fs, dosPath, hostPath)
                                      : support::resolveDosPath(fs, dosPath, hostPath);
  Result expected = reference(fs, dosPath, directoryOnly);
  fuzz::check(fs.open.empty(), "every directory opened is closed");
  fuzz::check(error == expected.error, "the error agrees with the reference");
  if (error == 0 || error == kFileNotFound)
    fuzz::check(hostPath == expected.hostPath, "the path agrees with the reference");
  if (error == 0) {
    std::size_t node;
    fuzz::check(fs.find(hostPath, node) == 0, "the path found exists");
  }
  return 0;
}
