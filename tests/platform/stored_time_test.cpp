#include "platform/stored_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/file_object.h"
#include "temp_folder_fixture.h"

namespace {

uint32_t Dos(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 | uint32_t(hour) << 11 |
         uint32_t(minute) << 5 | uint32_t(second / 2);
}

uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

bool SameTime(const StoredTime& a, const StoredTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute &&
         a.Second == b.Second && a.Remainder == b.Remainder;
}

}  // namespace

TEST(StoredTime, FromDosSplitsTheFields) {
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
    t.Remainder = 77;
    StoredTimeFromDos(t, c.dos);
    EXPECT_TRUE(SameTime(t, c.expected)) << std::hex << c.dos;
    EXPECT_TRUE(t.IsSet());
  }
}

TEST(StoredTime, ExtendedRecordDecodesEachTime) {
  StoredTime modified, created, accessed, archived;
  StoredTimeFromDos(modified, Dos(2020, 5, 6, 7, 8, 58));
  // modified: bit 8 + bit 4 (one more second) + 3 remainder bytes;
  // created: bit 8 + 1 remainder byte; accessed: absent; archived: bit 8, no bytes.
  uint32_t createdDos = Dos(2019, 1, 2, 3, 4, 6);
  uint16_t flags = uint16_t((0x8 | 0x4 | 0x3) << 12 | (0x8 | 0x1) << 8 | 0x8);
  std::vector<uint8_t> record = {uint8_t(flags), uint8_t(flags >> 8), 0x01, 0x02, 0x03};
  for (int k = 0; k < 4; k++) record.push_back(uint8_t(createdDos >> (8 * k)));
  record.push_back(0x12);
  uint32_t archivedDos = Dos(2018, 12, 31, 23, 59, 58);
  for (int k = 0; k < 4; k++) record.push_back(uint8_t(archivedDos >> (8 * k)));

  EXPECT_EQ(DecodeExtendedTimes(record.data(), record.size(), &modified, &created, &accessed, &archived),
            record.size());
  EXPECT_TRUE(SameTime(modified, StoredTime{2020, 5, 6, 7, 8, 59, 0x030201}));
  EXPECT_TRUE(SameTime(created, StoredTime{2019, 1, 2, 3, 4, 6, 0x120000}));
  EXPECT_FALSE(accessed.IsSet());
  EXPECT_TRUE(SameTime(archived, StoredTime{2018, 12, 31, 23, 59, 58, 0}));
}

TEST(StoredTime, CutRecordsChangeNothing) {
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

TEST(StoredTime, EncodedRecordsDecodeToTheSameTimes) {
  StoredTime times[4] = {
      {2023, 8, 9, 10, 11, 13, 1234567},
      {1999, 12, 31, 23, 59, 59, 0x120000},
      {2000, 2, 29, 0, 0, 0, 0x003400},
      {},  // not set
  };
  uint8_t record[kMaxExtendedTimesSize];
  size_t size = EncodeExtendedTimes(record, sizeof record, &times[0], &times[1], &times[2], &times[3]);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(EncodeExtendedTimes(record, size - 1, &times[0], &times[1], &times[2], &times[3]), 0u);

  StoredTime decoded[4];
  StoredTimeFromDos(decoded[0], StoredTimeToDos(times[0]));
  EXPECT_EQ(DecodeExtendedTimes(record, size, &decoded[0], &decoded[1], &decoded[2], &decoded[3]), size);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(SameTime(decoded[i], times[i])) << i;
  EXPECT_FALSE(decoded[3].IsSet());
}

TEST(StoredTime, DosValueOfATimeKeepsEvenSecondsAndClampsTheYears) {
  EXPECT_EQ(StoredTimeToDos(StoredTime{2007, 3, 14, 15, 9, 27, 0}), Dos(2007, 3, 14, 15, 9, 26));
  EXPECT_EQ(StoredTimeToDos(StoredTime{1970, 1, 1, 0, 0, 0, 0}), Dos(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(StoredTimeToDos(StoredTime{2200, 1, 1, 0, 0, 0, 0}), Dos(2107, 12, 31, 23, 59, 58));
}

TEST(StoredTime, FileTimeConversionRoundTrips) {
  StoredTime t{2015, 7, 4, 18, 30, 45, 5000000};
  FILETIME utc;
  ASSERT_TRUE(StoredTimeToFileTime(t, &utc));
  StoredTime back;
  ASSERT_TRUE(StoredTimeFromFileTime(utc, &back));
  EXPECT_TRUE(SameTime(back, t));
}

TEST(StoredTime, RemainderCarriesIntoTheHighWord) {
  const int32_t remainder = 0xFFFFFF;
  bool carried = false;
  for (int second = 0; second < 600 && !carried; second++) {
    StoredTime t{2010, 1, 1, 12, second / 60, second % 60, 0};
    FILETIME whole, withRemainder;
    ASSERT_TRUE(StoredTimeToFileTime(t, &whole));
    if (uint64_t(whole.dwLowDateTime) + uint64_t(remainder) <= 0xFFFFFFFFull) continue;
    t.Remainder = remainder;
    ASSERT_TRUE(StoredTimeToFileTime(t, &withRemainder));
    EXPECT_EQ(Ticks(withRemainder), Ticks(whole) + uint64_t(remainder));
    EXPECT_EQ(withRemainder.dwHighDateTime, whole.dwHighDateTime + 1);
    carried = true;
  }
  EXPECT_TRUE(carried);
}

TEST(StoredTime, OutOfRangeFieldsAreNotConverted) {
  StoredTime cases[] = {
      {2000, 1, 1, 0, 0, 60, 0},  {2000, 1, 0, 0, 0, 0, 0},  {2000, 13, 1, 0, 0, 0, 0},
      {1980, 0, 0, 0, 0, 0, 0},   {2000, 2, 30, 0, 0, 0, 0}, {2000, 1, 1, 24, 0, 0, 0},
  };
  for (const StoredTime& t : cases) {
    FILETIME out = {1, 1};
    EXPECT_FALSE(StoredTimeToFileTime(t, &out)) << t.Year << "-" << t.Month << "-" << t.Day;
    EXPECT_EQ(Ticks(out), 0u);
  }
}

using SetTimesByNameTest = TempFolderTest;

TEST_F(SetTimesByNameTest, ReadOnlyFolderGetsItsTimeAndKeepsItsAttribute) {
  std::string folder = PathOf("dated");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_READONLY));
  // Some systems (Wine) do not keep the attribute on folders; what was held
  // must still be held afterwards.
  DWORD held = GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_READONLY;
#ifndef _WIN32
  EXPECT_NE(held, 0u);
#endif
  StoredTime modified;
  StoredTimeFromDos(modified, Dos(2012, 12, 21, 11, 11, 10));
  SetTimesByName(folder.c_str(), &modified, nullptr, nullptr);

  EXPECT_EQ(GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_READONLY, held);
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(folder.c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  FILETIME expected;
  ASSERT_TRUE(StoredTimeToFileTime(modified, &expected));
  EXPECT_EQ(Ticks(data.ftLastWriteTime) / 10000000, Ticks(expected) / 10000000);
  SetFileAttributesA(folder.c_str(), 0);
}

TEST_F(SetTimesByNameTest, MissingPathKeepsNothingChanged) {
  StoredTime modified;
  StoredTimeFromDos(modified, Dos(2012, 12, 21, 11, 11, 10));
  SetTimesByName(PathOf("missing").c_str(), &modified, nullptr, nullptr);
  EXPECT_FALSE(Exists("missing"));
}

#ifndef _WIN32
TEST_F(SetTimesByNameTest, OlderFamilyChangesNothing) {
  std::string folder = PathOf("old");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  WIN32_FIND_DATAA before, after;
  FindClose(FindFirstFileA(folder.c_str(), &before));
  setenv("TAV_WINVER", "0", 1);
  ResetWinNtVersionCache();
  EXPECT_EQ(WinNtVersion(), 0);
  StoredTime modified;
  StoredTimeFromDos(modified, Dos(1995, 1, 1, 0, 0, 0));
  SetTimesByName(folder.c_str(), &modified, nullptr, nullptr);
  unsetenv("TAV_WINVER");
  ResetWinNtVersionCache();
  FindClose(FindFirstFileA(folder.c_str(), &after));
  EXPECT_EQ(Ticks(after.ftLastWriteTime), Ticks(before.ftLastWriteTime));
  EXPECT_NE(WinNtVersion(), 0);
}
#endif
