// support::splitLastSegment and support::hasDrive on any path:
// - directory + name is the path, and the name holds no separator;
// - only an ASCII letter followed by ':' is a drive;
// - the split agrees with path resolution: resolving the directory part and
//   joining the name gives what resolving the whole path gives (so "1:x" is a
//   name in the current directory both ways, never a drive "1:").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "files/dos_path.h"
#include "no_drive_mappings.h"
#include "unsupported_file_system.h"

namespace {

// Every name exists and is a directory: resolution then only shows how it
// reads the path, never what happens to be on disk.
class EveryNameIsADirectory : public fuzz::UnsupportedFileSystem {
 public:
  std::uint16_t infoAt(Handle, const char*, support::FileInfo& info) override {
    info = {};
    info.kind = support::FileKind::directory;
    return 0;
  }
};

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::unsetDriveMappings();

  std::string_view path(reinterpret_cast<const char*>(data), size);
  bool drive = path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':';
  fuzz::check(support::hasDrive(path) == drive, "a drive is a letter and a colon");

  auto [directory, name] = support::splitLastSegment(path);
  fuzz::check(directory.empty() || directory.data() == path.data(),
              "the directory starts the path");
  fuzz::check(directory.size() + name.size() == path.size() &&
                  name.data() == path.data() + directory.size(),
              "directory + name == path");
  fuzz::check(name.find_first_of("\\/") == std::string_view::npos, "the name has no separator");
  if (path.find_first_of("\\/") == std::string_view::npos)
    fuzz::check(directory == (drive ? path.substr(0, 2) : std::string_view()),
                "without a separator only a drive is split off");

  if (name.empty()) return 0;
  EveryNameIsADirectory fs;
  std::string directoryHost, wholeHost;
  fuzz::check(support::resolveDosDirectory(fs, directory, directoryHost) == 0,
              "the directory part resolves");
  fuzz::check(support::resolveDosPath(fs, path, wholeHost) == 0, "the whole path resolves");
  fuzz::check(support::joinHostPath(directoryHost, name) == wholeHost,
              "split and resolution agree on where the name lies");
  return 0;
}
