#include "archive/encoded_name.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include "support/wide_text.h"

using tavtest::U16;
using tavtest::W;

using namespace tav;

namespace {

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
