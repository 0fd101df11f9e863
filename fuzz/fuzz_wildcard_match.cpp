// stampwel::matchesPattern agrees with a plain recursive matcher: '*' any run
// of characters, '?' exactly one, the others equal after folding. A name
// matches byte by byte with ASCII case folded, or character by character:
// the pattern as code page 437, the name as UTF-8 (composed) when it is
// valid, else as code page 437, both with simple case folding (taken from
// the library, which the unit tests check against the Unicode data).
// The input is the pattern, a zero byte, then the name.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.h"
#include "file_lookup.h"
#include "reference_text.h"
#include "text/unicode_text.h"

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether pattern[p..] matches name[n..]; memo keeps many stars polynomial.
// Text is bytes or code points; `fold` folds one of them.
template <typename Text, typename Fold>
class Reference {
 public:
  Reference(const Text& pattern, const Text& name, Fold fold)
      : pattern_(pattern), name_(name), fold_(fold),
        memo_((pattern.size() + 1) * (name.size() + 1), -1) {}

  bool matches(std::size_t p = 0, std::size_t n = 0) {
    signed char& known = memo_[p * (name_.size() + 1) + n];
    if (known < 0) known = compute(p, n) ? 1 : 0;
    return known == 1;
  }

 private:
  bool compute(std::size_t p, std::size_t n) {
    if (p == pattern_.size()) return n == name_.size();
    if (pattern_[p] == '*') return matches(p + 1, n) || (n < name_.size() && matches(p, n + 1));
    if (n == name_.size()) return false;
    if (pattern_[p] != '?' && fold_(pattern_[p]) != fold_(name_[n])) return false;
    return matches(p + 1, n + 1);
  }

  Text pattern_, name_;
  Fold fold_;
  std::vector<signed char> memo_;
};


bool referenceMatches(std::string_view pattern, std::string_view name) {
  if (Reference(pattern, name, lowerAscii).matches()) return true;
  return Reference(fuzz::storedText(pattern), fuzz::diskText(name), support::simpleCaseFold).matches();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  std::string_view pattern = input.substr(0, cut), name = input.substr(cut + 1);
  fuzz::check(stampwel::matchesPattern(pattern, name) == referenceMatches(pattern, name),
              "the match agrees with the reference matcher");
  return 0;
}
