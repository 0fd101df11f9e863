// support::resolveDosPath and support::resolveDosDirectory against a small
// tree in memory that the input builds, with names that differ only in case
// and national letters on both sides: code page 437 in the stored path; UTF-8
// (composed or with a combining accent), raw code page 437 bytes and bytes
// that are no UTF-8 on disk. Each result must be what a plain reference
// gives: every segment names the entry of exactly its bytes when one exists,
// else the byte-wise smallest of the first of these steps that has any: the
// same text, text that folds alike, the bytes with ASCII letters folded (a
// pure-ASCII segment takes the exact and the last step alone). The error
// numbers agree too, and every directory opened is closed again. The
// reference takes UTF-8 decoding, composition and case folding from the
// library, which the unit tests check against the Unicode data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "files/dos_path.h"
#include "no_drive_mappings.h"
#include "reference_text.h"
#include "text/unicode_text.h"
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
  std::multiset<std::size_t> open;  // the nodes of the directories open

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
    directory = handleFor(node + 1);
    open.insert(node);
    return 0;
  }
  std::uint16_t listDirectory(Handle directory, std::vector<std::string>& names) override {
    std::size_t node = nodeOf(directory);
    fuzz::check(open.count(node) > 0, "only an open directory is listed");
    names.clear();
    for (std::size_t c : nodes[node].children)
      names.push_back(nodes[c].name);
    return 0;
  }
  std::uint16_t closeFile(Handle file) override {
    auto it = open.find(nodeOf(file));
    fuzz::check(it != open.end(), "only an open handle is closed");
    open.erase(it);
    return 0;
  }

 private:
  // A directory's handle is its node plus one: no node is kNoHandle.
  static std::size_t nodeOf(Handle directory) {
    fuzz::check(directory != kNoHandle && directory != kCurrentDirectory, "a directory's handle");
    return static_cast<std::size_t>(valueOf(directory)) - 1;
  }
};

// Pieces of names on disk: ASCII letters in both cases, a digit, é and É in
// UTF-8, a combining acute accent, ß and ẞ in UTF-8, code page 437's é and É
// as raw bytes, a UTF-8 lead byte alone and Latin-1's Ä.
constexpr std::string_view kNamePieces[] = {
    "a", "A", "e", "E", "b", "1", "\xc3\xa9", "\xc3\x89", "\xcc\x81", "\xc3\x9f", "\xe1\xba\x9e",
    "\x82", "\x90", "\xc3", "\xc4"};
// Bytes of stored paths (code page 437): the same letters, é É á ß, and
// bytes that make up the UTF-8 above, so stored bytes can equal a UTF-8 name.
constexpr std::string_view kPathBytes = "aAeEb1\x82\x90\xa0\xe1\xc3\x89\xa9\\/";
constexpr std::string_view kStarts[] = {"", "\\", "/", "C:", "c:\\", "1:", "C:/"};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool foldsAlike(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}
bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

std::u32string folded(std::u32string text) {
  for (char32_t& c : text) c = support::simpleCaseFold(c);
  return text;
}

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
    const std::string& segment = segments[i];
    // The steps in order; at each, the byte-wise smallest of its names.
    std::vector<std::function<bool(const std::string&)>> steps = {
        [&](const std::string& name) { return name == segment; }};
    if (!ascii(segment)) {
      steps.push_back([&](const std::string& name) {
        return fuzz::diskText(name) == fuzz::storedText(segment);
      });
      steps.push_back([&](const std::string& name) {
        return folded(fuzz::diskText(name)) == folded(fuzz::storedText(segment));
      });
    }
    steps.push_back([&](const std::string& name) { return foldsAlike(name, segment); });
    std::optional<std::size_t> chosen;
    for (const auto& matches : steps) {
      for (std::size_t c : fs.nodes[node].children) {
        const std::string& name = fs.nodes[c].name;
        if (matches(name) && (!chosen || name < fs.nodes[*chosen].name)) chosen = c;
      }
      if (chosen) break;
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
      node.name += kNamePieces[input.next() % std::size(kNamePieces)];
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
