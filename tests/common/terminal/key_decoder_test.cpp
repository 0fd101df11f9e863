// Terminal byte sequences to PC key codes.
#include <gtest/gtest.h>

#include <string>

#include "terminal/key_decoder.h"

namespace testing_support {
namespace {

// Decodes every key in `bytes`; a byte is "late" (after the wait) when it
// follows a '|' in the input.
std::vector<support::Key> decodeAll(const std::string& bytes) {
  std::size_t at = 0;
  auto next = [&](int timeoutMs) -> int {
    if (at < bytes.size() && bytes[at] == '|') {
      if (timeoutMs >= 0) return support::kNoByte;
      ++at;
    }
    if (at >= bytes.size()) return timeoutMs >= 0 ? support::kNoByte : support::kStopped;
    return static_cast<unsigned char>(bytes[at++]);
  };
  std::vector<support::Key> keys;
  support::Key key;
  while (support::decodeKey(next, key)) keys.push_back(key);
  return keys;
}

struct KeyRow {
  std::string bytes;
  std::vector<std::pair<int, int>> keys;  // code, scan
};

TEST(KeyDecoder, MapsTheCommonSequences) {
  const std::vector<KeyRow> rows = {
      {"a", {{'a', 0}}},
      {"\r", {{13, 0}}},
      {"\x1b", {{27, 0}}},                    // a lone Esc, told by the wait
      {"\x1b|x", {{27, 0}, {'x', 0}}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {{0, 72}, {0, 80}, {0, 77}, {0, 75}}},
      {"\x1bOA\x1bOH\x1bOF", {{0, 72}, {0, 71}, {0, 79}}},
      {"\x1b[1;5A", {{0, 72}}},               // with a modifier
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {{0, 71}, {0, 79}, {0, 71}, {0, 79}}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {{0, 82}, {0, 83}, {0, 73}, {0, 81}}},
      {"\x1bOP\x1bOS\x1b[15~\x1b[21~", {{0, 59}, {0, 62}, {0, 63}, {0, 68}}},
      {"\x1b[23~\x1b[24;2~", {{0, 133}, {0, 134}}},
      {"\x1b[[A\x1b[[E", {{0, 59}, {0, 63}}},  // the Linux console's F1 and F5
      {"\x1b[200~x", {{0, 0}, {'x', 0}}},     // unknown: one key, consumed whole
      {"\x1b[12|A", {{0, 0}, {'A', 0}}},      // broken off: consumed, no hang
      {"\x1bx", {{0, 0}}},                    // Alt and a key
      {"\x1b[\ra", {{0, 0}, {'a', 0}}},       // a control byte breaks a sequence off
      {"\x1b[1\ra", {{0, 0}, {'a', 0}}},
      {"\x1b\x1b[A", {{0, 0}}},               // Alt and a cursor key: one key
      {"\x1b\x1bOP\x1b\x1b", {{0, 0}, {0, 0}}},
  };
  for (const KeyRow& row : rows) {
    std::vector<std::pair<int, int>> got;
    for (const auto& key : decodeAll(row.bytes)) got.emplace_back(key.code, key.scan);
    EXPECT_EQ(got, row.keys) << testing::PrintToString(row.bytes);
  }
}

}  // namespace
}  // namespace testing_support
