/*
 * Tests StoredTime conversion to and from FILETIME and SetTimesByName on real folders. Conversion
 * is checked three ways: a round trip, a carry of the sub-second remainder into the high word, and
 * the rejection of fields out of range. The SetTimesByName tests use TempFolderTest paths, read
 * the time back with FindFirstFileA, and check that a missing path is not created. The last test
 * lowers the reported NT version through an environment variable, then restores it, to check that
 * no time is written.
 */
#include "platform/stored_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/file_object.h"
#include "temp_folder_fixture.h"

namespace {

// Joins the two 32-bit halves into one count of 100-nanosecond ticks, so that times can be
// compared and added as plain integers.
uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Compares every field, Remainder included, since the round trip must keep the sub-second part.
bool SameTime(const StoredTime& a, const StoredTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute &&
         a.Second == b.Second && a.Remainder == b.Remainder;
}

}  // namespace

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
    // Skips whole seconds whose low word has room for the remainder; only a low word within
    // 0xFFFFFF of wrapping forces the carry that the test is after.
    if (uint64_t(whole.dwLowDateTime) + uint64_t(remainder) <= 0xFFFFFFFFull) continue;
    t.Remainder = remainder;
    ASSERT_TRUE(StoredTimeToFileTime(t, &withRemainder));
    EXPECT_EQ(Ticks(withRemainder), Ticks(whole) + uint64_t(remainder));
    // The remainder is less than 2^32, so the carry can raise the high word by exactly one.
    EXPECT_EQ(withRemainder.dwHighDateTime, whole.dwHighDateTime + 1);
    carried = true;
  }
  EXPECT_TRUE(carried);
}

TEST(StoredTime, OutOfRangeFieldsAreNotConverted) {
  // Each case has one field out of range: second 60, day 0, month 13, month and day 0, 30
  // February, and hour 24.
  StoredTime cases[] = {
      {2000, 1, 1, 0, 0, 60, 0},  {2000, 1, 0, 0, 0, 0, 0},  {2000, 13, 1, 0, 0, 0, 0},
      {1980, 0, 0, 0, 0, 0, 0},   {2000, 2, 30, 0, 0, 0, 0}, {2000, 1, 1, 24, 0, 0, 0},
  };
  for (const StoredTime& t : cases) {
    // The output is filled with nonzero words first, so the check below sees that a failed
    // conversion writes zero rather than leaving the output as it was.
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
  // Only builds other than Windows must have kept the read-only attribute; elsewhere the test
  // still requires that whatever was held survives the call.
  EXPECT_NE(held, 0u);
#endif
  StoredTime modified{2012, 12, 21, 11, 11, 10, 0};
  SetTimesByName(folder.c_str(), &modified, nullptr, nullptr);

  EXPECT_EQ(GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_READONLY, held);
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(folder.c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  FILETIME expected;
  ASSERT_TRUE(StoredTimeToFileTime(modified, &expected));
  // Whole seconds are compared: dividing by 10,000,000 ticks drops the sub-second part, which the
  // file system may not store.
  EXPECT_EQ(Ticks(data.ftLastWriteTime) / 10000000, Ticks(expected) / 10000000);
  // Clears the attributes so the folder is not left read-only when the fixture removes it.
  SetFileAttributesA(folder.c_str(), 0);
}

TEST_F(SetTimesByNameTest, MissingPathKeepsNothingChanged) {
  StoredTime modified{2012, 12, 21, 11, 11, 10, 0};
  // The path does not exist; setting its times must fail quietly and must not create it.
  SetTimesByName(PathOf("missing").c_str(), &modified, nullptr, nullptr);
  EXPECT_FALSE(Exists("missing"));
}

#ifndef _WIN32
TEST_F(SetTimesByNameTest, OlderFamilyChangesNothing) {
  std::string folder = PathOf("old");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  WIN32_FIND_DATAA before, after;
  FindClose(FindFirstFileA(folder.c_str(), &before));
  // The version is read once and cached, so the cache must be reset after the variable changes, or
  // WinNtVersion would keep the old value.
  setenv("TAV_WINVER", "0", 1);
  ResetWinNtVersionCache();
  EXPECT_EQ(WinNtVersion(), 0);
  StoredTime modified{1995, 1, 1, 0, 0, 0, 0};
  SetTimesByName(folder.c_str(), &modified, nullptr, nullptr);
  // Unsets the variable and resets the cache again, so later tests see the real version; the check
  // at the end of the test confirms this.
  unsetenv("TAV_WINVER");
  ResetWinNtVersionCache();
  FindClose(FindFirstFileA(folder.c_str(), &after));
  EXPECT_EQ(Ticks(after.ftLastWriteTime), Ticks(before.ftLastWriteTime));
  EXPECT_NE(WinNtVersion(), 0);
}
#endif
