// The length-prefixed fields of the records both tools read and edit
// (support::fieldAt and ShortStringField on FileBaseRecord and ListingEntry,
// the path fields of ConfigRecord and LanguageRecord), with any record bytes
// and any length bytes:
// - text() stays inside its field and the record, and its size is
//   min(length byte, room);
// - writing a character position changes that one byte only: never the
//   length byte, never a byte outside the field.
// - for a listing entry, the read-back after a store is taken as the
//   store's own exactly when no byte but the date changed and the date is
//   the one stored, whatever the name's length byte (storeLanded).
// The first input byte picks the record, the next ones fill it, the rest are
// writes of (field, position, character).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "check.h"
#include "config_records.h"
#include "entry_decision.h"
#include "file_base_records.h"

namespace {

struct Field {
  std::size_t offset;
  std::size_t room;  // the character bytes the field may use
  std::function<support::ShortStringField()> open;
};

void checkText(const support::ShortStringField& field, const Field& expected,
               const std::uint8_t* record, std::size_t recordSize) {
  fuzz::check(field.room() == expected.room, "the room is what the layout gives");
  fuzz::check(field.lengthByte() == record[expected.offset], "the length byte is the record's");
  auto text = field.text();
  auto begin = reinterpret_cast<const std::uint8_t*>(text.data());
  fuzz::check(begin == record + expected.offset + 1, "the text starts after the length byte");
  fuzz::check(text.size() == std::min<std::size_t>(record[expected.offset], expected.room),
              "the text's size is min(length byte, room)");
  fuzz::check(begin + text.size() <= record + recordSize, "the text stays inside the record");
}

template <typename Record>
void checkRecord(Record& record, const std::vector<Field>& fields, const std::uint8_t* data,
                 std::size_t size) {
  std::size_t at = std::min(size, record.bytes.size());
  std::copy_n(data, at, record.bytes.begin());
  for (const Field& field : fields)
    checkText(field.open(), field, record.bytes.data(), Record::kSize);

  for (; at + 3 <= size; at += 3) {
    const Field& field = fields[data[at] % fields.size()];
    std::size_t k = 1 + data[at + 1] % field.room;
    std::uint8_t c = data[at + 2];
    auto before = record.bytes;
    field.open().setCharAt(k, c);
    for (std::size_t i = 0; i < Record::kSize; ++i)
      fuzz::check(record.bytes[i] == (i == field.offset + k ? c : before[i]),
                  "a character write changes its own byte only");
    checkText(field.open(), field, record.bytes.data(), Record::kSize);
  }
}

// Fields found by fieldAt run to the record's end, at most 255 characters.
template <typename Record>
Field byFieldAt(Record& record, std::size_t offset,
                support::ShortStringField (Record::*accessor)()) {
  return {offset, std::min<std::size_t>(Record::kSize - offset - 1, 255),
          [&record, accessor] { return (record.*accessor)(); }};
}

template <typename Record>
std::vector<Field> pathFields(Record& record, std::size_t firstOffset) {
  std::vector<Field> fields;
  for (std::size_t i = 0; i < Record::kPathCount; ++i)
    fields.push_back({firstOffset + i * redrivo::kPathFieldSize, redrivo::kPathFieldSize - 1,
                      [&record, i] { return record.path(i); }});
  return fields;
}

void checkStoreReadBack(const stampwel::ListingEntry& before, const std::uint8_t* data,
                        std::size_t size) {
  if (size < 5) return;
  stampwel::PackedDateTime stored = 0;
  for (std::size_t i = 0; i < 4; ++i) stored |= stampwel::PackedDateTime{data[i]} << (8 * i);
  stampwel::ListingEntry readBack = before;
  readBack.setDateTime(stored);
  fuzz::check(stampwel::storeLanded(before, readBack, stored),
              "the store alone is the store's own");
  readBack.bytes[data[4] % stampwel::ListingEntry::kSize] ^= 0x01;
  fuzz::check(!stampwel::storeLanded(before, readBack, stored),
              "any other byte changed is a rewrite by the host");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // On the heap, so a read past a record is a read past an allocation.
  switch (data[0] % 4) {
    case 0: {
      auto record = std::make_unique<stampwel::FileBaseRecord>();
      using R = stampwel::FileBaseRecord;
      checkRecord(*record,
                  {byFieldAt(*record, 0, &R::name), byFieldAt(*record, 41, &R::listingName),
                   byFieldAt(*record, 143, &R::filesPath)},
                  data + 1, size - 1);
      break;
    }
    case 1: {
      auto record = std::make_unique<stampwel::ListingEntry>();
      checkRecord(*record, {byFieldAt(*record, 0, &stampwel::ListingEntry::fileName)}, data + 1,
                  size - 1);
      if (size > 1 + stampwel::ListingEntry::kSize)
        checkStoreReadBack(*record, data + 1 + stampwel::ListingEntry::kSize,
                           size - 1 - stampwel::ListingEntry::kSize);
      break;
    }
    case 2: {
      auto record = std::make_unique<redrivo::ConfigRecord>();
      checkRecord(*record, pathFields(*record, 0), data + 1, size - 1);
      break;
    }
    default: {
      auto record = std::make_unique<redrivo::LanguageRecord>();
      checkRecord(*record, pathFields(*record, redrivo::LanguageRecord::kFirstPathOffset),
                  data + 1, size - 1);
      break;
    }
  }
  return 0;
}
