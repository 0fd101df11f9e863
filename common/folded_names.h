// Which name of a directory a stored name stands for: the name exactly as
// stored when the directory has it, otherwise the byte-wise smallest of the
// names that equal it with ASCII letters folded. Both tools follow this one
// rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

class FoldedNameIndex {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  FoldedNameIndex() = default;
  // `names` must outlive the index and stay unchanged.
  explicit FoldedNameIndex(const std::vector<std::string>& names);

  // The index in `names` of the name `stored` stands for, or kNone.
  std::size_t find(std::string_view stored) const;

 private:
  // An open-addressed table of the names' folded hashes: built in one pass,
  // and a lookup touches a slot or two, then compares names.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t indexPlusOne = 0;  // 0: empty
  };

  const std::vector<std::string>* names_ = nullptr;
  std::vector<Slot> slots_;  // a power of two, at most half full
};

}  // namespace support
