/*
 * Tests conversion between packed DOS date-time words and StoredTime, and the extended-times
 * record that adds an extra second and sub-second remainder for up to four times. Records are
 * built by hand and checked field by field with SameTime. Each test's expected values come from
 * the Dos packer or from literal StoredTime values. Decoding, truncated records, encoding round
 * trips and clamping of out-of-range years are covered.
 */
#include "archive/extended_times.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tav;

namespace {

// Year minus 1980 sits at bit 25, month at 21, day at 16, hour at 11 and minute at 5. The low five
// bits hold seconds halved, so an odd second such as 27 is stored as 13 and reads back as 26.
uint32_t Dos(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 | uint32_t(hour) << 11 |
         uint32_t(minute) << 5 | uint32_t(second / 2);
}

// Remainder is compared as well as the calendar fields.
bool SameTime(const StoredTime& a, const StoredTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute &&
         a.Second == b.Second && a.Remainder == b.Remainder;
}

}  // namespace

TEST(ExtendedTimes, FromDosSplitsTheFields) {
  struct Case {
    uint32_t dos;
    StoredTime expected;
  } cases[] = {
      {Dos(2007, 3, 14, 15, 9, 26), {2007, 3, 14, 15, 9, 26, 0}},
      {0, {1980, 0, 0, 0, 0, 0, 0}},  // counts as set: Year is not 0
      {29, {1980, 0, 0, 0, 0, 58, 0}},
      {0xFFFFFFFFu, {2107, 15, 31, 31, 63, 62, 0}},
  };
  for (const Case& c : cases) {
    StoredTime t;
    // A nonzero starting value shows that StoredTimeFromDos resets Remainder to 0.
    t.Remainder = 77;
    StoredTimeFromDos(t, c.dos);
    EXPECT_TRUE(SameTime(t, c.expected)) << std::hex << c.dos;
    EXPECT_TRUE(t.IsSet());
  }
}

TEST(ExtendedTimes, ExtendedRecordDecodesEachTime) {
  StoredTime modified, created, accessed, archived;
  StoredTimeFromDos(modified, Dos(2020, 5, 6, 7, 8, 58));
  // modified: bit 8 + bit 4 (one more second) + 3 remainder bytes;
  // created: bit 8 + 1 remainder byte; accessed: absent; archived: bit 8, no bytes.
  uint32_t createdDos = Dos(2019, 1, 2, 3, 4, 6);
  // The four nibbles, from the top, are modified, created, accessed and archived, giving 0xF908.
  // The record holds the flags little-endian, then modified's three remainder bytes, then
  // created's DOS word and one byte, then archived's DOS word.
  uint16_t flags = uint16_t((0x8 | 0x4 | 0x3) << 12 | (0x8 | 0x1) << 8 | 0x8);
  std::vector<uint8_t> record = {uint8_t(flags), uint8_t(flags >> 8), 0x01, 0x02, 0x03};
  for (int k = 0; k < 4; k++) record.push_back(uint8_t(createdDos >> (8 * k)));
  record.push_back(0x12);
  uint32_t archivedDos = Dos(2018, 12, 31, 23, 59, 58);
  for (int k = 0; k < 4; k++) record.push_back(uint8_t(archivedDos >> (8 * k)));

  EXPECT_EQ(DecodeExtendedTimes(record.data(), record.size(), &modified, &created, &accessed, &archived),
            record.size());
  // The bytes 01 02 03 become 0x030201, and the extra-second bit turns 58 into 59. Created's
  // single byte 0x12 fills the top of the three-byte remainder: 0x120000.
  EXPECT_TRUE(SameTime(modified, StoredTime{2020, 5, 6, 7, 8, 59, 0x030201}));
  EXPECT_TRUE(SameTime(created, StoredTime{2019, 1, 2, 3, 4, 6, 0x120000}));
  EXPECT_FALSE(accessed.IsSet());
  EXPECT_TRUE(SameTime(archived, StoredTime{2018, 12, 31, 23, 59, 58, 0}));
}

TEST(ExtendedTimes, CutRecordsChangeNothing) {
  // Modified has two remainder bytes and created has a DOS word, which makes eight bytes in total.
  // Nullptr is passed for the two times whose nibbles are zero.
  uint16_t flags = uint16_t((0x8 | 0x2) << 12 | (0x8) << 8);
  std::vector<uint8_t> record = {uint8_t(flags), uint8_t(flags >> 8), 0xAA, 0xBB, 1, 2, 3, 4};
  for (size_t available = 0; available < record.size(); available++) {
    StoredTime modified, created;
    StoredTimeFromDos(modified, Dos(2001, 2, 3, 4, 5, 6));
    StoredTime before = modified;
    EXPECT_EQ(DecodeExtendedTimes(record.data(), available, &modified, &created, nullptr, nullptr), 0u)
        << available;
    EXPECT_TRUE(SameTime(modified, before));
    EXPECT_FALSE(created.IsSet());
  }
  StoredTime modified, created;
  EXPECT_EQ(DecodeExtendedTimes(record.data(), record.size(), &modified, &created, nullptr, nullptr), record.size());
}

TEST(ExtendedTimes, EncodedRecordsDecodeToTheSameTimes) {
  StoredTime times[4] = {
      {2023, 8, 9, 10, 11, 13, 1234567},
      {1999, 12, 31, 23, 59, 59, 0x120000},
      {2000, 2, 29, 0, 0, 0, 0x003400},
      {},  // not set
  };
  EntryTime entries[4];
  for (int i = 0; i < 4; i++) entries[i] = EntryTimeFromStoredTime(times[i]);
  const std::vector<uint8_t> record = EncodeExtendedTimes(entries);
  ASSERT_LE(record.size(), kMaxExtendedTimesSize);

  StoredTime decoded[4];
  // The modified time takes no DOS word from the record, so decoded[0] is primed with the DOS
  // value of times[0], as an entry header would supply it.
  StoredTimeFromDos(decoded[0], StoredTimeToDos(times[0]));
  EXPECT_EQ(DecodeExtendedTimes(record.data(), record.size(), &decoded[0], &decoded[1], &decoded[2], &decoded[3]),
            record.size());
  for (int i = 0; i < 3; i++) EXPECT_TRUE(SameTime(decoded[i], times[i])) << i;
  EXPECT_FALSE(decoded[3].IsSet());
}

TEST(ExtendedTimes, DosValueOfATimeKeepsEvenSecondsAndClampsTheYears) {
  // The odd second 27 drops to 26. The years 1970 and 2200 clamp to the first and last DOS times.
  EXPECT_EQ(StoredTimeToDos(StoredTime{2007, 3, 14, 15, 9, 27, 0}), Dos(2007, 3, 14, 15, 9, 26));
  EXPECT_EQ(StoredTimeToDos(StoredTime{1970, 1, 1, 0, 0, 0, 0}), Dos(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(StoredTimeToDos(StoredTime{2200, 1, 1, 0, 0, 0, 0}), Dos(2107, 12, 31, 23, 59, 58));
}

TEST(ExtendedTimes, StoredFormOfATime) {
  const EntryTime e = EntryTimeFromStoredTime(StoredTime{2021, 6, 15, 13, 45, 59, 1234567});
  EXPECT_TRUE(e.present);
  EXPECT_EQ(e.dosTime, Dos(2021, 6, 15, 13, 45, 58));
  EXPECT_TRUE(e.addSecond);
  EXPECT_EQ(e.remainder, 1234567u);
  // Clamped years keep neither the odd second nor the fraction.
  const EntryTime early = EntryTimeFromStoredTime(StoredTime{1970, 1, 1, 0, 0, 1, 500});
  // Month 1 at bit 21 (0x200000) plus day 1 at bit 16 (0x10000) gives 1980-01-01 00:00:00.
  EXPECT_EQ(early.dosTime, 0x00210000u);
  EXPECT_FALSE(early.addSecond);
  EXPECT_EQ(early.remainder, 0u);
  // A default StoredTime has no year set and yields an absent entry.
  EXPECT_FALSE(EntryTimeFromStoredTime(StoredTime{}).present);
}
