/*
 * Exercises text conversions in their buffer forms. UTF-8 converts to and from wide strings, with
 * capacities counted in units that include the terminator. A double-byte code page is walked
 * through a lead-byte table, and ANSI and OEM text of the default page is converted both ways.
 * Wide strings are written as little-endian byte pairs and read back. Output buffers start filled
 * with marker values, so a missing terminator or a write past one shows up in the comparisons.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/strings.h"
#include "support/wide_text.h"

using tavtest::U16;
using tavtest::W;


// The codec's rules are tested in utf_test.cpp; these are the buffer forms.
TEST(Utf8, WideBufferHoldsWhatFits) {
  struct Case {
    const char* what;
    const char* utf8;
    int capacity;
    std::u16string wide;
  } cases[] = {
      {"ascii", "abc", 16, u"abc"},
      {"two bytes", "caf\xC3\xA9", 16, u"caf\u00e9"},
      {"three bytes", "\xE4\xB8\xAD", 16, u"\u4e2d"},
      {"four bytes", "x\xF0\x9F\x98\x80", 16, u"x\U0001F600"},
      {"bad input is replaced, not cut", "ab\x80" "cd", 16, u"ab\uFFFDcd"},
      {"overlong forms are replaced", "\xC0\xAF", 16, u"\uFFFD\uFFFD"},
      {"no room for a pair", "x\xF0\x9F\x98\x80", 3, u"x"},
      {"room for a pair", "x\xF0\x9F\x98\x80", 4, u"x\U0001F600"},
      {"cut at the capacity", "abcdef", 4, u"abc"},
      {"capacity of one", "abc", 1, u""},
  };
  for (const Case& c : cases) {
    // The capacity counts the terminator: four units hold x, a surrogate pair and the zero, three
    // hold only x, and abcdef in four gives abc.
    std::vector<WCHAR> out(size_t(c.capacity), WCHAR(0x7777));
    Utf8ToWide(c.utf8, out.data(), c.capacity);
    EXPECT_EQ(U16(out.data()), c.wide) << c.what;
  }
}

TEST(Utf8, WideNamesRoundTripAndLoneSurrogatesAreReplaced) {
  struct Case {
    std::u16string wide;
    const char* utf8;
    std::u16string back;
  } cases[] = {
      {u"plain", "plain", u"plain"},
      {u"caf\u00e9", "caf\xC3\xA9", u"caf\u00e9"},
      {u"\u4e2d\u6587", "\xE4\xB8\xAD\xE6\x96\x87", u"\u4e2d\u6587"},
      {u"smile \U0001F600", "smile \xF0\x9F\x98\x80", u"smile \U0001F600"},
      {std::u16string(u"lone \xD800 high"), "lone \xEF\xBF\xBD high", u"lone \uFFFD high"},
      {std::u16string(u"lone \xDC00 low"), "lone \xEF\xBF\xBD low", u"lone \uFFFD low"},
  };
  for (const Case& c : cases) {
    const auto w = W(c.wide);
    char utf8[64];
    // Each sample goes to UTF-8 and back; a lone surrogate of either kind becomes the replacement
    // character and returns as U+FFFD.
    ASSERT_TRUE(WideToUtf8(w.c_str(), utf8, sizeof utf8));
    EXPECT_STREQ(utf8, c.utf8);
    WCHAR back[64];
    Utf8ToWide(utf8, back, 64);
    EXPECT_EQ(U16(back), c.back);
  }
  char small[4];
  // Two three-byte characters need seven bytes with the terminator, so in four the call fails and
  // leaves an empty string.
  EXPECT_FALSE(WideToUtf8(WTEXT("\u4e2d\u6587"), small, sizeof small));
  EXPECT_STREQ(small, "");
}

TEST(CodePage, DoubleByteWalking) {
  // A table where 0x81 leads a two-byte character.
  uint8_t table[kLeadByteTableSize] = {};
  // Setting index 256 marks the page as having lead bytes, the opposite of the default-page check
  // below.
  table[0x81] = 1;
  table[256] = 1;
  const char text[] = "a\x81\\b\\c\\\x81";
  // The backslash at offset 2 is the trail byte of 0x81 and is skipped, so the first match is at 4
  // and the last at 6; a string whose only backslash is a trail byte has no match.
  EXPECT_EQ(FindChar(table, text, '\\'), text + 4);
  EXPECT_EQ(FindLastChar(table, text, '\\'), text + 6);
  EXPECT_EQ(FindChar(table, "\x81\\", '\\'), nullptr);
  EXPECT_EQ(FindChar(table, text, 'z'), nullptr);
  // A lead byte right before the terminator steps by one, onto the NUL.
  ASSERT_EQ(text[8], 0);
  EXPECT_EQ(NextChar(table, text + 7), text + 8);
  // A lead byte followed by a trail byte steps over both, from offset 1 to 3.
  EXPECT_EQ(NextChar(table, text + 1), text + 3);
}

TEST(CodePage, AnsiOemAndWideConversions) {
  // Fills the shared LeadByteTable for the default ANSI page.
  BuildLeadByteTable(LeadByteTable);
  EXPECT_EQ(LeadByteTable[256], 0);  // the default ANSI page has single bytes only
  char text[] = "caf\xE9";
  WCHAR wide[16];
  ASSERT_TRUE(AnsiToWide(text, wide, 16));
  EXPECT_EQ(U16(wide), u"caf\u00e9");
  char back[16];
  ASSERT_TRUE(WideToAnsi(wide, back, sizeof back));
  EXPECT_STREQ(back, text);
  // Three bytes cannot hold four characters and the terminator; the failed call leaves an empty
  // string.
  EXPECT_FALSE(WideToAnsi(wide, back, 3));
  EXPECT_STREQ(back, "");

  // Converts in place, with source and destination the same buffer, then back again.
  AnsiToOem(text, text);
  EXPECT_STREQ(text, "caf\x82");
  EXPECT_STREQ(OemToAnsiForMessage(text), "caf\xE9");
  OemToAnsi(text, text);
  EXPECT_STREQ(text, "caf\xE9");
  EXPECT_EQ(OemCharUpper('q'), 'Q');
  EXPECT_EQ(OemCharUpper(0x82), 0x90);  // e acute, both cases in the OEM page
  EXPECT_EQ(OemCharUpper('7'), '7');

  const std::string longName(3000, 'n');
  // A 3000-character name comes back cut to 1023 characters.
  EXPECT_EQ(std::strlen(OemToAnsiForMessage(longName.c_str())), 1023u);
}

TEST(CodePage, LittleEndianBytes) {
  const WCHAR text[] = {'A', 0x20AC, 0};
  uint8_t bytes[8];
  std::memset(bytes, 0xEE, sizeof bytes);
  // Two bytes per unit, low byte first, terminator included: 41 00, AC 20, 00 00; the last two
  // bytes keep their 0xEE.
  WideToLeBytes(text, bytes, 8);
  const uint8_t expected[] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
  WCHAR back[4] = {9, 9, 9, 9};
  // Reading back stops at the terminator within a capacity of 4, leaving back[3] untouched.
  LeBytesToWide(bytes, back, 4);
  EXPECT_EQ(U16(back), u"A\u20AC");
  EXPECT_EQ(back[3], 9);  // nothing written past the terminator
  WCHAR limited[2] = {9, 9};
  // With a capacity of one only A is written, and nothing follows it.
  LeBytesToWide(bytes, limited, 1);
  EXPECT_EQ(limited[0], 'A');
  EXPECT_EQ(limited[1], 9);
}
