/*
 * Converts between UTF-8 and code points, folds case, and rewrites strings so that equivalent
 * spellings become identical. decodeUtf8 validates while it widens, composeCanonical and
 * simpleCaseFold work on the code points, and appendUtf8 narrows them again one at a time. The
 * helpers split and join characters by binary search in tables, which must stay sorted by the
 * field searched on. No state is kept between calls.
 */
#include "text/unicode_text.h"

#include <algorithm>
#include <cstdint>

#include "text/unicode_tables.h"

namespace support {
namespace {

using namespace unicode_tables;

// Hangul syllables compose and decompose by arithmetic, not by table.
constexpr char32_t kHangulFirst = 0xAC00, kLeadFirst = 0x1100, kVowelFirst = 0x1161,
                   kTrailFirst = 0x11A7;
// 19 * 21 * 28 = 11172 syllables. The 28 trails include "no trail", so kTrailFirst lies one below
// the first real trailing consonant.
constexpr char32_t kLeads = 19, kVowels = 21, kTrails = 28, kSyllables = kLeads * kVowels * kTrails;

std::uint8_t combiningClass(char32_t c) {
  if (c < 0x300) return 0;
  const CombiningClassRun* end = kCombiningClasses + kCombiningClassesSize;
  // Finds the first run starting beyond `c`; the run before it is the only one that can hold `c`,
  // provided runs are sorted and don't overlap.
  const CombiningClassRun* run = std::upper_bound(
      kCombiningClasses, end, c, [](char32_t v, const CombiningClassRun& r) { return v < r.first; });
  if (run == kCombiningClasses) return 0;
  --run;
  return c <= run->last ? run->combiningClass : 0;
}

void appendDecomposed(std::u32string& out, char32_t c) {
  if (c < 0xC0) {
    out += c;
    return;
  }
  if (c >= kHangulFirst && c < kHangulFirst + kSyllables) {
    // U+D55C has index 10588: lead 10588 / 588 = 18 (U+1112), vowel 4 / 28 = 0 (U+1161), trail
    // 10588 % 28 = 4 (U+11AB).
    char32_t index = c - kHangulFirst;
    out += kLeadFirst + index / (kVowels * kTrails);
    out += kVowelFirst + index % (kVowels * kTrails) / kTrails;
    if (index % kTrails != 0) out += kTrailFirst + index % kTrails;
    return;
  }
  const Decomposition* end = kDecompositions + kDecompositionsSize;
  const Decomposition* d = std::lower_bound(
      kDecompositions, end, c, [](const Decomposition& e, char32_t v) { return e.composite < v; });
  if (d == end || d->composite != c) {
    out += c;
    return;
  }
  // Either part may itself be composite, hence the recursion; a `second` of 0 marks a mapping to a
  // single character.
  appendDecomposed(out, d->first);
  if (d->second != 0) appendDecomposed(out, d->second);
}

// The character `first` and `second` compose to, or 0.
char32_t composed(char32_t first, char32_t second) {
  if (first >= kLeadFirst && first < kLeadFirst + kLeads && second >= kVowelFirst &&
      second < kVowelFirst + kVowels)
    return kHangulFirst + ((first - kLeadFirst) * kVowels + (second - kVowelFirst)) * kTrails;
  // Only a syllable without a trail (remainder 0) can take one, and kTrailFirst itself is excluded
  // because it stands for none: U+D558 + U+11AB gives U+D55C.
  if (first >= kHangulFirst && first < kHangulFirst + kSyllables &&
      (first - kHangulFirst) % kTrails == 0 && second > kTrailFirst &&
      second < kTrailFirst + kTrails)
    return first + (second - kTrailFirst);
  const Composition* end = kCompositions + kCompositionsSize;
  const Composition* p = std::lower_bound(kCompositions, end, first,
                                          [](const Composition& e, char32_t v) { return e.first < v; });
  for (; p != end && p->first == first; ++p)
    if (p->second == second) return p->composite;
  return 0;
}

}  // namespace

bool decodeUtf8(std::string_view bytes, std::u32string& out) {
  out.clear();
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += b;
      ++i;
      continue;
    }
    std::size_t length;
    char32_t c, least;
    // C0 and C1 could only begin overlong forms, and bytes above F4 only values past U+10FFFF, so
    // both fall through to the failure below.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, c = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, c = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, c = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // The lead byte alone does not settle the range: E0 80 80 decodes to 0, below `least`, and F4
    // 90 80 80 to 0x110000.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out += c;
    i += length;
  }
  return true;
}

// Checks nothing: the caller must pass a code point up to U+10FFFF that is no surrogate.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void composeCanonical(std::u32string& text) {
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < kFirstNotQuickNfc; }))
    return;  // Latin letters, precomposed: the common case
  std::u32string decomposed;
  decomposed.reserve(text.size() + 4);
  for (char32_t c : text) appendDecomposed(decomposed, c);
  // Canonical order: each run of marks sorted by class, stably.
  for (std::size_t i = 0; i < decomposed.size();) {
    if (combiningClass(decomposed[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < decomposed.size() && combiningClass(decomposed[end]) != 0) ++end;
    // Must be stable: marks of equal class keep their order, since swapping them would change the
    // text's meaning.
    std::stable_sort(decomposed.begin() + static_cast<std::ptrdiff_t>(i),
                     decomposed.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
    i = end;
  }
  // Composition: each mark joins the last starter unless a mark of the same
  // or no class stands between them (blocked).
  text.clear();
  std::size_t starter = std::u32string::npos;
  int lastClass = -1;
  for (char32_t c : decomposed) {
    int cls = combiningClass(c);
    // After sorting, a smaller lastClass means nothing kept since the starter blocks this mark.
    // The second case lets a class 0 character join a starter directly before it, as a Hangul
    // vowel does its lead.
    if (starter != std::u32string::npos && (lastClass < cls || (lastClass == 0 && text.size() == starter + 1))) {
      if (char32_t joined = composed(text[starter], c)) {
        text[starter] = joined;
        // lastClass stays as it was, because an absorbed mark blocks nothing: a, U+0323, U+0302
        // becomes U+1EA1 and then U+1EAD.
        continue;
      }
    }
    if (cls == 0) starter = text.size();
    lastClass = cls;
    text += c;
  }
}

char32_t simpleCaseFold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  const CaseFold* end = kSimpleCaseFolding + kSimpleCaseFoldingSize;
  const CaseFold* f = std::lower_bound(kSimpleCaseFolding, end, c,
                                       [](const CaseFold& e, char32_t v) { return e.from < v; });
  // lower_bound may stop at a larger key, so the match is confirmed before `to` is used.
  return f != end && f->from == c ? f->to : c;
}

}  // namespace support
