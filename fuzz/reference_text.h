// The fuzz targets' own readings of names as text, built from the Unicode
// primitives, for their reference matchers to compare the library with.
#pragma once

#include <string>
#include <string_view>

#include "text/code_page_437.h"
#include "text/unicode_text.h"

namespace fuzz {

// A stored name's text: each byte a code page 437 character.
inline std::u32string storedText(std::string_view bytes) {
  std::u32string text;
  for (char c : bytes) text += support::codePage437ToUnicode(static_cast<unsigned char>(c));
  return text;
}

// A disk name's text: UTF-8, composed, when valid; else code page 437.
inline std::u32string diskText(std::string_view bytes) {
  std::u32string text;
  if (!support::decodeUtf8(bytes, text)) return storedText(bytes);
  support::composeCanonical(text);
  return text;
}

}  // namespace fuzz
