/*
 * Checks the UTF-8 and UTF-16 converters in the platform layer against a table of well-formed and
 * ill-formed inputs, then checks boundary values and random round trips. A small local helper
 * walks a byte string with the single-character decoder, which the whole-string converter results
 * are compared against. The tables fix the replacement rule: each ill-formed piece becomes one
 * U+FFFD and decoding resumes right after it. The round-trip test builds random text from scalar
 * values only, so every expected result is exact.
 */
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Whether every character of the text is well-formed, by the character decoder.
bool AllValidUtf8(const std::string& s) {
  // Walks the text one decoded character at a time, moving on by the size the decoder reports; the
  // first invalid piece ends the walk with false, and empty text is valid.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const DecodedChar c = DecodeUtf8Char(p + i, s.size() - i);
    if (!c.Valid) return false;
    i += c.Size;
  }
  return true;
}

}  // namespace

// Each case gives the bytes, the exact UTF-16 they must become and whether the single-character
// decoder finds every piece valid. A form that starts correctly but is cut short yields one U+FFFD
// for the whole cut piece, as in the two cut-short cases. Overlong forms, encoded surrogates and
// values above the last code point yield one U+FFFD per byte instead.
TEST(Utf, Utf8DecodingReplacesEachIllFormedPiece) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
    bool valid;
  } cases[] = {
      {"empty", "", u"", true},
      {"ascii", "abc", u"abc", true},
      {"zero byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      {"two bytes", "\xC3\xA9", u"\u00E9", true},
      {"three bytes", "\xE4\xB8\xAD", u"\u4E2D", true},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"last before the surrogates", "\xED\x9F\xBF", u"\uD7FF", true},
      {"stray continuation", "a\x80" "b", u"a\uFFFDb", false},
      {"two stray continuations", "\x80\xBF", u"\uFFFD\uFFFD", false},
      {"lead byte at the end", "a\xC3", u"a\uFFFD", false},
      {"lead byte before ascii", "\xC3(", u"\uFFFD(", false},
      {"three-byte form cut short", "\xE4\xB8" "c", u"\uFFFDc", false},
      {"four-byte form cut at the end", "\xF0\x9F\x98", u"\uFFFD", false},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", false},
      {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
      {"encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"bytes no form uses", "\xF5\xFE\xFF", u"\uFFFD\uFFFD\uFFFD", false},
      {"good text after bad", "\xFFok\xE2\x82\xAC", u"\uFFFDok\u20AC", false},
  };
  // Both checks run on every case, so the whole-string converter and the character decoder must
  // agree on which inputs are ill-formed.
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.what;
    EXPECT_EQ(AllValidUtf8(c.utf8), c.valid) << c.what;
  }
}

// A surrogate with no partner on the right side is replaced by the three-byte UTF-8 form of
// U+FFFD, one per unit. In the last case only the lone high surrogate is replaced, and the
// well-formed pair after it still becomes one four-byte character.
TEST(Utf, Utf16EncodingReplacesUnpairedSurrogates) {
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"ascii", u"abc", "abc"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"high surrogate at the end", std::u16string{u'a', char16_t(0xD800)}, "a\xEF\xBF\xBD"},
      {"high surrogate before a letter", std::u16string{char16_t(0xD800), u'b'}, "\xEF\xBF\xBD" "b"},
      {"low surrogate alone", std::u16string{char16_t(0xDC00)}, "\xEF\xBF\xBD"},
      {"low before high", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high, then a pair", std::u16string{char16_t(0xD800), char16_t(0xD83D), char16_t(0xDE00)},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.what;
}

// The values sit at each point where the UTF-8 length changes, plus the two ends of the surrogate
// range and the first value past U+10FFFF. Those last three must come out as U+FFFD rather than as
// their raw bit patterns.
TEST(Utf, EncodersWriteOnlyScalarValues) {
  struct Case {
    char32_t c;
    std::string utf8;
  } cases[] = {
      {0x7F, "\x7F"},          {0x80, "\xC2\x80"},          {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},     {0x10000, "\xF0\x90\x80\x80"},
      {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"},    {0x110000, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // kMaxUtf8CharSize bytes is enough for the longest form either encoder writes, including the
    // replacement character.
    uint8_t bytes[kMaxUtf8CharSize];
    const size_t n = EncodeUtf8Char(c.c, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), n), c.utf8) << std::hex << uint32_t(c.c);
    char16_t units[2];
    // The UTF-16 encoder is checked through Utf16ToUtf8, so its one or two units, whichever count
    // m reports, must give the same UTF-8 as the direct encoder.
    const size_t m = EncodeUtf16Char(c.c, units);
    EXPECT_EQ(Utf16ToUtf8(units, m), c.utf8) << std::hex << uint32_t(c.c);
  }
}

TEST(Utf, EveryScalarValueRoundTrips) {
  // A fixed seed makes every run draw the same 200 × 40 values, so a failure can be reproduced.
  std::mt19937 random(11);
  for (int round = 0; round < 200; round++) {
    std::u16string text;
    for (int k = 0; k < 40; k++) {
      // The modulus gives values from 0 through 0x10FFFF.
      char32_t c = char32_t(random() % 0x110000);
      // Shifts the surrogate range down by 0x800 so only scalar values remain: 0xD800 becomes
      // 0xD000 and 0xDFFF becomes 0xD7FF.
      if (c >= 0xD800 && c <= 0xDFFF) c -= 0x800;
      char16_t units[2];
      // Appends only the units the encoder reports writing, 1 below 0x10000 and 2 at or above it.
      text.append(units, EncodeUtf16Char(c, units));
    }
    const std::string utf8 = Utf16ToUtf8(text);
    // ASSERT rather than EXPECT stops at the first bad round so one fault does not repeat 200
    // times.
    ASSERT_TRUE(AllValidUtf8(utf8));
    ASSERT_EQ(Utf8ToUtf16(utf8), text);
  }
}
