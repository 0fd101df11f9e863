#include "text/folded_names.h"

#include "text/code_page_437.h"
#include "text/unicode_text.h"

namespace support {
namespace {

constexpr std::uint32_t kHashStart = 2166136261u;  // FNV-1a
constexpr std::uint32_t kHashFactor = 16777619u;

// The hash of the bytes with ASCII letters folded; `high` tells whether any
// byte is above ASCII.
std::uint32_t foldedHash(std::string_view name, bool& high) {
  std::uint32_t hash = kHashStart;
  unsigned char any = 0;
  for (char c : name) {
    any |= static_cast<unsigned char>(c);
    hash = (hash ^ static_cast<unsigned char>(asciiLower(c))) * kHashFactor;
  }
  high = (any & 0x80) != 0;
  return hash;
}

std::uint32_t textHash(const std::u32string& text) {
  std::uint32_t hash = kHashStart;
  for (char32_t c : text) hash = (hash ^ static_cast<std::uint32_t>(c)) * kHashFactor;
  return hash;
}

std::size_t tableSize(std::size_t count) {
  std::size_t size = 16;
  while (size < count * 2) size *= 2;
  return size;
}

template <typename Slots>
void insert(Slots& slots, std::uint32_t hash, std::size_t index) {
  const std::size_t mask = slots.size() - 1;
  std::size_t at = hash & mask;
  while (slots[at].indexPlusOne != 0) at = (at + 1) & mask;
  slots[at] = {hash, static_cast<std::uint32_t>(index + 1)};
}

// Keeps the byte-wise smallest of the candidates at one step.
void keepSmallest(const std::vector<std::string>& names, std::size_t index, std::size_t& best) {
  if (best == FoldedNameIndex::kNone || names[index] < names[best]) best = index;
}

}  // namespace

bool equalsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

std::u32string storedNameText(std::string_view stored) {
  std::u32string text;
  text.reserve(stored.size());
  for (char c : stored) text += codePage437ToUnicode(static_cast<unsigned char>(c));
  return text;
}

std::u32string diskNameText(std::string_view name) {
  std::u32string text;
  if (decodeUtf8(name, text)) {
    composeCanonical(text);
    return text;
  }
  return storedNameText(name);
}

void foldCase(std::u32string& text) {
  for (char32_t& c : text) c = simpleCaseFold(c);
}

FoldedNameIndex::FoldedNameIndex(const std::vector<std::string>& names) : names_(&names) {
  slots_.resize(tableSize(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool high;
    insert(slots_, foldedHash(names[i], high), i);
    if (high) textNames_.push_back({i, diskNameText(names[i]), {}});
  }
  if (textNames_.empty()) return;
  textSlots_.resize(tableSize(textNames_.size()));
  for (std::size_t t = 0; t < textNames_.size(); ++t) {
    TextName& name = textNames_[t];
    name.folded = name.text;
    foldCase(name.folded);
    insert(textSlots_, textHash(name.folded), t);
  }
}

std::size_t FoldedNameIndex::find(std::string_view stored, std::string_view spelt) const {
  if (names_ == nullptr || slots_.empty()) return kNone;
  bool high;
  std::uint32_t hash = foldedHash(stored, high);
  if (!high) return findInRun(stored, hash, stored);
  // Spelt otherwise than stored (names that are text), the spelling is
  // looked for on its own, and the stored bytes matter only in the last step.
  if (spelt != stored) {
    std::size_t exact = findInRun(spelt, foldedHash(spelt, high), spelt);
    if (exact != kNone && (*names_)[exact] == spelt) return exact;
    spelt = {};
  }
  std::size_t folded = findInRun(stored, hash, spelt);
  if (folded != kNone && (*names_)[folded] == spelt) return folded;
  std::size_t asText = findAsText(stored);
  return asText != kNone ? asText : folded;
}

// In the run of slots of `hash`: the name equal to `exact`, else the smallest
// equal to `bytes` with ASCII letters folded.
std::size_t FoldedNameIndex::findInRun(std::string_view bytes, std::uint32_t hash,
                                       std::string_view exact) const {
  const std::vector<std::string>& names = *names_;
  const std::size_t mask = slots_.size() - 1;
  std::size_t folded = kNone;
  // Every name that folds alike sits in this one run of slots.
  for (std::size_t at = hash & mask; slots_[at].indexPlusOne != 0; at = (at + 1) & mask) {
    if (slots_[at].hash != hash) continue;
    std::size_t index = slots_[at].indexPlusOne - 1;
    const std::string& name = names[index];
    if (!equalsFolded(name, bytes)) continue;
    if (name == exact) return index;  // the exact name wins
    keepSmallest(names, index, folded);
  }
  return folded;
}

std::size_t FoldedNameIndex::findAsText(std::string_view stored) const {
  if (textSlots_.empty()) return kNone;
  const std::vector<std::string>& names = *names_;
  std::u32string text = storedNameText(stored);
  std::u32string folded = text;
  foldCase(folded);
  const std::uint32_t hash = textHash(folded);
  const std::size_t mask = textSlots_.size() - 1;
  std::size_t same = kNone, alike = kNone;
  for (std::size_t at = hash & mask; textSlots_[at].indexPlusOne != 0; at = (at + 1) & mask) {
    if (textSlots_[at].hash != hash) continue;
    const TextName& name = textNames_[textSlots_[at].indexPlusOne - 1];
    if (name.folded != folded) continue;
    keepSmallest(names, name.index, name.text == text ? same : alike);
  }
  return same != kNone ? same : alike;
}

}  // namespace support
