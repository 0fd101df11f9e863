// Which name of a directory a stored name stands for: the name exactly as
// stored when the directory has it, otherwise the byte-wise smallest of the
// names that equal it with ASCII letters folded. Both tools follow this one
// rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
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
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename Value>
  using Index = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

  // The names that fold alike: the byte-wise smallest, and whether there are others.
  struct Group {
    std::size_t smallest;
    bool variants;
  };

  const std::vector<std::string>* names_ = nullptr;
  Index<Group> byFoldedName_;
  Index<std::size_t> exactVariants_;  // only names whose group has variants
};

}  // namespace support
