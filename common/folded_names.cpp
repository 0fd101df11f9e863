/*
 * Finds the directory name a stored name stands for through a hash table built once from the list.
 * The hash ignores ASCII case, so names differing only in case share a starting slot, and find
 * compares the real names to choose among them.
 */
#include "folded_names.h"

#include "dos_path.h"

namespace support {
namespace {

std::uint32_t foldedHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(asciiLower(c))) * 16777619u;
  return hash;
}

}  // namespace

FoldedNameIndex::FoldedNameIndex(const std::vector<std::string>& names) : names_(&names) {
  // At least twice as many slots as names (9 names give 32) leaves empty slots, which is what ends
  // every probe. A power of two lets the mask replace a division.
  std::size_t size = 16;
  while (size < names.size() * 2) size *= 2;
  slots_.resize(size);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::uint32_t hash = foldedHash(names[i]);
    std::size_t at = hash & mask;
    while (slots_[at].indexPlusOne != 0) at = (at + 1) & mask;
    slots_[at] = {hash, static_cast<std::uint32_t>(i + 1)};
  }
}

std::size_t FoldedNameIndex::find(std::string_view stored) const {
  if (names_ == nullptr || slots_.empty()) return kNone;
  const std::vector<std::string>& names = *names_;
  const std::size_t mask = slots_.size() - 1;
  std::uint32_t hash = foldedHash(stored);
  std::size_t best = kNone;
  // Every name that folds alike sits in this one run of slots.
  for (std::size_t at = hash & mask; slots_[at].indexPlusOne != 0; at = (at + 1) & mask) {
    if (slots_[at].hash != hash) continue;
    std::size_t index = slots_[at].indexPlusOne - 1;
    const std::string& name = names[index];
    if (!equalsFolded(name, stored)) continue;
    if (name == stored) return index;  // the exact name wins
    // The search goes on after a match, since an exact name may follow. With "ReadMe" and "README"
    // listed, "readme" gives "README", as 'E' sorts before 'e'.
    if (best == kNone || name < names[best]) best = index;
  }
  return best;
}

}  // namespace support
