#include "watch/directory_change_records.h"

#include <cstring>

#include "text/unicode_text.h"

namespace support {
namespace {

std::uint32_t wordAt(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;  // the system writes them in this machine's order
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD, as it names nothing
// a listing could hold.
std::string utf8Of(const std::uint8_t* at, std::size_t units) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t unit = static_cast<char32_t>(at[2 * i] | at[2 * i + 1] << 8);
    if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < units) {
      char32_t low = static_cast<char32_t>(at[2 * i + 2] | at[2 * i + 3] << 8);
      if (low >= 0xdc00 && low < 0xe000) {
        appendUtf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
        ++i;
        continue;
      }
    }
    appendUtf8(out, unit >= 0xd800 && unit < 0xe000 ? 0xfffd : unit);
  }
  return out;
}

}  // namespace

bool directoryChangesGoOn(std::uint32_t error) {
  using namespace directory_change_codes;
  return error == kSuccess || error == kNotifyEnumDir || error == kStatusNotifyEnumDir ||
         error == kMoreData || error == kStatusBufferOverflow;
}

ReadCompletion decodeDirectoryChanges(std::uint32_t error, const std::uint8_t* buffer,
                                      std::size_t bytes, int watch,
                                      std::vector<ChangeEvent>& events) {
  // Access denied (the directory is being removed), aborted, or anything else.
  if (!directoryChangesGoOn(error)) return ReadCompletion::ended;
  if (error != directory_change_codes::kSuccess) {
    events.push_back({ChangeEvent::Kind::lost, watch, {}});
    return ReadCompletion::lost;
  }
  if (bytes == 0) {  // the same overflow, as some systems report it
    events.push_back({ChangeEvent::Kind::lost, watch, {}});
    return ReadCompletion::lost;
  }
  constexpr std::size_t kHeader = 12;
  for (std::size_t at = 0;;) {
    if (at + kHeader > bytes || wordAt(buffer + at + 8) % 2 != 0 ||
        at + kHeader + wordAt(buffer + at + 8) > bytes) {
      events.push_back({ChangeEvent::Kind::lost, watch, {}});
      return ReadCompletion::lost;
    }
    std::uint32_t next = wordAt(buffer + at);
    std::uint32_t action = wordAt(buffer + at + 4);
    std::uint32_t length = wordAt(buffer + at + 8);
    ChangeEvent::Kind kind = ChangeEvent::Kind::changed;
    if (action == 1 || action == 5) kind = ChangeEvent::Kind::added;    // added, renamed to
    if (action == 2 || action == 4) kind = ChangeEvent::Kind::removed;  // removed, renamed from
    events.push_back({kind, watch, utf8Of(buffer + at + kHeader, length / 2)});
    if (next == 0) return ReadCompletion::events;
    // Windows pads each record to a 4-byte boundary, Wine does not: any
    // offset past this record's name will do, one inside it is garbage.
    if (next < kHeader + length) {
      events.push_back({ChangeEvent::Kind::lost, watch, {}});
      return ReadCompletion::lost;
    }
    at += next;
  }
}

}  // namespace support
