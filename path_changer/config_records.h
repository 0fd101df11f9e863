// The two records whose paths redrivo edits. Only the path fields are known;
// every other byte is carried as read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "text/short_string.h"

namespace redrivo {

constexpr std::size_t kPathFieldSize = 41;  // a length byte and 40 characters

// MYSTIC.DAT: one record whose first nine fields are directory paths.
struct ConfigRecord {
  static constexpr std::uint16_t kSize = 1467;
  static constexpr std::size_t kPathCount = 9;
  static constexpr std::size_t kDataPathIndex = 2;  // where LANGUAGE.DAT lies

  std::array<std::uint8_t, kSize> bytes{};

  support::ShortStringField path(std::size_t i) {
    return support::ShortStringField(std::span(bytes).subspan(i * kPathFieldSize, kPathFieldSize));
  }
  support::ShortStringField dataPath() { return path(kDataPathIndex); }
};

// LANGUAGE.DAT: a sequence of records with two paths each, after 40 bytes.
struct LanguageRecord {
  static constexpr std::uint16_t kSize = 341;
  static constexpr std::size_t kPathCount = 2;
  static constexpr std::size_t kFirstPathOffset = 40;

  std::array<std::uint8_t, kSize> bytes{};

  support::ShortStringField path(std::size_t i) {
    return support::ShortStringField(
        std::span(bytes).subspan(kFirstPathOffset + i * kPathFieldSize, kPathFieldSize));
  }
};

}  // namespace redrivo
