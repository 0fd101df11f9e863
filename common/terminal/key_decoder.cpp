#include "terminal/key_decoder.h"

#include <string>

namespace support {
namespace {

enum Scan : std::uint8_t {
  kF1 = 59, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10,
  kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
  kPageDown = 81, kInsert = 82, kDelete = 83, kF11 = 133, kF12 = 134,
};

// The final byte of "ESC [ ... X" or "ESC O X".
std::uint8_t scanForFinal(char final) {
  switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    default: return 0;
  }
}

// The number of "ESC [ n ~" (modifiers after ';' do not matter).
std::uint8_t scanForTilde(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: case 12: case 13: case 14: case 15: return static_cast<std::uint8_t>(kF1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<std::uint8_t>(kF6 + n - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return 0;
  }
}

// Reads the rest of a control sequence after "ESC [" or "ESC O": parameter
// bytes, intermediate bytes, one final byte. Returns the final byte, or 0
// when the sequence broke off.
char readSequence(const NextByte& next, std::string& parameters) {
  for (;;) {
    int b = next(kEscapeWaitMs);
    if (b < 0) return 0;
    if (b >= 0x30 && b <= 0x3F) {
      parameters += static_cast<char>(b);
    } else if (b >= 0x20 && b <= 0x2F) {
      continue;  // intermediate bytes carry nothing we use
    } else {
      return b >= 0x40 && b <= 0x7E ? static_cast<char>(b) : 0;
    }
  }
}

int firstNumber(const std::string& parameters) {
  int n = 0;
  bool any = false;
  for (char c : parameters) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    any = true;
    if (n > 1000) break;
  }
  return any ? n : 1;
}

std::uint8_t decodeEscape(const NextByte& next, int introducer) {
  if (introducer == '[') {
    std::string parameters;
    // The Linux console sends F1-F5 as "ESC [ [ A" to "ESC [ [ E".
    int b = next(kEscapeWaitMs);
    if (b == '[') {
      int f = next(kEscapeWaitMs);
      return f >= 'A' && f <= 'E' ? static_cast<std::uint8_t>(kF1 + (f - 'A')) : 0;
    }
    if (b < 0) return 0;
    char final;
    if (b >= 0x40 && b <= 0x7E) {
      final = static_cast<char>(b);
    } else if (b >= 0x20 && b <= 0x3F) {
      if (b >= 0x30) parameters += static_cast<char>(b);
      final = readSequence(next, parameters);
    } else {
      return 0;  // a control byte breaks the sequence off, as it does further on
    }
    if (final == '~') return scanForTilde(firstNumber(parameters));
    return scanForFinal(final);
  }
  if (introducer == 'O') {
    std::string parameters;
    return scanForFinal(readSequence(next, parameters));
  }
  return 0;  // ESC and one more byte (Alt and a key): one key, not in the table
}

}  // namespace

bool decodeKey(const NextByte& next, Key& key) {
  int b = next(-1);
  if (b < 0) return false;
  key = {};
  if (b != 0x1B) {
    key.code = static_cast<std::uint8_t>(b);
    return true;
  }
  int introducer = next(kEscapeWaitMs);
  if (introducer < 0) {
    key.code = 0x1B;  // a lone Esc
    return true;
  }
  // ESC before an escape sequence is Alt held with that key (or Esc pressed
  // just before it): one key, refused whole, so no byte of the sequence is
  // left over to be taken for a key of its own.
  bool altPrefix = false;
  while (introducer == 0x1B) {
    altPrefix = true;
    introducer = next(kEscapeWaitMs);
  }
  if (introducer >= 0) key.scan = decodeEscape(next, introducer);
  if (altPrefix) key.scan = 0;
  return true;
}

}  // namespace support
