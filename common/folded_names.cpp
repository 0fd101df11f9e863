#include "folded_names.h"

#include "dos_path.h"

namespace support {
namespace {

constexpr std::size_t kLongestFoldedOnStack = 256;

std::string foldedCopy(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = asciiLower(c);
  return folded;
}

}  // namespace

FoldedNameIndex::FoldedNameIndex(const std::vector<std::string>& names) : names_(&names) {
  byFoldedName_.reserve(names.size());
  bool anyVariants = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto [group, added] = byFoldedName_.try_emplace(foldedCopy(names[i]), Group{i, false});
    if (added) continue;
    anyVariants = group->second.variants = true;
    if (names[i] < names[group->second.smallest]) group->second.smallest = i;
  }
  // Where names differ only in case, an exact match must win.
  if (anyVariants)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (byFoldedName_.find(foldedCopy(names[i]))->second.variants)
        exactVariants_.emplace(names[i], i);
}

std::size_t FoldedNameIndex::find(std::string_view stored) const {
  if (names_ == nullptr) return kNone;
  // Folded on the stack: this runs once per entry.
  char buffer[kLongestFoldedOnStack];
  std::string heap;
  std::string_view folded;
  if (stored.size() <= sizeof buffer) {
    for (std::size_t i = 0; i < stored.size(); ++i) buffer[i] = asciiLower(stored[i]);
    folded = {buffer, stored.size()};
  } else {
    heap = foldedCopy(stored);
    folded = heap;
  }
  auto group = byFoldedName_.find(folded);
  if (group == byFoldedName_.end()) return kNone;
  if (group->second.variants)
    if (auto exact = exactVariants_.find(stored); exact != exactVariants_.end()) return exact->second;
  return group->second.smallest;
}

}  // namespace support
