// Which name of a directory a stored name stands for. A stored name is code
// page 437 text; a name on disk reads as UTF-8 text when it is valid UTF-8
// (composed, so NFC and NFD spellings are one name) and as code page 437
// otherwise. In order, the first step that finds a name wins:
//   1. the name exactly as stored, as the file system spells a stored name
//      (the same bytes where names are bytes, the UTF-8 of its text where
//      they are text);
//   2. a name whose text is the stored text;
//   3. a name whose text folds alike (simple Unicode case folding);
//   4. a name equal to the stored bytes with ASCII letters folded.
// Of several names at one step, the byte-wise smallest. A pure-ASCII stored
// name takes steps 1 and 4 alone. Both tools follow this one rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// Whether the two are equal bytes once ASCII letters are folded.
bool equalsFolded(std::string_view a, std::string_view b);

// A stored name's text, and a disk name's as described above.
std::u32string storedNameText(std::string_view stored);
std::u32string diskNameText(std::string_view name);
// Simple case folding, character by character.
void foldCase(std::u32string& text);

class FoldedNameIndex {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  FoldedNameIndex() = default;
  // `names` must outlive the index and stay unchanged.
  explicit FoldedNameIndex(const std::vector<std::string>& names);

  // The index in `names` of the name `stored` stands for, or kNone;
  // `spelt` is the stored name as the file system spells it (step 1).
  std::size_t find(std::string_view stored, std::string_view spelt) const;

 private:
  // Open-addressed tables of hashes: built in one pass, and a lookup touches
  // a slot or two, then compares names.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t indexPlusOne = 0;  // 0: empty
  };
  // What steps 2 and 3 compare of a name that is not pure ASCII (no other
  // can match a stored name that is not).
  struct TextName {
    std::size_t index;
    std::u32string text, folded;
  };

  std::size_t findInRun(std::string_view bytes, std::uint32_t hash, std::string_view exact) const;
  std::size_t findAsText(std::string_view stored) const;

  const std::vector<std::string>* names_ = nullptr;
  std::vector<Slot> slots_;  // by ASCII-folded bytes; a power of two, at most half full
  std::vector<TextName> textNames_;
  std::vector<Slot> textSlots_;  // by folded text, indexing textNames_
};

}  // namespace support
