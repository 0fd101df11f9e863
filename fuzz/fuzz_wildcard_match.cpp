// stampwel::matchesPattern agrees with a plain recursive matcher: '*' any run
// of characters, '?' exactly one, other bytes equal with ASCII case folded.
// The input is the pattern, a zero byte, then the name.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.h"
#include "file_lookup.h"

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether pattern[p..] matches name[n..]; memo keeps many stars polynomial.
class Reference {
 public:
  Reference(std::string_view pattern, std::string_view name)
      : pattern_(pattern), name_(name), memo_((pattern.size() + 1) * (name.size() + 1), -1) {}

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
    if (pattern_[p] != '?' && lowerAscii(pattern_[p]) != lowerAscii(name_[n])) return false;
    return matches(p + 1, n + 1);
  }

  std::string_view pattern_, name_;
  std::vector<signed char> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  std::string_view pattern = input.substr(0, cut), name = input.substr(cut + 1);
  fuzz::check(stampwel::matchesPattern(pattern, name) == Reference(pattern, name).matches(),
              "the match agrees with the reference matcher");
  return 0;
}
