// Finds the file an entry names and gives its last-write time, packed.
//
// The directories a base's entries live in are resolved once and kept open
// until the next base; a directory whose names differ in case from the
// listing is read once and then answers from memory, so each entry costs one
// metadata call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file_system.h"
#include "packed_date_time.h"

namespace stampwel {

class FileLookup {
 public:
  explicit FileLookup(support::FileSystem& fs);
  ~FileLookup();
  FileLookup(const FileLookup&) = delete;
  FileLookup& operator=(const FileLookup&) = delete;

  // Forgets the directories of the base before.
  void startBase();

  // The packed last-write time of the file `path` names: its first 79
  // characters, '*' and '?' honoured in the last segment, only regular files,
  // never one whose name starts with '.'. False when nothing matches; a
  // failure of any kind counts as nothing found.
  bool lookupFileTime(std::string_view path, PackedDateTime& packed);

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using NameIndex = std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>;

  // The names that fold alike: the byte-wise smallest, and whether there are others.
  struct NameGroup {
    std::size_t smallest;
    bool variants;
  };
  using GroupIndex = std::unordered_map<std::string, NameGroup, StringHash, std::equal_to<>>;

  struct Directory {
    std::string dosPath;  // as stored: what later entries are compared with
    support::FileSystem::Handle fd = -1;
    bool listed = false;
    std::vector<std::string> names;     // in directory order
    GroupIndex byFoldedName;            // folded name -> its group
    NameIndex exactVariants;            // name -> index, only for groups with variants
    std::vector<std::size_t> byteOrder; // indices into names, sorted; made for wildcards
  };

  Directory* directoryFor(std::string_view dosPath);
  bool list(Directory& directory);
  bool regularFileTime(const Directory& directory, const char* name, PackedDateTime& packed);
  bool findByPattern(Directory& directory, std::string_view pattern, PackedDateTime& packed);

  static constexpr std::size_t kDirectoriesKept = 8;

  support::FileSystem& fs_;
  std::vector<std::unique_ptr<Directory>> directories_;  // the newest last
};

// DOS wildcard match without regard to ASCII case: '*' any run, '?' one character.
bool matchesPattern(std::string_view pattern, std::string_view name);

}  // namespace stampwel
