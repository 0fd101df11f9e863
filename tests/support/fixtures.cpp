/*
 * Makes and checks the bytes, files, directories and environment variables that tests work on.
 * TempDir, ChangeDirectory and ScopedEnv make their change in the constructor and undo it in the
 * destructor; the last two change state of the whole process, so nested ones must end in reverse
 * order. What the file system can do is found by trying it in a TempDir.
 */
#include "fixtures.h"

#include <cstdio>
#include <unistd.h>


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "environment.h"
#include "files/file_system.h"
#include "files/host_lock.h"

namespace testing_support {

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  // The C++ standard fixes this generator's numbers but not those of its distributions, so the low
  // byte is taken directly.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator() & 0xFF);
  return bytes;
}

void putShortString(Bytes& record, std::size_t offset, std::string_view text) {
  // One byte holds the length, so `text` may have at most 255 characters; at() throws when the
  // record is too short.
  record.at(offset) = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    record.at(offset + 1 + i) = static_cast<std::uint8_t>(text[i]);
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Bytes bytes(std::filesystem::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::vector<std::size_t> differingOffsets(const Bytes& a, const Bytes& b) {
  std::vector<std::size_t> offsets;
  // Offsets past the shorter one's end all count: lengths 3 and 5 with the same start give 3 and
  // 4.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) offsets.push_back(i);
  return offsets;
}

std::filesystem::path utf8Path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool fileNamesIgnoreCase() {
  static const bool ignored = [] {
    TempDir probe;
    writeFile(probe / "case", {});
    writeFile(probe / "CASE", {});
    // One entry after two writes means both names reached the same file. The answer is kept, so
    // the probe runs once.
    return std::distance(std::filesystem::directory_iterator(probe.path()), {}) == 1;
  }();
  return ignored;
}

testing::AssertionResult linesEndIn(const std::string& text, std::string_view lineEnd) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return testing::AssertionFailure() << "the last line has no end";
    std::string_view line(text.data() + start, end + 1 - start);
    bool rightEnd = line.ends_with(lineEnd);
    // The right end is taken off before the search for CR: "a\r\n" passes for "\r\n", but for "\n"
    // it leaves "a\r" and fails. Empty text passes.
    line.remove_suffix(rightEnd ? lineEnd.size() : 1);
    if (!rightEnd || line.find('\r') != std::string_view::npos)
      return testing::AssertionFailure() << "line at offset " << start << " ends otherwise";
    start = end + 1;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult sameHostPath(const std::string& host, const std::filesystem::path& expected) {
  auto normal = [](std::string text) {
    for (char& c : text) {
      if (c == '\\') c = '/';
      if (fileNamesIgnoreCase() && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
  };
  if (normal(host) == normal(expected.string())) return testing::AssertionSuccess();
  return testing::AssertionFailure() << host << " is not " << expected.string();
}

bool otherUsersCanReach(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Starts at `path` itself and climbs to the root; one directory without search permission for
  // others, or one error, gives false.
  for (fs::path at = fs::absolute(path, error); !error; at = at.parent_path()) {
    fs::perms perms = fs::status(at, error).permissions();
    if (error || (perms & fs::perms::others_exec) == fs::perms::none) return false;
    if (at == at.root_path()) return true;
  }
  return false;
}

namespace {

// Where a test's directories go: see TempDir.
std::filesystem::path temporaryBase() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  if (!runsAsRoot() || otherUsersCanReach(base)) return base;
  for (const char* shared : {"/tmp", "/var/tmp"})
    if (otherUsersCanReach(shared)) return shared;
  // Used even though others cannot reach it, so a test that acts as another user still has to ask
  // otherUsersCanReach.
  return base;
}

}  // namespace

TempDir::TempDir() {
  // A name nobody else has: create_directory says whether this one made it.
  static std::mt19937_64 generator{std::random_device{}()};
  static const std::filesystem::path base = temporaryBase();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "hosttools-%012llx",
                  static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
    // False means the name was taken, and another is tried; other failures throw.
    if (std::filesystem::create_directory(base / name)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor; what is left stays.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Declare it after the TempDir it enters, so that it leaves the directory before that is removed.
ChangeDirectory::ChangeDirectory(const std::filesystem::path& to)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(to);
}

ChangeDirectory::~ChangeDirectory() { std::filesystem::current_path(previous_); }

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  hadValue_ = old != nullptr;
  // Copied before the variable is set, as that may invalidate the pointer from getenv. hadValue_
  // tells an empty value from none, which the destructor must unset.
  if (hadValue_) previous_ = old;
  setEnvironment(name_, value);
}

ScopedEnv::~ScopedEnv() {
  if (hadValue_)
    setEnvironment(name_, previous_);
  else
    unsetEnvironment(name_);
}

bool systemFileSystemMaps() {
  TempDir dir;
  writeFile(dir / "probe", Bytes(60, 0));
  support::FileSystem& files = support::systemFileSystem();
  support::FileSystem::Handle fd;
  // A probe file that cannot be opened counts as no mapping.
  if (files.openFile((dir / "probe").string(), support::OpenMode::readWrite, fd) != 0) return false;
  std::uint8_t* view = nullptr;
  bool maps = files.mapFile(fd, 60, view) == 0;
  if (maps) files.unmapFile(view, 60);
  files.closeFile(fd);
  return maps;
}

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename() != support::kHostLockName)
      names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted to compare.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
