// The records stampwel reads and rewrites. Only the fields below are known;
// every other byte is carried as read.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "packed_date_time.h"
#include "text/short_string.h"

namespace stampwel {

// One record of FBASES.DAT.
struct FileBaseRecord {
  static constexpr std::uint16_t kSize = 204;

  std::array<std::uint8_t, kSize> bytes{};

  support::ShortStringField name() { return support::fieldAt(bytes, 0); }
  // The listing file's name without ".DIR", relative to the current directory.
  support::ShortStringField listingName() { return support::fieldAt(bytes, 41); }
  // The directory of the base's files, joined directly with each file name.
  support::ShortStringField filesPath() { return support::fieldAt(bytes, 143); }
};

// One record of a listing file: a file name and its stored date and time.
struct ListingEntry {
  static constexpr std::uint16_t kSize = 60;
  static constexpr std::size_t kDateTimeOffset = 17;

  std::array<std::uint8_t, kSize> bytes{};

  support::ShortStringField fileName() { return support::fieldAt(bytes, 0); }

  // The packed date and time, little-endian: time word first, then date word.
  void setDateTime(PackedDateTime packed) {
    for (std::size_t i = 0; i < 4; ++i)
      bytes[kDateTimeOffset + i] = static_cast<std::uint8_t>(packed >> (8 * i));
  }
  PackedDateTime dateTime() const {
    PackedDateTime packed = 0;
    for (std::size_t i = 0; i < 4; ++i)
      packed |= static_cast<PackedDateTime>(bytes[kDateTimeOffset + i]) << (8 * i);
    return packed;
  }
  std::span<const std::uint8_t> dateTimeBytes() const {
    return std::span(bytes).subspan(kDateTimeOffset, 4);
  }
};

}  // namespace stampwel
