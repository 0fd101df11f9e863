#include "listing_names.h"

#include <algorithm>
#include <numeric>

#include "file_base_records.h"
#include "file_lookup.h"
#include "files/dos_path.h"
#include "text/code_page_437.h"
#include "text/folded_names.h"

namespace stampwel {
namespace {

constexpr std::uint64_t kHashStart = 14695981039346656037ULL;
constexpr std::uint64_t kHashFactor = 1099511628211ULL;

std::string asciiFolded(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = support::asciiLower(c);
  return key;
}

std::u32string textFolded(std::u32string text) {
  support::foldCase(text);
  return text;
}

// The name an entry holds as a field of it: its length byte, then as much
// of the rest of the entry.
std::string_view nameIn(const std::uint8_t* entry) {
  return {reinterpret_cast<const char*>(entry + 1),
          std::min<std::size_t>(entry[0], ListingEntry::kSize - 1)};
}

// Whether a name is plain ASCII, with no wildcard or directory; its hash then.
bool plainHash(std::string_view name, std::uint64_t& hash) {
  hash = kHashStart;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || c == '*' || c == '?' || c == ':' || support::isDosSeparator(c))
      return false;
    hash = (hash ^ static_cast<unsigned char>(support::asciiLower(c))) * kHashFactor;
  }
  return true;
}

constexpr std::uint32_t kBlock = 1024;

}  // namespace

std::uint64_t foldedHash(std::string_view name) {
  std::uint64_t hash = kHashStart;
  for (char c : name)
    hash = (hash ^ static_cast<unsigned char>(support::asciiLower(c))) * kHashFactor;
  return hash;
}

bool couldName(std::string_view storedName, const std::vector<ChangedName>& names) {
  return ChangedNameIndex(names).couldName(storedName);
}

// matchesPattern of a name without wildcards holds when the bytes agree with
// ASCII letters folded, or the texts agree folded (the stored one read as
// stored, the disk's as the disk spells it): the two keys.
// A few names are matched one by one: cheaper than an entry's two keys.
ChangedNameIndex::ChangedNameIndex(const std::vector<ChangedName>& names)
    : names_(names), indexed_(names.size() > kMatchedOneByOne) {
  for (const ChangedName& changed : names) {
    asciiNames_.push_back(support::isAscii(changed.name));
    allAscii_ = allAscii_ && asciiNames_.back();
    if (asciiNames_.back()) asciiHashes_.push_back(foldedHash(changed.name));
  }
  std::sort(asciiHashes_.begin(), asciiHashes_.end());
  if (!indexed_) return;
  for (const ChangedName& changed : names) {
    asciiFolded_.insert(asciiFolded(changed.name));
    folded_.insert(textFolded(support::diskNameText(changed.name)));
  }
}

// A plain ASCII name matches a changed name of ASCII letters only where
// the two agree folded, and so hash alike; any other name, or with any
// changed name of other letters, goes on to couldName.
bool ChangedNameIndex::mayName(std::string_view storedName) const {
  if (!allAscii_) return true;
  std::uint64_t hash;
  if (!plainHash(storedName, hash)) return true;
  return std::binary_search(asciiHashes_.begin(), asciiHashes_.end(), hash);
}

// A stored name of ASCII letters without wildcards matches an ASCII disk
// name exactly when the two agree with letters folded (matchesPattern's
// first way); only a disk name of other letters can match it otherwise.
bool ChangedNameIndex::couldName(std::string_view storedName) const {
  bool wildcard = false, ascii = true;
  for (char c : storedName) {
    if (support::isDosSeparator(c) || c == ':') return true;
    wildcard = wildcard || c == '*' || c == '?';
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii && !wildcard) {
    if (!indexed_) {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::string& name = names_[i].name;
        bool same = asciiNames_[i]
                        ? std::equal(storedName.begin(), storedName.end(), name.begin(), name.end(),
                                     [](char a, char b) {
                                       return support::asciiLower(a) == support::asciiLower(b);
                                     })
                        : matchesPattern(storedName, name);
        if (same) return true;
      }
      return false;
    }
    if (asciiFolded_.contains(asciiFolded(storedName))) return true;
    return !allAscii_ && folded_.contains(textFolded(support::storedNameText(storedName)));
  }
  if (wildcard || !indexed_) {
    for (const ChangedName& changed : names_)
      if (matchesPattern(storedName, changed.name)) return true;
    return false;
  }
  return asciiFolded_.contains(asciiFolded(storedName)) ||
         folded_.contains(textFolded(support::storedNameText(storedName)));
}

std::vector<std::uint32_t> entriesNaming(const support::RecordFile& listing, std::uint32_t count,
                                         const ChangedNameIndex& changed) {
  std::vector<std::uint32_t> found;
  std::vector<std::uint8_t> block(std::size_t{kBlock} * ListingEntry::kSize);
  for (std::uint32_t first = 0; first < count; first += kBlock) {
    std::uint32_t got = listing.loadRecords(first, block);
    // Not read: looked at one by one, as a pass over every entry would.
    if (got == 0) {
      for (std::uint32_t index = first; index < std::min(count, first + kBlock); ++index)
        found.push_back(index);
      continue;
    }
    for (std::uint32_t i = 0; i < got; ++i) {
      std::string_view name = nameIn(block.data() + std::size_t{i} * ListingEntry::kSize);
      if (changed.mayName(name) && changed.couldName(name)) found.push_back(first + i);
    }
  }
  return found;
}


bool ListingNames::read(const support::RecordFile& listing, std::uint32_t count) {
  count_ = count;
  hashes_.clear();
  plain_.clear();
  others_.clear();
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint32_t> plain;
  std::vector<std::uint8_t> block(std::size_t{kBlock} * ListingEntry::kSize);
  for (std::uint32_t first = 0; first < count; first += kBlock) {
    std::uint32_t got = listing.loadRecords(first, block);
    if (got < std::min(kBlock, count - first)) return false;
    for (std::uint32_t i = 0; i < got; ++i) {
      std::uint64_t hash;
      if (plainHash(nameIn(block.data() + std::size_t{i} * ListingEntry::kSize), hash)) {
        hashes.push_back(hash);
        plain.push_back(first + i);
      } else {
        others_.push_back(first + i);
      }
    }
  }
  std::vector<std::uint32_t> order(hashes.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return hashes[a] < hashes[b];
  });
  for (std::uint32_t at : order) {
    hashes_.push_back(hashes[at]);
    plain_.push_back(plain[at]);
  }
  return true;
}

std::vector<std::uint32_t> ListingNames::entriesNaming(const support::RecordFile& listing,
                                                       const ChangedNameIndex& changed) const {
  // A changed name of other letters may fold to a plain name's: every entry is asked.
  if (!changed.allAscii()) return stampwel::entriesNaming(listing, count_, changed);
  std::vector<std::uint32_t> found;
  for (std::uint64_t hash : changed.asciiHashes()) {
    auto [from, to] = std::equal_range(hashes_.begin(), hashes_.end(), hash);
    for (auto at = from; at != to; ++at)
      found.push_back(plain_[static_cast<std::size_t>(at - hashes_.begin())]);
  }
  std::uint8_t entry[ListingEntry::kSize];
  for (std::uint32_t index : others_)
    if (listing.loadRecords(index, entry) != 1 || changed.couldName(nameIn(entry)))
      found.push_back(index);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace stampwel
