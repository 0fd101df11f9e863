// The Unicode data name matching needs, generated into unicode_tables.cpp by
// tools/generate_unicode_tables.py. Every table is sorted by its first field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace support::unicode_tables {

struct CombiningClassRun {
  std::uint32_t first, last;
  std::uint8_t combiningClass;
};
struct Decomposition {  // canonical, one level; second is 0 for a single code point
  std::uint32_t composite, first, second;
};
struct Composition {  // the pairs canonical composition joins, sorted by (first, second)
  std::uint32_t first, second, composite;
};
struct CaseFold {  // simple case folding
  std::uint32_t from, to;
};

// Text of code points below this one alone is in NFC already.
extern const char32_t kFirstNotQuickNfc;
extern const CombiningClassRun kCombiningClasses[];
extern const std::size_t kCombiningClassesSize;
extern const Decomposition kDecompositions[];
extern const std::size_t kDecompositionsSize;
extern const Composition kCompositions[];
extern const std::size_t kCompositionsSize;
extern const CaseFold kSimpleCaseFolding[];
extern const std::size_t kSimpleCaseFoldingSize;

}  // namespace support::unicode_tables
