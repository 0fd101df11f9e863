// What a completed directory-change read is made into: the records, and
// each way the system reports that it kept nothing.
#include <gtest/gtest.h>

#include "watch/directory_change_records.h"
#include "fixtures.h"

namespace testing_support {
namespace {

using support::ChangeEvent;
using support::ReadCompletion;
namespace codes = support::directory_change_codes;

void putWord(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// One record: next-entry offset, action, name length in bytes, UTF-16 name,
// padded to a 4-byte boundary when `next` is not 0 (as Windows does it;
// Wine packs them with no padding).
Bytes record(std::uint32_t action, std::u16string name, bool last, bool pad = true) {
  std::size_t size = 12 + 2 * name.size();
  std::size_t padded = pad ? (size + 3) / 4 * 4 : size;
  Bytes bytes(last ? size : padded, 0);
  putWord(bytes, 0, last ? 0 : static_cast<std::uint32_t>(padded));
  putWord(bytes, 4, action);
  putWord(bytes, 8, static_cast<std::uint32_t>(2 * name.size()));
  for (std::size_t i = 0; i < name.size(); ++i) {
    bytes[12 + 2 * i] = static_cast<std::uint8_t>(name[i]);
    bytes[13 + 2 * i] = static_cast<std::uint8_t>(name[i] >> 8);
  }
  return bytes;
}

TEST(DirectoryChangeRecords, EachActionAndNameIsOneEvent) {
  // Added, removed, modified, renamed from, renamed to; a national letter
  // and a character outside the first plane.
  Bytes buffer = concat({record(1, u"NEW.ZIP", false), record(2, u"OLD.ZIP", false),
                         record(3, u"M\u00dcLL.TXT", false), record(4, u"A.TMP", false),
                         record(5, u"A\U0001F600", true)});
  std::vector<ChangeEvent> events;
  EXPECT_EQ(support::decodeDirectoryChanges(0, buffer.data(), buffer.size(), 7, events),
            ReadCompletion::events);
  using K = ChangeEvent::Kind;
  std::vector<std::pair<K, std::string>> expected = {
      {K::added, "NEW.ZIP"}, {K::removed, "OLD.ZIP"}, {K::changed, "M\xc3\x9cLL.TXT"},
      {K::removed, "A.TMP"}, {K::added, "A\xf0\x9f\x98\x80"}};
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, expected[i].first) << i;
    EXPECT_EQ(events[i].name, expected[i].second) << i;
    EXPECT_EQ(events[i].watch, 7);
  }
}

// Wine's records follow each other with no padding: names of odd length
// put the next one off a 4-byte boundary, and nothing is lost by that.
TEST(DirectoryChangeRecords, UnpaddedRecordsAreDecodedAsWell) {
  Bytes buffer = concat({record(1, u"UPLOADS.DIR", false, false), record(3, u"A.ZIP", false, false),
                         record(3, u"X", true)});
  std::vector<ChangeEvent> events;
  EXPECT_EQ(support::decodeDirectoryChanges(0, buffer.data(), buffer.size(), 7, events),
            ReadCompletion::events);
  std::vector<std::string> names;
  for (const ChangeEvent& event : events) names.push_back(event.name);
  EXPECT_EQ(names, (std::vector<std::string>{"UPLOADS.DIR", "A.ZIP", "X"}));
}

// Every form of "the changes were not kept" is a rescan of that directory,
// and a read that cannot go on ends the watch.
TEST(DirectoryChangeRecords, EveryOverflowFormIsALossOfThatDirectory) {
  Bytes good = record(3, u"A.TXT", true);
  Bytes cut(good.begin(), good.end() - 2);  // a record running past the bytes returned
  Bytes badNext = concat({record(3, u"A.TXT", false), record(3, u"B.TXT", true)});
  putWord(badNext, 0, 6);  // inside the record's own name
  struct Row {
    const char* form;
    std::uint32_t error;
    const Bytes& bytes;
    std::size_t size;
    ReadCompletion completion;
  };
  for (const Row& row : {Row{"notify-enum-dir error", codes::kNotifyEnumDir, good, good.size(), ReadCompletion::lost},
                         Row{"notify-enum-dir status", codes::kStatusNotifyEnumDir, good, good.size(), ReadCompletion::lost},
                         Row{"success with no bytes", codes::kSuccess, good, 0, ReadCompletion::lost},
                         Row{"buffer overflow status", codes::kStatusBufferOverflow, good, 0, ReadCompletion::lost},
                         Row{"more data", codes::kMoreData, good, 0, ReadCompletion::lost},
                         Row{"record cut short", codes::kSuccess, cut, cut.size(), ReadCompletion::lost},
                         Row{"next record inside this one", codes::kSuccess, badNext, badNext.size(), ReadCompletion::lost},
                         Row{"directory being removed", codes::kAccessDenied, good, 0, ReadCompletion::ended},
                         Row{"watch ended", codes::kOperationAborted, good, 0, ReadCompletion::ended}}) {
    std::vector<ChangeEvent> events;
    EXPECT_EQ(support::decodeDirectoryChanges(row.error, row.bytes.data(), row.size, 3, events),
              row.completion) << row.form;
    bool lost = !events.empty() && events.back().kind == ChangeEvent::Kind::lost && events.back().watch == 3;
    EXPECT_EQ(lost, row.completion == ReadCompletion::lost) << row.form;
  }
}

}  // namespace
}  // namespace testing_support
