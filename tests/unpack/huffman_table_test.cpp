// The bit reader and the canonical Huffman tables: bit order, positions,
// table build and decode, and the fast prefix table against the plain rule.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/bit_writer.h"
#include "support/lz_stream_writer.h"
#include "unpack/huffman_table.h"

namespace {

using tav::BitReader;
using tav::HuffmanTable;
using tavtest::TestBitWriter;

TEST(BitReader, ReadsMostSignificantBitFirstAndTracksPosition) {
  BitReader r;
  const uint8_t data[] = {0xA5, 0x3C, 0xFF, 0x01};
  r.Load(data, 4);
  EXPECT_EQ(r.PeekBits16(), 0xA53Cu);
  r.SkipBits(3);
  EXPECT_EQ(r.BytePos(), 0);
  EXPECT_EQ(r.BitPos(), 3);
  EXPECT_EQ(r.PeekBits16(), (0xA53CFFu >> 5) & 0xFFFF);
  r.SkipBits(13);
  EXPECT_EQ(r.BytePos(), 2);
  EXPECT_EQ(r.BitPos(), 0);
  r.SkipBits(1);
  r.AlignToByte();
  EXPECT_EQ(r.BytePos(), 3);
  EXPECT_EQ(r.BitPos(), 0);
  r.AlignToByte();  // already aligned: no move
  EXPECT_EQ(r.BytePos(), 3);
  // Past the loaded bytes everything reads as zero.
  EXPECT_EQ(r.PeekBits16(), 0x0100u);
  r.SetPosition(1, 4);
  EXPECT_EQ(r.PeekBits16(), 0xCFF0u);
}

TEST(BitReader, CursorRefillKeepsBitsAcrossWordBoundaries) {
  // Reading odd-sized fields across many refills must give back exactly what
  // was written.
  std::mt19937 gen(7);
  TestBitWriter w;
  std::vector<std::pair<uint32_t, int>> fields;
  for (int i = 0; i < 5000; i++) {
    int n = int(gen() % 17);
    uint32_t v = n == 0 ? 0 : gen() & ((1u << n) - 1);
    fields.push_back({v, n});
    w.Put(v, n);
  }
  BitReader r;
  r.Load(w.Bytes().data(), int(w.Bytes().size()));
  for (auto [v, n] : fields) {
    r.Cursor.Refill();
    ASSERT_EQ(r.Cursor.Read(uint32_t(n)), v);
  }
  EXPECT_EQ(int64_t(r.BytePos()) * 8 + r.BitPos(), int64_t(w.BitCount()));
}

struct Decoded {
  uint32_t symbol;
  uint32_t length;
};

Decoded DecodeBits(const HuffmanTable& t, uint32_t window16) {
  uint8_t bytes[2] = {uint8_t(window16 >> 8), uint8_t(window16)};
  BitReader r;
  r.Load(bytes, 2);
  uint32_t s = tav::DecodeSymbol(r, t);
  return {s, uint32_t(r.BytePos() * 8 + r.BitPos())};
}

TEST(HuffmanTable, SmallTablesDecodeAsTheCanonicalRuleSays) {
  struct Case {
    const char* what;
    std::vector<uint8_t> lengths;
    uint32_t window;
    Decoded expect;
  };
  const Case cases[] = {
      {"{1,1}: bit 0 is the first symbol", {1, 1}, 0x0000, {0, 1}},
      {"{1,1}: bit 1 is the second symbol", {1, 1}, 0x8000, {1, 1}},
      {"all zero: symbol 0 over 15 bits", {0, 0, 0, 0}, 0xFFFF, {0, 15}},
      {"equal lengths in symbol order", {2, 0, 2, 2, 2}, 0x4000, {2, 2}},
      {"equal lengths in symbol order (last)", {2, 0, 2, 2, 2}, 0xC000, {4, 2}},
      {"shorter codes come first", {3, 1, 3, 2}, 0x0000, {1, 1}},
      {"shorter codes come first (2 bits)", {3, 1, 3, 2}, 0x8000, {3, 2}},
      {"shorter codes come first (3 bits)", {3, 1, 3, 2}, 0xE000, {2, 3}},
      {"only the low 4 bits of a length count", {0x11, 0x21}, 0x8000, {1, 1}},
      {"incomplete code: past the last code is the first entry", {0, 2, 2}, 0xC000, {1, 15}},
  };
  for (const Case& c : cases) {
    HuffmanTable t;
    t.Build(c.lengths.data(), int(c.lengths.size()));
    Decoded d = DecodeBits(t, c.window);
    EXPECT_EQ(d.symbol, c.expect.symbol) << c.what;
    EXPECT_EQ(d.length, c.expect.length) << c.what;
  }
}

TEST(HuffmanTable, LongCodesDecodeThroughTheComparisonRule) {
  // Symbol s has length s+1 (1..15), plus a second 15-bit code: complete.
  std::vector<uint8_t> lengths;
  for (int s = 0; s < 15; s++) lengths.push_back(uint8_t(s + 1));
  lengths.push_back(15);
  HuffmanTable t;
  t.Build(lengths.data(), int(lengths.size()));
  std::vector<uint32_t> codes = tavtest::CanonicalCodes(lengths.data(), int(lengths.size()));
  for (size_t s = 0; s < lengths.size(); s++) {
    uint32_t window = codes[s] << (16 - lengths[s]);
    Decoded d = DecodeBits(t, window | ((1u << (16 - lengths[s])) - 1) / 3);  // any following bits
    EXPECT_EQ(d.symbol, s);
    EXPECT_EQ(d.length, lengths[s]);
  }
}

TEST(HuffmanTable, PrefixTableAgreesWithTheRuleForEveryWindow) {
  // Complete, incomplete and over-full sets, big and small alphabets: the
  // prefix table and the plain rule must give the same symbol and length for
  // every 16-bit window.
  std::mt19937 gen(11);
  for (int round = 0; round < 60; round++) {
    int n = round % 3 == 0 ? 299 : round % 3 == 1 ? 60 : 20;
    std::vector<uint8_t> lengths(static_cast<size_t>(n));
    int maxLen = 1 + round % 15;
    for (auto& l : lengths) l = uint8_t(gen() % 4 == 0 ? 0 : 1 + gen() % maxLen);
    HuffmanTable t;
    t.Build(lengths.data(), n);
    for (uint32_t w = 0; w < 65536; w++) {
      uint32_t ruleLength;
      uint32_t ruleSymbol = t.DecodeWindow(w, ruleLength);
      tav::BitCursor c{uint64_t(w) << 48, 64, nullptr};
      uint32_t s = tav::DecodeSymbol(c, t);
      ASSERT_EQ(s, ruleSymbol) << "round " << round << " window " << w;
      ASSERT_EQ(64 - c.Count, ruleLength) << "round " << round << " window " << w;
      ASSERT_LT(s, uint32_t(n));
    }
  }
}

TEST(HuffmanTable, CompleteCodesMatchIndependentCanonicalCodes) {
  // A complete code (Kraft sum exactly 1) from random splits: every code
  // decodes to its symbol whatever bits follow.
  std::mt19937 gen(5);
  for (int round = 0; round < 40; round++) {
    std::vector<uint8_t> lens = {1, 1};
    while (lens.size() < 299) {
      size_t i = gen() % lens.size();
      if (lens[i] >= 15) break;
      lens[i]++;
      lens.insert(lens.begin() + long(gen() % (lens.size() + 1)), lens[i]);
    }
    HuffmanTable t;
    t.Build(lens.data(), int(lens.size()));
    std::vector<uint32_t> codes = tavtest::CanonicalCodes(lens.data(), int(lens.size()));
    for (size_t s = 0; s < lens.size(); s++) {
      uint32_t tail = gen() & ((1u << (16 - lens[s])) - 1);
      Decoded d = DecodeBits(t, codes[s] << (16 - lens[s]) | tail);
      ASSERT_EQ(d.symbol, s);
      ASSERT_EQ(d.length, lens[s]);
    }
  }
}

}  // namespace
