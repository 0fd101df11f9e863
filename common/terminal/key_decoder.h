// Turns the bytes a terminal sends for one key press into what a PC keyboard
// gives: a character code, or 0 and a scan code for a key without one.
#pragma once

#include <cstdint>
#include <functional>

namespace support {

struct Key {
  std::uint8_t code = 0;  // the character code; 0 for a function or cursor key
  std::uint8_t scan = 0;  // with code 0: the scan code (0 for a key not in the table)
};

// Gives the next byte, waiting at most timeoutMs (-1: without limit); returns
// kNoByte when none came in time and kStopped when the wait was interrupted
// or failed.
using NextByte = std::function<int(int timeoutMs)>;
constexpr int kNoByte = -1;
constexpr int kStopped = -2;

// How long to wait after ESC, and inside a sequence, before taking what came
// as all there is.
constexpr int kEscapeWaitMs = 50;

// Reads one key. Returns false only when the first wait was stopped, having
// consumed nothing; a sequence is always consumed whole, known or not.
bool decodeKey(const NextByte& next, Key& key);

}  // namespace support
