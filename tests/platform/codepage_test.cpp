#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/strings.h"

namespace {

std::u16string U16(const WCHAR* s) {
  std::u16string out;
  for (; *s; s++) out.push_back(char16_t(*s));
  return out;
}

std::basic_string<WCHAR> W(const std::u16string& s) {
  std::basic_string<WCHAR> out;
  for (char16_t c : s) out.push_back(WCHAR(c));
  return out;
}

// Decodes `encoded` as it follows `narrow` and its NUL in a stored name field.
// The field lives in a block of exactly its size, so any read past it is seen
// by the address sanitizer.
std::u16string Decode(const std::string& narrow, const std::vector<uint8_t>& encoded, int capacity = 1024) {
  std::vector<uint8_t> field(narrow.begin(), narrow.end());
  field.push_back(0);
  field.insert(field.end(), encoded.begin(), encoded.end());
  // One sentinel character past the capacity: the decoder must terminate
  // within the capacity, and must not touch the sentinel.
  std::vector<WCHAR> out(size_t(capacity) + 1, WCHAR(0x7777));
  EncodedNameDecoder state;
  DecodeEncodedName(state, field.data(), int(field.size()), field.data() + narrow.size() + 1, int(encoded.size()),
                    out.data(), capacity);
  EXPECT_EQ(out[size_t(capacity)], WCHAR(0x7777));
  if (capacity == 0) return u"";
  out[size_t(capacity)] = 0;
  const std::u16string result = U16(out.data());
  EXPECT_LT(result.size(), size_t(capacity)) << "not terminated within the capacity";
  return result;
}

std::vector<uint8_t> Encode(const std::u16string& wide, const std::string& narrow) {
  uint8_t buffer[4096];
  const auto w = W(wide);
  const int n = EncodeEncodedName(w.c_str(), narrow.c_str(), buffer, sizeof buffer);
  EXPECT_GE(n, 1);
  return std::vector<uint8_t>(buffer, buffer + (n > 0 ? n : 0));
}

}  // namespace

TEST(EncodedName, DecodesEachOperation) {
  struct Case {
    const char* what;
    std::string narrow;
    std::vector<uint8_t> encoded;
    std::u16string wide;
  } cases[] = {
      {"plain bytes", "abcd", {0x99, 0x00, 'A', 'B', 'C', 'D'}, u"ABCD"},
      {"high byte", "ab", {0x04, 0x50, 0x10, 0x11}, u"\u0410\u0411"},
      {"two-byte character", "a", {0x00, 0x80, 0x2D, 0x4E}, u"\u4E2D"},
      {"copy of the narrow name", "hello", {0x00, 0xC0, 0x03}, u"hello"},
      {"corrected copy", "abc", {0x04, 0xC0, 0x81, 0x10}, u"\u0471\u0472\u0473"},
      {"only the high byte", "x", {0x12}, u""},
      {"nothing at all", "x", {}, u""},
      {"second flags byte", "abcde", {0x00, 0x00, 'a', 'b', 'c', 'd', 0x00, 'e'}, u"abcde"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.narrow, c.encoded), c.wide) << c.what;
}

TEST(EncodedName, OutputIsCutAtTheCapacity) {
  EXPECT_EQ(Decode("abcd", {0x00, 0x00, 'A', 'B', 'C', 'D'}, 3), u"AB");
  EXPECT_EQ(Decode("hello", {0x00, 0xC0, 0x03}, 4), u"hel");
  EXPECT_EQ(Decode("hello", {0x00, 0xC0, 0x03}, 1), u"");
}

TEST(EncodedName, HostileBytesNeverReadOutOfBounds) {
  // Operand bytes missing at the end of the field end the name there.
  EXPECT_EQ(Decode("ab", {0x00, 0x00, 'A', 'B', 'C'}), u"ABC");
  EXPECT_EQ(Decode("ab", {0x00, 0x80, 0x41}), u"");
  EXPECT_EQ(Decode("ab", {0x00, 0x30, 'A', 0x85}), u"A");
  // A run longer than the narrow name reads zeros past the field, which end
  // the name as a terminator would.
  EXPECT_EQ(Decode("ab", {0x00, 0xC0, 0x7F}).substr(0, 2), u"ab");

  std::mt19937 random(7);
  for (int round = 0; round < 3000; round++) {
    std::string narrow(random() % 6, 'n');
    for (char& c : narrow) c = char('a' + random() % 26);
    std::vector<uint8_t> encoded(random() % 24);
    for (uint8_t& b : encoded) b = uint8_t(random());
    const int capacity = int(random() % 12);
    Decode(narrow, encoded, capacity);
    if (HasFailure()) break;
  }
}

TEST(EncodedName, RoundTripsThroughTheEncoder) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  } cases[] = {
      {u"readme.txt", "readme.txt"},
      {u"caf\u00e9.txt", "caf\x82.txt"},
      {u"\u041f\u0440\u0438\u0432\u0435\u0442.doc", "??????.doc"},
      {u"\u4e2d\u6587\u30d5\u30a1\u30a4\u30eb", "??????"},
      {u"mixed \u4e2d and \u0416 and \U0001F600", "mixed ? and ? and ??"},
      {u"longer than narrow", "lon"},
      {u"x", ""},
      {std::u16string(300, u'a') + u"\u0416", std::string(300, 'a') + "?"},
      {std::u16string(200, u'\u0430'), std::string(200, '\xa0')},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> encoded = Encode(c.wide, c.narrow);
    EXPECT_EQ(Decode(c.narrow, encoded), c.wide) << c.narrow;
    // Every truncation decodes to a prefix of the name.
    for (size_t cut = 0; cut < encoded.size(); cut++) {
      const std::u16string part = Decode(c.narrow, std::vector<uint8_t>(encoded.begin(), encoded.begin() + cut));
      ASSERT_EQ(c.wide.compare(0, part.size(), part), 0) << c.narrow << " cut at " << cut;
    }
  }
  // Runs make a name that equals its narrow form cheap: high byte, flags, run.
  EXPECT_EQ(Encode(u"readme.txt", "readme.txt").size(), 3u);
  EXPECT_LE(Encode(std::u16string(200, u'\u0430'), std::string(200, '\xa0')).size(), 8u);
}

TEST(EncodedName, EncoderReportsWhenTheOutputDoesNotFit) {
  uint8_t small[3];
  EXPECT_EQ(EncodeEncodedName(WTEXT("\u4e2d\u6587\u30d5"), "???", small, sizeof small), -1);
}

TEST(Utf8, DecodesAndStopsOnBadInput) {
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
      {"stray continuation", "ab\x80" "cd", 16, u"ab"},
      {"missing continuation", "ab\xC3", 16, u"ab"},
      {"continuation replaced", "ab\xE4\xB8" "c", 16, u"ab"},
      {"bad lead byte", "a\xFF" "b", 16, u"a"},
      {"above the last code point", "a\xF4\x90\x80\x80", 16, u"a"},
      {"overlong forms decode by arithmetic", "\xC0\xAF", 16, u"/"},
      {"no room for a pair", "x\xF0\x9F\x98\x80", 3, u"x"},
      {"room for a pair", "x\xF0\x9F\x98\x80", 4, u"x\U0001F600"},
      {"cut at the capacity", "abcdef", 4, u"abc"},
      {"capacity of one", "abc", 1, u""},
  };
  for (const Case& c : cases) {
    std::vector<WCHAR> out(size_t(c.capacity), WCHAR(0x7777));
    Utf8ToWide(c.utf8, out.data(), c.capacity);
    EXPECT_EQ(U16(out.data()), c.wide) << c.what;
  }
}

TEST(Utf8, WriterRoundTripsEveryUnit) {
  const std::u16string names[] = {u"plain", u"caf\u00e9", u"\u4e2d\u6587", u"smile \U0001F600",
                                  std::u16string(u"lone \xD800 high"), std::u16string(u"lone \xDC00 low")};
  for (const std::u16string& name : names) {
    const auto w = W(name);
    char utf8[64];
    ASSERT_TRUE(WideToUtf8(w.c_str(), utf8, sizeof utf8));
    WCHAR back[64];
    Utf8ToWide(utf8, back, 64);
    EXPECT_EQ(U16(back), name);
  }
  char small[4];
  EXPECT_FALSE(WideToUtf8(WTEXT("\u4e2d\u6587"), small, sizeof small));
  EXPECT_STREQ(small, "");
}

TEST(CodePage, DoubleByteWalking) {
  // A table where 0x81 leads a two-byte character.
  uint8_t table[kLeadByteTableSize] = {};
  table[0x81] = 1;
  table[256] = 1;
  const char text[] = "a\x81\\b\\c\\\x81";
  EXPECT_EQ(FindChar(table, text, '\\'), text + 4);
  EXPECT_EQ(FindLastChar(table, text, '\\'), text + 6);
  EXPECT_EQ(FindChar(table, "\x81\\", '\\'), nullptr);
  EXPECT_EQ(FindChar(table, text, 'z'), nullptr);
  // A lead byte right before the terminator steps by one, onto the NUL.
  ASSERT_EQ(text[8], 0);
  EXPECT_EQ(NextChar(table, text + 7), text + 8);
  EXPECT_EQ(NextChar(table, text + 1), text + 3);
}

TEST(CodePage, AnsiOemAndWideConversions) {
  BuildLeadByteTable(LeadByteTable);
  EXPECT_EQ(LeadByteTable[256], 0);  // the default ANSI page has single bytes only
  char text[] = "caf\xE9";
  WCHAR wide[16];
  ASSERT_TRUE(AnsiToWide(text, wide, 16));
  EXPECT_EQ(U16(wide), u"caf\u00e9");
  char back[16];
  ASSERT_TRUE(WideToAnsi(wide, back, sizeof back));
  EXPECT_STREQ(back, text);
  EXPECT_FALSE(WideToAnsi(wide, back, 3));
  EXPECT_STREQ(back, "");

  AnsiToOem(text, text);
  EXPECT_STREQ(text, "caf\x82");
  EXPECT_STREQ(OemToAnsiForMessage(text), "caf\xE9");
  OemToAnsi(text, text);
  EXPECT_STREQ(text, "caf\xE9");
  EXPECT_EQ(OemCharUpper('q'), 'Q');
  EXPECT_EQ(OemCharUpper(0x82), 0x90);  // e acute, both cases in the OEM page
  EXPECT_EQ(OemCharUpper('7'), '7');

  const std::string longName(3000, 'n');
  EXPECT_EQ(std::strlen(OemToAnsiForMessage(longName.c_str())), 1023u);
}

TEST(CodePage, LittleEndianBytes) {
  const WCHAR text[] = {'A', 0x20AC, 0};
  uint8_t bytes[8];
  std::memset(bytes, 0xEE, sizeof bytes);
  WideToLeBytes(text, bytes, 8);
  const uint8_t expected[] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
  WCHAR back[4] = {9, 9, 9, 9};
  LeBytesToWide(bytes, back, 4);
  EXPECT_EQ(U16(back), u"A\u20AC");
  EXPECT_EQ(back[3], 9);  // nothing written past the terminator
  WCHAR limited[2] = {9, 9};
  LeBytesToWide(bytes, limited, 1);
  EXPECT_EQ(limited[0], 'A');
  EXPECT_EQ(limited[1], 9);
}
