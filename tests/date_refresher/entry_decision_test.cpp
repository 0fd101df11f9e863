// The rule for one entry: the entry as read, what a lookup found and what it
// assumed, and what is done.
#include <gtest/gtest.h>

#include <ostream>

#include "entry_decision.h"

namespace stampwel {
namespace {

using Action = EntryDecision::Action;
using Found = FileLookup::Found;

// 2004-11-20 08:30:10 with the date in the high word and the time in the low one: 0x3174 is year
// 24 from 1980, month 11, day 20; 0x43C5 is 8 h, 30 min and 5 two-second units.
constexpr PackedDateTime kHeld = 0x317443C5;
// 2021-05-01 12:00:00 in the same packing. The rule is tested here only for equal or unequal
// dates, so what matters is that it differs from kHeld.
constexpr PackedDateTime kOther = 0x52A16000;

// One row of the rule's table. The date the entry holds is no field, since it is kHeld in each
// row; a row makes a date "same" or "new" through its outcome alone.
struct DecisionCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* entryName;  // the entry as read now
  // In order: what was found, the file's packed date (nullopt when it has no local time), the name
  // that was looked up, and the date the lookup assumed the entry to hold, if it assumed one.
  LookupOutcome outcome;
  // Members a row leaves out take their defaults and are still compared.
  EntryDecision decision;
};
// Lets a failing test print the row's name; without it googletest would dump the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const DecisionCase& c) { return os << c.name; }

class EntryRule : public testing::TestWithParam<DecisionCase> {};

TEST_P(EntryRule, Decides) {
  const DecisionCase& c = GetParam();
  EntryDecision decision = decideEntry(c.entryName, kHeld, c.outcome);
  EXPECT_EQ(decision.action, c.decision.action);
  // Compared for actions other than store too, so a date handed back with keepCurrent or
  // lookUpAgain fails the row.
  EXPECT_EQ(decision.date, c.decision.date);
  EXPECT_EQ(decision.readAttributes, c.decision.readAttributes);
}

// The last row fixes the precedence: both its dates are kHeld, which keeps A.TXT as current, but
// the entry now reads B.TXT, so the name wins and the lookup is repeated without asking for
// attributes.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryRule,
    testing::Values(
        DecisionCase{"NewDateIsStored", "A.TXT", {Found::file, kOther, "A.TXT", std::nullopt},
                     {Action::store, kOther}},
        DecisionCase{"SameDateIsKept", "A.TXT", {Found::file, kHeld, "A.TXT", std::nullopt},
                     {Action::keepCurrent}},
        DecisionCase{"TheListingItselfIsAnyFile", "A.DIR",
                     {Found::openListing, kOther, "A.DIR", std::nullopt}, {Action::store, kOther}},
        DecisionCase{"NothingFoundKeepsItsDate", "A.TXT",
                     {Found::nothing, std::nullopt, "A.TXT", std::nullopt}, {Action::keepMissing}},
        DecisionCase{"NothingFoundUnderAnAssumedDate", "A.TXT",
                     {Found::nothing, std::nullopt, "A.TXT", kHeld}, {Action::keepMissing}},
        DecisionCase{"NoLocalTimeKeepsTheDate", "A.TXT",
                     {Found::file, std::nullopt, "A.TXT", std::nullopt}, {Action::keepCurrent}},
        DecisionCase{"NoLocalTimeWithUnreadAttributesReadsThem", "A.TXT",
                     {Found::fileUnlessHidden, std::nullopt, "A.TXT", kHeld},
                     {Action::lookUpAgain, 0, true}},
        // A thread looked up the name the entry held before the host moved it.
        DecisionCase{"AnotherNameIsLookedUpAgain", "B.TXT",
                     {Found::file, kOther, "A.TXT", std::nullopt}, {Action::lookUpAgain}},
        DecisionCase{"AnotherNameNotFoundIsLookedUpAgain", "B.TXT",
                     {Found::nothing, std::nullopt, "A.TXT", kHeld}, {Action::lookUpAgain}},
        DecisionCase{"NamesDifferingInCaseAreAnotherName", "a.txt",
                     {Found::file, kHeld, "A.TXT", std::nullopt}, {Action::lookUpAgain}},
        // Attributes left unread: they decide unless the date the entry
        // holds is both the one assumed and the file's.
        DecisionCase{"UnreadAttributesOfTheHeldDateKeep", "A.TXT",
                     {Found::fileUnlessHidden, kHeld, "A.TXT", kHeld}, {Action::keepCurrent}},
        DecisionCase{"UnreadAttributesOfANewDateAreRead", "A.TXT",
                     {Found::fileUnlessHidden, kOther, "A.TXT", kHeld},
                     {Action::lookUpAgain, 0, true}},
        DecisionCase{"UnreadAttributesUnderAnotherAssumedDateAreRead", "A.TXT",
                     {Found::fileUnlessHidden, kHeld, "A.TXT", kOther},
                     {Action::lookUpAgain, 0, true}},
        DecisionCase{"UnreadAttributesOfAnotherNameLookUpAsBefore", "B.TXT",
                     {Found::fileUnlessHidden, kHeld, "A.TXT", kHeld}, {Action::lookUpAgain}}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// The read-back after a store: the bytes the host may have changed since
// the entry was read, and whether the store is taken as landed on it.
struct ReadBackCase {
  const char* name;
  std::uint8_t lengthByte;  // of the entry's name
  std::size_t changedAt;    // a byte the host changed after the read; kNone for none
  PackedDateTime readDate;  // the date the read-back shows
  bool landed;
};
std::ostream& operator<<(std::ostream& os, const ReadBackCase& c) { return os << c.name; }

constexpr std::size_t kNone = ListingEntry::kSize;

class StoreReadBack : public testing::TestWithParam<ReadBackCase> {};

TEST_P(StoreReadBack, TellsTheWritersStoreFromTheHostsRewrite) {
  const ReadBackCase& c = GetParam();
  ListingEntry before;
  for (std::size_t i = 0; i < ListingEntry::kSize; ++i)
    before.bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
  before.bytes[0] = c.lengthByte;
  before.setDateTime(kHeld);
  ListingEntry readBack = before;
  readBack.setDateTime(c.readDate);
  if (c.changedAt != kNone) readBack.bytes[c.changedAt] ^= 0x20;
  EXPECT_EQ(storeLanded(before, readBack, kOther), c.landed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreReadBack,
    testing::Values(ReadBackCase{"OnlyTheDateStored", 12, kNone, kOther, true},
                    // A length byte past the 16 characters of room: the
                    // date bytes are the name's last four, and the store
                    // changes them, not which entry this is.
                    ReadBackCase{"NameRunningIntoTheDate", 20, kNone, kOther, true},
                    ReadBackCase{"NameRunningToTheRecordsEnd", 59, kNone, kOther, true},
                    ReadBackCase{"HostRenamedTheEntry", 12, 3, kOther, false},
                    ReadBackCase{"HostChangedTheLengthByte", 12, 0, kOther, false},
                    ReadBackCase{"HostChangedAByteAfterTheDate", 12, 40, kOther, false},
                    ReadBackCase{"HostWroteAnotherDateOver", 12, kNone, kHeld, false},
                    ReadBackCase{"HostRenamedANameRunningIntoTheDate", 20, 5, kOther, false}),
    [](const testing::TestParamInfo<ReadBackCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stampwel
