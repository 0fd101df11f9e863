// Which entries of a listing could name some changed names (by their exact
// name, by folding, by national letters or as a wildcard): asked of every
// entry, or of an index of the listing's names kept for a program that asks
// again and again (the watch).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "files/record_file.h"
#include "watch_actions.h"

namespace stampwel {

// Whether an entry's stored name could name one of `names`, changed in
// its directory: by its exact name, by folding, by national letters or as
// a wildcard. A name with a directory of its own in it always could.
bool couldName(std::string_view storedName, const std::vector<ChangedName>& names);

// The same question for many entries against one set of changed names: a
// plain stored name is looked up by its two folded forms (ASCII letters,
// and the whole text), so a large listing is gone over once however many
// names changed; only wildcards are matched against each name.
class ChangedNameIndex {
 public:
  explicit ChangedNameIndex(const std::vector<ChangedName>& names);
  bool couldName(std::string_view storedName) const;
  // False only where the stored name cannot name any of the names (a quick
  // look that passes most of a listing by); true: ask couldName.
  bool mayName(std::string_view storedName) const;
  // Whether every name is of ASCII letters, and their folded hashes.
  bool allAscii() const { return allAscii_; }
  const std::vector<std::uint64_t>& asciiHashes() const { return asciiHashes_; }

 private:
  static constexpr std::size_t kMatchedOneByOne = 8;
  const std::vector<ChangedName>& names_;
  bool indexed_;
  std::vector<bool> asciiNames_;  // of names_, one by one
  bool allAscii_ = true;
  std::vector<std::uint64_t> asciiHashes_;  // of the ASCII names, folded, sorted
  std::unordered_set<std::string> asciiFolded_;
  std::unordered_set<std::u32string> folded_;
};

// FNV-1a of a name with ASCII letters folded.
std::uint64_t foldedHash(std::string_view name);

// A listing's entries by name: plain ASCII names by their folded hash, the
// others (wildcards, other letters, a directory of their own) to be asked
// one by one. Good for as long as no one else writes the listing: the
// watch's own stores change dates, never names. 12 bytes an entry.
class ListingNames {
 public:
  // Reads the names of the listing's `count` entries; false when it could
  // not read them all.
  bool read(const support::RecordFile& listing, std::uint32_t count);
  std::uint32_t count() const { return count_; }
  // The entries that could name one of `changed`, in order.
  std::vector<std::uint32_t> entriesNaming(const support::RecordFile& listing,
                                           const ChangedNameIndex& changed) const;

 private:
  std::uint32_t count_ = 0;
  std::vector<std::uint64_t> hashes_;  // sorted
  std::vector<std::uint32_t> plain_;   // the entry of each hash
  std::vector<std::uint32_t> others_;
};

// The entries of a listing that could name one of the changed names, each
// asked, read in blocks (through the listing's view, where it has one,
// without a call).
std::vector<std::uint32_t> entriesNaming(const support::RecordFile& listing, std::uint32_t count,
                                         const ChangedNameIndex& changed);

}  // namespace stampwel
