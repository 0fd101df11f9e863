// Length-prefixed strings as the host stores them: a length byte and a fixed
// room of character bytes, no terminator, no conversion.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace support {

// A working string of a fixed capacity; joining past it keeps the first
// Capacity characters and raises no error.
template <std::size_t Capacity>
class ShortString {
  static_assert(Capacity >= 1 && Capacity <= 255);

 public:
  ShortString() = default;
  explicit ShortString(std::string_view text) { append(text); }

  std::size_t length() const { return bytes_[0]; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data() + 1), length()};
  }

  ShortString& append(std::string_view text) {
    std::size_t room = Capacity - length();
    std::size_t taken = std::min(room, text.size());
    std::copy_n(text.data(), taken, reinterpret_cast<char*>(bytes_.data() + 1 + length()));
    bytes_[0] = static_cast<std::uint8_t>(length() + taken);
    return *this;
  }

  void clear() { bytes_[0] = 0; }

 private:
  std::array<std::uint8_t, Capacity + 1> bytes_{};
};

using WorkString = ShortString<255>;

// A string field inside a record buffer: its length byte and the room that
// follows. Only the characters are ever changed; every other byte of the
// field, the length included, is left as it was read.
class ShortStringField {
 public:
  explicit ShortStringField(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t room() const { return bytes_.size() - 1; }
  std::uint8_t lengthByte() const { return bytes_[0]; }

  // The text as far as the room holds it: a length byte larger than the room
  // gives the whole room.
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes_.data() + 1),
            std::min<std::size_t>(bytes_[0], room())};
  }

  // Character position k, counted from 1 (k must lie within the room).
  std::uint8_t charAt(std::size_t k) const { return bytes_[k]; }
  void setCharAt(std::size_t k, std::uint8_t c) { bytes_[k] = c; }

 private:
  std::span<std::uint8_t> bytes_;
};

// A field that starts at `offset` and may run to the end of the record: the
// host's capacity is not relied on, only the length byte and the record's end.
inline ShortStringField fieldAt(std::span<std::uint8_t> record, std::size_t offset) {
  std::size_t size = std::min<std::size_t>(record.size() - offset, 256);
  return ShortStringField(record.subspan(offset, size));
}

}  // namespace support
