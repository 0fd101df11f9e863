// support::appendForDisplay on any text, or with bit 2 of the first input
// byte support::appendHostPathForDisplay. The first byte picks the mode (bit
// 0: UTF-8, bit 1: line controls, for host text only); the rest is the text.
// - No control byte comes out (C0 and DEL; in UTF-8 also no C1 character),
//   except BEL, BS, LF and CR when line controls are asked for.
// - No character that reorders, joins or breaks a line comes out of a host
//   path: the bidirectional controls, the zero-width characters and the
//   line and paragraph separators.
// - ASCII mode gives one printable ASCII byte (or one of those four) per byte.
// - UTF-8 mode gives valid UTF-8.
// - What was in the output before is kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "text/display.h"

namespace {

bool isLineControl(std::uint32_t c) { return c == 7 || c == 8 || c == 10 || c == 13; }
bool isControl(std::uint32_t c) { return c < 32 || (c >= 127 && c < 160); }
bool actsOnTheLine(std::uint32_t c) {
  return c == 0x61C || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Decodes one UTF-8 character at `at`; false for anything that is not valid
// UTF-8 (a stray or missing continuation, an overlong form, a surrogate, past
// U+10FFFF).
bool decodeUtf8(std::string_view s, std::size_t& at, std::uint32_t& c) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(at);
  std::size_t extra;
  std::uint32_t least;
  if (b < 0x80) { c = b; extra = 0; least = 0; }
  else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; least = 0x80; }
  else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; least = 0x800; }
  else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; least = 0x10000; }
  else return false;
  if (at + extra >= s.size()) return false;  // cut off at the end
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  at += 1 + extra;
  return c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool utf8 = (data[0] & 1) != 0, hostPath = (data[0] & 4) != 0;
  bool lineControls = (data[0] & 2) != 0 && !hostPath;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string before = "kept:";
  std::string out = before;
  if (hostPath)
    support::appendHostPathForDisplay(out, text, utf8);
  else
    support::appendForDisplay(out, text, utf8, lineControls);
  fuzz::check(out.compare(0, before.size(), before) == 0, "the output before is kept");
  std::string_view added = std::string_view(out).substr(before.size());

  if (!utf8) {
    fuzz::check(added.size() == text.size(), "ASCII mode gives one byte per byte");
    for (char ch : added) {
      auto c = static_cast<unsigned char>(ch);
      fuzz::check(c < 128, "ASCII mode gives only ASCII");
      fuzz::check(!isControl(c) || (lineControls && isLineControl(c)),
                  "no control byte out of the display filter");
    }
    return 0;
  }
  for (std::size_t at = 0; at < added.size();) {
    std::uint32_t c = 0;
    fuzz::check(decodeUtf8(added, at, c), "UTF-8 mode gives valid UTF-8");
    fuzz::check(!isControl(c) || (lineControls && isLineControl(c)),
                "no control character out of the display filter");
    fuzz::check(!actsOnTheLine(c), "no character that acts on the line out of the display filter");
  }
  return 0;
}
