/*
 * Tests the growable array DynArray, the TextList of narrow and wide string pairs, and the bounded
 * string helpers. The DynArray tests pin down its growth rule and copying, the TextList tests its
 * read cursor and its handling of missing wide strings, and the string tests the return value and
 * NUL placement of each copy, append, search, compare and parse call at the edge of its buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dyn_array.h"
#include "platform/strings.h"
#include "platform/text_list.h"

TEST(DynArray, GrowsByAQuarterPlus32OneElementAtATime) {
  DynArray<int32_t> a;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 200; i++) {
    a.Push(i);
    if (capacities.empty() || capacities.back() != a.GetCapacity()) capacities.push_back(a.GetCapacity());
  }
  // Growth is old capacity plus a quarter plus 32, with the quarter rounded down: 0→32,
  // 32+8+32=72, 72+18+32=122, 122+30+32=184, 184+46+32=262.
  EXPECT_EQ(capacities, (std::vector<int32_t>{32, 72, 122, 184, 262}));
  for (int i = 0; i < 200; i++) ASSERT_EQ(a[i], i);
}

TEST(DynArray, LargeStepGoesStraightToTheSizeNeeded) {
  DynArray<uint8_t> a;
  // Growth from empty would give only 32, which is less than the 1000 needed, so the capacity
  // becomes exactly the size needed.
  a.Add(1000);
  EXPECT_EQ(a.GetSize(), 1000);
  EXPECT_EQ(a.GetCapacity(), 1000);
  a.Add(1);  // 1000 + 250 + 32
  EXPECT_EQ(a.GetCapacity(), 1282);
  // A negative count leaves the size unchanged.
  a.Add(-5);  // ignored
  EXPECT_EQ(a.GetSize(), 1001);
}

TEST(DynArray, ExactSizeCopyAndReset) {
  DynArray<WCHAR> a(5);
  EXPECT_EQ(a.GetSize(), 5);
  EXPECT_EQ(a.GetCapacity(), 5);
  for (int i = 0; i < 5; i++) a[i] = WCHAR('a' + i);
  DynArray<WCHAR> b;
  b.Push('z');
  // Assignment replaces the one pushed element and gives b its own block, so that resetting a does
  // not affect b.
  b = a;
  ASSERT_EQ(b.GetSize(), 5);
  EXPECT_EQ(b[4], WCHAR('e'));
  EXPECT_NE(b.Data(), a.Data());
  a.Reset();
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetCapacity(), 0);
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(b[0], WCHAR('a'));
}

TEST(DynArray, PushOfOwnElementSurvivesGrowth) {
  DynArray<int64_t> a;
  for (int i = 0; i < 32; i++) a.Push(1000 + i);
  ASSERT_EQ(a.GetCapacity(), 32);
  // At capacity, Push must copy its argument before the block moves, or a[0] would be read from
  // freed memory.
  a.Push(a[0]);  // the block moves while the argument still points into it
  EXPECT_EQ(a[32], 1000);
}

TEST(TextList, EntriesWithoutWideStringStayWithoutOne) {
  TextList list;
  EXPECT_EQ(list.AppendText("first"), 0);
  // AppendText returns the offset of the entry in the narrow store: "first" and its NUL take 6
  // bytes, so "second" starts at 6.
  EXPECT_EQ(list.AppendText("second", WTEXT("zweite")), 6);
  list.AppendText("third", WTEXT(""));  // an empty wide string counts as none
  list.AppendText("fourth", WTEXT("vierte"));
  EXPECT_EQ(list.GetCount(), 4);

  struct Expect {
    const char* narrow;
    const WCHAR* wide;
  } expected[] = {{"first", nullptr}, {"second", WTEXT("zweite")}, {"third", nullptr}, {"fourth", WTEXT("vierte")}};
  // Two passes: RestartReading must rewind the cursor, so the second pass sees the same four
  // entries.
  for (int pass = 0; pass < 2; pass++) {
    for (const Expect& e : expected) {
      const char* narrow;
      const WCHAR* wide;
      ASSERT_TRUE(list.NextText(&narrow, &wide));
      EXPECT_STREQ(narrow, e.narrow);
      if (e.wide == nullptr)
        EXPECT_EQ(wide, nullptr) << e.narrow;
      else
        EXPECT_EQ(CompareWide(wide, e.wide), 0) << e.narrow;
    }
    const char* narrow = "x";
    // At the end NextText returns false, sets the narrow pointer to null and accepts a null wide
    // pointer.
    EXPECT_FALSE(list.NextText(&narrow, nullptr));
    EXPECT_EQ(narrow, nullptr);
    list.RestartReading();
  }
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  // After Clear the list is empty, and NextText returns false even when both output pointers are
  // null.
  EXPECT_FALSE(list.NextText(nullptr, nullptr));
}

TEST(TextList, CopyNextTextCutsAndTerminates) {
  TextList list;
  list.AppendText("abcdefgh", WTEXT("ABCDEFGH"));
  list.AppendText("ij");
  char narrow[4];
  WCHAR wide[4];
  // With a size of 4, each copy keeps 3 characters and a NUL, so "abcdefgh" is cut to "abc" in
  // both widths.
  ASSERT_TRUE(list.CopyNextText(narrow, wide, 4));
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(CompareWide(wide, WTEXT("ABC")), 0);
  ASSERT_TRUE(list.CopyNextText(narrow, wide, 4));
  EXPECT_STREQ(narrow, "ij");
  // An entry that has no wide string gives an empty wide copy.
  EXPECT_EQ(wide[0], 0);
  EXPECT_FALSE(list.CopyNextText(narrow, wide, 4));
  // At the end CopyNextText returns false and leaves an empty narrow string.
  EXPECT_STREQ(narrow, "");
}

TEST(Strings, CopiesAndAppends) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // CopyStringN stops after 3 characters without a NUL, so the fourth byte is still 'x'.
  CopyStringN(buf, "abcdef", 3);  // no NUL at the limit
  EXPECT_EQ(std::string(buf, 4), "abcx");
  // CopyString returns a pointer to the NUL it wrote, here buf + 2.
  EXPECT_EQ(CopyString(buf, "hi"), buf + 2);
  // "hi" plus "123456" would need 9 bytes with its NUL but buf has 8, so the append is refused and
  // buf is unchanged; "12345" needs exactly 8 and fits.
  EXPECT_FALSE(AppendStringSafe(buf, "123456", sizeof buf));
  EXPECT_STREQ(buf, "hi");
  EXPECT_TRUE(AppendStringSafe(buf, "12345", sizeof buf));
  EXPECT_STREQ(buf, "hi12345");
  // CopyStringSafe truncates to 7 characters plus NUL and returns false to report the cut.
  EXPECT_FALSE(CopyStringSafe(buf, "0123456789", sizeof buf));
  EXPECT_STREQ(buf, "0123456");

  WCHAR w[4];
  EXPECT_FALSE(WideCopySafe(w, WTEXT("abcd"), 4));
  EXPECT_EQ(CompareWide(w, WTEXT("abc")), 0);
  // Unlike CopyString, WideCopy is expected to return one past the NUL: "ab" gives w + 3.
  EXPECT_EQ(WideCopy(w, WTEXT("ab")), w + 3);
  const WCHAR* path = WTEXT("a\\b\\c?");
  // The wide path is a\b\c? with its backslashes at indexes 1 and 3 and the '?' at index 5.
  EXPECT_EQ(WideFindLastChar(path, WCHAR('\\')), path + 3);
  EXPECT_EQ(WideFindChar(path, WCHAR('\\')), path + 1);
  EXPECT_EQ(WideFindAnyOf(path, WTEXT("*?")), path + 5);
  EXPECT_EQ(WideFindAnyOf(path, WTEXT("*")), nullptr);
}

TEST(Strings, ComparisonsAndNumbers) {
  EXPECT_EQ(CompareNoCase("Readme.TXT", "readme.txt"), 0);
  EXPECT_NE(CompareNoCase("a", "b"), 0);
  EXPECT_EQ(CompareNoCaseN("DIR\\file", "dir", 3), 0);
  // "di" ends before 3 characters have been compared, so it differs from "dir" instead of matching
  // a prefix.
  EXPECT_NE(CompareNoCaseN("di", "dir", 3), 0);  // a shorter string is compared whole
  EXPECT_EQ(CompareBytes("abc", "abd", 2), 0);
  // CompareBytes looks at exactly n bytes, so the difference at index 2 is seen only when n is 3.
  EXPECT_EQ(CompareBytes("abc", "abd", 3), -1);
  // ParseDecimal skips leading zeros, stops at the first character that is not a digit, returns 0
  // when there is no digit, and clamps overflow to INT64_MAX.
  EXPECT_EQ(ParseDecimal("0042x"), 42);
  EXPECT_EQ(ParseDecimal("x1"), 0);
  EXPECT_EQ(ParseDecimal("99999999999999999999999"), INT64_MAX);
  EXPECT_STREQ(FindAnyOf("abc/def\\x", "\\/"), "/def\\x");
  EXPECT_EQ(FindAnyOf("abc", "xy"), nullptr);
}

TEST(Strings, FormatStringIsBoundedAndTerminated) {
  char buf[8];
  EXPECT_EQ(FormatString(buf, sizeof buf, "%s-%d", "ab", 7), 4);
  EXPECT_STREQ(buf, "ab-7");
  // FormatString returns the length it stored, not the full formatted length, and cuts the result
  // to the buffer size minus one: 7 characters.
  EXPECT_EQ(FormatString(buf, sizeof buf, "%s", "0123456789"), 7);
  EXPECT_STREQ(buf, "0123456");
}
