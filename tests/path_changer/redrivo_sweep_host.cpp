/*
 * Lays out a host directory for a fault sweep and judges what a run made of it. The constructor
 * writes the files, works out the whole bytes each should hold before and after a complete run,
 * and last takes the attributes and inode as a baseline. After the run, records() holds the file
 * contents against those two images, while metadataProblems() holds the rest against the baseline.
 */
#include "redrivo_sweep_host.h"

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kMode = 0640;
// Not the test's own, so a rewrite that forgets to carry them over shows
// (only root can give a file away; others keep their own).
constexpr uid_t kOwner = 4321;
constexpr gid_t kGroup = 4322;

#if defined(__linux__)
// A default access list giving user 65534 read and write, in the form the
// kernel keeps it: a version, then (tag, permissions, id) entries by tag.
std::string defaultAccessList() {
  std::string bytes;
  // Appends the low byte first, so put(2, 4) gives 02 00 00 00. The whole list comes to 4 + 5 * 8
  // = 44 bytes.
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  constexpr std::uint32_t kNoId = 0xffffffff;
  struct Entry {
    std::uint16_t tag, permissions;
    std::uint32_t id;
  };
  for (Entry e : {Entry{0x01, 6, kNoId}, Entry{0x02, 6, 65534}, Entry{0x04, 4, kNoId},
                  Entry{0x10, 6, kNoId}, Entry{0x20, 0, kNoId}}) {
    put(e.tag, 2);
    put(e.permissions, 2);
    put(e.id, 4);
  }
  return bytes;
}
#endif

}  // namespace

std::map<std::string, std::string> extendedAttributesOf(const fs::path& file) {
  std::map<std::string, std::string> attributes;
#if defined(__linux__)
  // listxattr returns the names back to back, each ended by a zero byte, so the loop steps by
  // length + 1: "user.a" and "user.b" start at 0 and 7 and end the walk at 14.
  std::string names(65536, '\0');
  ssize_t length = ::listxattr(file.c_str(), names.data(), names.size());
  if (length < 0) throw std::runtime_error("listxattr failed on " + file.string());
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    std::string name(names.data() + at);
    at += name.size() + 1;
    std::string value(65536, '\0');
    ssize_t size = ::getxattr(file.c_str(), name.c_str(), value.data(), value.size());
    // A value that cannot be read is kept as empty; its name still enters the map, so an attribute
    // that comes or goes still shows.
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    attributes[name] = value;
  }
#else
  (void)file;
#endif
  return attributes;
}

RedrivoSweepHost::RedrivoSweepHost(bool hardLinked, char languageDrive) : hardLinked_(hardLinked) {
  host_.write(kLanguageRecords);
  Bytes tail = randomBytes(37, 5);
  // The tail lies beyond the configuration record, so a rewrite that drops or alters it matches
  // neither image.
  mysticBefore_ = concat({host_.config, tail});
  writeFile(host_.mysticPath(), mysticBefore_);
  mysticAfter_ = mysticBefore_;
  for (std::size_t i = 0; i < 9; ++i) mysticAfter_[configDriveOffset(i)] = 'D';
  languageAfter_ = host_.language;
  // Three records with two paths each: six letters, one for each E in keys().
  for (std::size_t r = 0; r < kLanguageRecords; ++r)
    for (std::size_t p = 0; p < 2; ++p) languageAfter_[r * kLanguageSize + languageDriveOffset(p)] =
        static_cast<std::uint8_t>(languageDrive);

  ::chmod(host_.mysticPath().c_str(), kMode);
  if (::geteuid() == 0 && ::chown(host_.mysticPath().c_str(), kOwner, kGroup) != 0)
    throw std::runtime_error("chown failed");
  // Where the file system keeps neither, the sweep still checks that none appears.
#if defined(__linux__)
  std::string acl = defaultAccessList();
  ::setxattr(dir().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0);
  ::setxattr(host_.mysticPath().c_str(), "user.origin", "host", 4, 0);
#endif
  // Read back rather than assumed, so a file system that refused the calls above gives a baseline
  // without them. MYSTIC.DAT existed before the directory got its default list; a copy made during
  // the run takes that list and must shed it.
  attributes_ = extendedAttributesOf(host_.mysticPath());
  if (hardLinked_) fs::create_hard_link(host_.mysticPath(), dir() / kLinkName);
  struct stat st {};
  ::stat(host_.mysticPath().c_str(), &st);
  inode_ = st.st_ino;
}

std::string RedrivoSweepHost::keys() {
  // Nine D, then 2 * 3 E: 15 keys.
  return std::string(9, 'D') + std::string(2 * kLanguageRecords, 'E');
}

std::vector<RecordState> RedrivoSweepHost::records() const {
  std::vector<RecordState> records;
  addRecords(records, "MYSTIC.DAT", mysticBefore_, mysticAfter_, readFile(host_.mysticPath()));
  if (hardLinked_)  // the other name must show the same file
    addRecords(records, kLinkName, mysticBefore_, mysticAfter_, readFile(dir() / kLinkName));
  addRecords(records, "LANGUAGE.DAT", host_.language, languageAfter_, readFile(host_.languagePath()),
             kLanguageSize);
  return records;
}

std::string RedrivoSweepHost::metadataProblems() const {
  std::string problems;
  // namesIn sorts, so the expected names must stay in sorted order too.
  std::vector<std::string> names = namesIn(dir());
  std::vector<std::string> expected = {"HOST", "MYSTIC.DAT"};
  if (hardLinked_) expected.push_back(kLinkName);
  if (names != expected) {
    problems += "the host directory holds";
    for (const auto& name : names) problems += " " + name;
    problems += "; ";
  }
  struct stat st {};
  // Without a file, st holds nothing to compare, so the remaining checks are skipped.
  if (::stat(host_.mysticPath().c_str(), &st) != 0) return problems + "MYSTIC.DAT is gone; ";
  if ((st.st_mode & 07777) != kMode) problems += "MYSTIC.DAT's mode changed; ";
  if (::geteuid() == 0 && (st.st_uid != kOwner || st.st_gid != kGroup))
    problems += "MYSTIC.DAT's owner or group changed; ";
  if (st.st_nlink != (hardLinked_ ? 2u : 1u)) problems += "MYSTIC.DAT's link count changed; ";
  if (extendedAttributesOf(host_.mysticPath()) != attributes_)
    problems += "MYSTIC.DAT's extended attributes or access list changed; ";
  // Only a linked file must keep its inode; a single one may rightly be replaced by a new file.
  if (hardLinked_ && st.st_ino != inode_) problems += "MYSTIC.DAT is another file now; ";
  return problems;
}

}  // namespace testing_support
