// support::decodeKey, two ways on every input:
// - the input picks a sequence of key presses from a table of what terminals
//   send; their bytes are fed in with pauses where a real terminal would
//   leave one, and each press must come out as exactly its one key (so a
//   letter code appears only where a letter was pressed);
// - the raw input bytes are decoded as they are: decoding ends, consumes
//   every byte and never gives more keys than bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "terminal/key_decoder.h"

namespace {

constexpr int kPause = -1;  // in a byte stream: no byte comes within a timed wait

struct Press {
  std::string bytes;
  support::Key key;
  bool pauseAfter = false;  // the bytes alone would run into the next press
};

enum Scan : std::uint8_t {
  kF1 = 59, kF5 = 63, kF6 = 64, kF10 = 68, kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75,
  kRight = 77, kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83, kF11 = 133,
  kF12 = 134,
};

const std::string kEsc = "\x1b";

support::Key code(int c) { return {static_cast<std::uint8_t>(c), 0}; }
support::Key scan(int s) { return {0, static_cast<std::uint8_t>(s)}; }
const support::Key kRefused = {0, 0};  // a key without a code and not in the table

std::vector<Press> makePresses() {
  std::vector<Press> t;
  for (char c = 'a'; c <= 'z'; ++c) t.push_back({std::string(1, c), code(c)});
  for (char c = 'A'; c <= 'Z'; ++c) t.push_back({std::string(1, c), code(c)});
  for (char c = '0'; c <= '9'; ++c) t.push_back({std::string(1, c), code(c)});
  for (char c : std::string(" :\\.[~")) t.push_back({std::string(1, c), code(c)});
  t.push_back({"\r", code(13)});
  t.push_back({"\x7f", code(127)});
  for (int c = 1; c <= 26; ++c) t.push_back({std::string(1, static_cast<char>(c)), code(c)});
  t.push_back({kEsc, code(27), true});  // a lone Esc

  // Cursor keys: CSI, SS3, with xterm modifiers; each also after an Esc
  // prefix (Alt, or Esc pressed just before it), which makes it one refused key.
  const std::pair<char, int> cursors[] = {
      {'A', kUp}, {'B', kDown}, {'C', kRight}, {'D', kLeft}, {'H', kHome}, {'F', kEnd}};
  for (auto [final, s] : cursors) {
    // Each a string first, then the letter: g++ 12 warns falsely
    // (-Wrestrict) on "..." + string when it inlines it for ARM.
    for (const std::string& body : {std::string("[") + final, std::string("O") + final,
                                    std::string("[1;5") + final, std::string("[1;3") + final}) {
      t.push_back({kEsc + body, scan(s)});
      t.push_back({kEsc + kEsc + body, kRefused});
    }
  }
  // F1-F4 (SS3 and modified CSI), F1-F5 of the Linux console, and the
  // numbered keys (F5-F12, Home, Insert, ...) with and without modifiers.
  for (int i = 0; i < 4; ++i) {
    std::string final(1, static_cast<char>('P' + i));
    t.push_back({kEsc + "O" + final, scan(kF1 + i)});
    t.push_back({kEsc + "[1;2" + final, scan(kF1 + i)});
    t.push_back({kEsc + kEsc + "O" + final, kRefused});
  }
  for (int i = 0; i < 5; ++i)
    t.push_back({kEsc + "[[" + std::string(1, static_cast<char>('A' + i)), scan(kF1 + i)});
  const std::pair<int, int> numbered[] = {
      {1, kHome},   {2, kInsert}, {3, kDelete},  {4, kEnd},       {5, kPageUp},
      {6, kPageDown}, {7, kHome}, {8, kEnd},     {15, kF5},       {17, kF6},
      {18, kF6 + 1}, {19, kF6 + 2}, {20, kF6 + 3}, {21, kF10},    {23, kF11},
      {24, kF12}};
  for (auto [n, s] : numbered) {
    t.push_back({kEsc + "[" + std::to_string(n) + "~", scan(s)});
    t.push_back({kEsc + "[" + std::to_string(n) + ";5~", scan(s)});
    t.push_back({kEsc + kEsc + "[" + std::to_string(n) + "~", kRefused});
  }
  // Alt and a key; Alt+O and Alt+[ read as the start of a sequence unless a
  // pause follows.
  for (char c : std::string("axzAXZ09 [O")) t.push_back({kEsc + c, kRefused, c == 'O' || c == '['});
  // Sequences the table does not know.
  for (const char* body : {"[Z", "[99~", "[?1;2c", "[200~", "O5x", "[1;2;3;4;5;6;7;8;9;10X",
                           "[ !Z", "[[Z"})
    t.push_back({kEsc + body, kRefused});
  // Sequences broken off, then nothing more within the wait.
  for (const char* body : {"[", "[1", "[1;", "[1;5", "O", "[[", "\x1b", "\x1b[", "\x1bO", "[ "})
    t.push_back({kEsc + body, kRefused, true});
  t.push_back({"", {}, true});  // no key, only a pause, as a slow typist leaves
  return t;
}

const std::vector<Press>& presses() {
  static const std::vector<Press> table = makePresses();
  return table;
}

// Decodes `stream` (bytes, and kPause where a timed wait gets nothing) to the
// end. A wait without limit passes over pauses; at the end a timed wait gets
// nothing and a wait without limit is stopped.
std::vector<support::Key> decodeAll(const std::vector<int>& stream, std::size_t& consumed) {
  std::size_t at = 0;
  std::size_t waits = 0;
  support::NextByte next = [&](int timeoutMs) {
    fuzz::check(++waits <= 4 * stream.size() + 8, "the decoder keeps waiting on an ended input");
    if (timeoutMs < 0)
      while (at < stream.size() && stream[at] == kPause) ++at;
    if (at == stream.size()) return timeoutMs < 0 ? support::kStopped : support::kNoByte;
    return stream[at++];
  };
  std::vector<support::Key> keys;
  support::Key key;
  while (support::decodeKey(next, key)) {
    keys.push_back(key);
    fuzz::check(keys.size() <= stream.size(), "more keys than bytes");
  }
  consumed = at;
  return keys;
}

void checkPresses(const std::uint8_t* data, std::size_t size) {
  const std::vector<Press>& table = presses();
  std::vector<const Press*> pressed;
  std::vector<int> stream;
  for (std::size_t i = 0; i < size; ++i) {
    const Press& press = table[data[i] % table.size()];
    if (!press.bytes.empty()) pressed.push_back(&press);
    for (char c : press.bytes) stream.push_back(static_cast<std::uint8_t>(c));
    if (press.pauseAfter) stream.push_back(kPause);
  }
  std::size_t consumed = 0;
  std::vector<support::Key> keys = decodeAll(stream, consumed);
  fuzz::check(keys.size() == pressed.size(), "one key per key press");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    fuzz::check(keys[i].code == pressed[i]->key.code, "each press gives its own character code");
    fuzz::check(keys[i].scan == pressed[i]->key.scan, "each press gives its own scan code");
  }
}

void checkRawBytes(const std::uint8_t* data, std::size_t size) {
  std::vector<int> stream(data, data + size);
  std::size_t consumed = 0;
  std::vector<support::Key> keys = decodeAll(stream, consumed);
  fuzz::check(consumed == stream.size(), "decoding consumes every byte");
  fuzz::check(keys.size() <= stream.size(), "no more keys than bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkPresses(data, size);
  checkRawBytes(data, size);
  return 0;
}
