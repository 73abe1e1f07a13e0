// The LZ decoder on hand-built streams: every symbol kind, the distance-based
// length bonuses, recent and low-distance repeats, table headers, solid
// entries, the window wrap and the target-size cut-off.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/lz_stream_writer.h"
#include "support/decode_harness.h"
#include "support/memory_pipe.h"
#include "support/reference_lz.h"
#include "unpack/lz_decoder.h"

namespace {

using tav::LzDecoder;
using tavtest::LzStreamWriter;
using tavtest::MemoryPipe;
using Bytes = std::vector<uint8_t>;

// What the stream should produce, built the plain way.
struct Model {
  Bytes out;
  void Lit(uint8_t b) { out.push_back(b); }
  void Lits(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
  void Match(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) out.push_back(distance <= out.size() ? out[out.size() - distance] : 0);
  }
};

using Harness = tavtest::DecodeHarness;

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(LzDecoder, OneLiteralAndEndOfEntry) {
  LzStreamWriter w;
  w.Header(tavtest::UniformLengths());
  w.Literal('x');
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), Bytes{'x'});
  EXPECT_TRUE(run.decoder->TablesValid);
}

TEST(LzDecoder, EverySymbolKind) {
  LzStreamWriter w;
  Model m;
  w.Header(tavtest::UniformLengths());
  w.RepeatLast();  // before any match: copies nothing
  Bytes start = Text("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  w.Literals(start);
  m.Lits(start);
  struct Step {
    char kind;  // L long, S short, R recent, P previous
    uint32_t a, b;
  };
  const Step steps[] = {
      {'L', 3, 40},   // recent: 40
      {'L', 10, 50},  // 50 40
      {'S', 7, 0},    // 7 50 40
      {'R', 2, 5},    // distance 40 moves to the front: 40 7 50
      {'R', 1, 4},    // 7: 7 40 50
      {'R', 2, 3},    // 50: 50 7 40
      {'P', 0, 0},    // 3 more at 50
      {'R', 0, 257},  // longest repeat length
      {'L', 258, 1},  // longest long-match coding, distance 1 (run)
      {'L', 20, 3},   // longer than its distance: a repeating pattern
      {'L', 100, 9},  // word copy with overlap
      {'S', 256, 0},  // longest short distance
      {'L', 7, 33},   // slot 10: low bits by symbol
  };
  uint32_t prevLength = 0, prevDistance = 0;
  std::vector<uint32_t> recent = {0, 0, 0, 0};
  for (const Step& s : steps) {
    uint32_t length = s.a, distance = s.b;
    switch (s.kind) {
      case 'L':
        w.LongMatch(length, distance);
        recent.insert(recent.begin(), distance);
        break;
      case 'S':
        distance = s.a;
        length = 2;
        w.ShortMatch(distance);
        recent.insert(recent.begin(), distance);
        break;
      case 'R':
        distance = recent[s.a];
        recent.erase(recent.begin() + s.a);
        recent.insert(recent.begin(), distance);
        w.RepeatMatch(int(s.a), s.b);
        length = s.b;
        break;
      case 'P':
        w.RepeatLast();
        length = prevLength;
        distance = prevDistance;
        break;
    }
    recent.resize(4);
    m.Match(length, distance);
    prevLength = length;
    prevDistance = distance;
  }
  w.EndOfEntry();
  Harness run;
  Bytes packed = w.Finish();
  EXPECT_EQ(run.Decode(packed), m.out);
  EXPECT_EQ(tavtest::ReferenceLz::Decode(packed, UINT64_MAX), m.out);
  EXPECT_EQ(run.Decode(packed, UINT64_MAX, false, 36), m.out);
}

TEST(LzDecoder, FarDistancesLengthenTheMatch) {
  // The coded length is the final length minus one at 0x2000 and minus two at
  // 0x40000; a wrong bonus shows in the output size and content.
  struct Case {
    uint32_t distance;
    uint32_t length;
  };
  const Case cases[] = {{0x1FFF, 3}, {0x2000, 4}, {0x2000, 259}, {0x3FFFF, 7}, {0x40000, 5}, {0x400000, 260}};
  for (const Case& c : cases) {
    LzStreamWriter w;
    Model m;
    w.Header(tavtest::UniformLengths());
    std::mt19937 gen(c.distance);
    for (uint32_t i = 0; i < std::min<uint32_t>(c.distance, 0x2100); i++) {
      uint8_t b = uint8_t(gen());
      w.Literal(b);
      m.Lit(b);
    }
    w.LongMatch(c.length, c.distance);
    m.Match(c.length, c.distance);
    w.EndOfEntry();
    Harness run;
    EXPECT_EQ(run.Decode(w.Finish()), m.out) << "distance " << c.distance;
  }
}

TEST(LzDecoder, LowDistanceRepeatCoversFifteenMatches) {
  // After symbol 16 the next fifteen long matches with slot >= 10 read no
  // low-distance symbol; the seventeenth reads one again. The writer mirrors
  // that, so a decoder that reads a symbol too many or too few loses step.
  LzStreamWriter w;
  Model m;
  w.Header(tavtest::UniformLengths());
  std::mt19937 gen(3);
  for (int i = 0; i < 5000; i++) {
    uint8_t b = uint8_t(gen());
    w.Literal(b);
    m.Lit(b);
  }
  w.LongMatch(4, 0x105);  // low bits 4 (value 0x104)
  m.Match(4, 0x105);
  w.LongMatch(5, 0x205, true);  // 16: repeat low bits 4
  m.Match(5, 0x205);
  for (int i = 0; i < 15; i++) {
    uint32_t d = 0x305 + 0x10 * uint32_t(i);
    w.LongMatch(6, d);
    m.Match(6, d);
    w.Literal('x');  // short matches and literals do not count
    m.Lit('x');
    w.ShortMatch(5);
    m.Match(2, 5);
  }
  w.LongMatch(4, 0x109);  // reads a symbol again: low bits 8
  m.Match(4, 0x109);
  w.LongMatch(4, 20);  // slot below 10: plain extra bits, state untouched
  m.Match(4, 20);
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), m.out);
}

TEST(LzDecoder, DeltaTablesWrapModulo16) {
  std::vector<uint8_t> first = tavtest::UniformLengths();
  first[256] = 14;  // end of block
  first['x'] = 14;
  std::vector<uint8_t> second = first;
  for (int s = 0; s < tavtest::kMainSymbols; s++) second[size_t(s)] = 10;
  second['x'] = 1;  // 14 + 3 = 1 (mod 16)
  second[256] = 10;  // 14 + 12 = 10 (mod 16)
  LzStreamWriter w;
  w.Header(first);
  w.Literals(Text("ab"));
  w.EndOfBlock();
  w.Header(second, true);
  w.Literals(Text("xxyx"));
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), Text("abxxyx"));
}

TEST(LzDecoder, HeaderRunCodesAndEscapes) {
  // Code-length code with a 15-bit entry (the (15, 0) pair) and the four run
  // symbols: 17 repeats the previous length 11+ times, 16 3+ times, 19 and 18
  // write zeros, and a run that passes position 403 stops there.
  LzStreamWriter w;
  w.Bits.Put(0, 2);  // LZ, fresh tables
  uint8_t cl[20] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 15, 5, 5, 3, 3, 3, 3};
  w.CodeLengthLengths(cl);
  std::vector<uint32_t> code = tavtest::CanonicalCodes(cl, 20);
  auto put = [&](uint32_t sym, uint32_t extra = 0, int bits = 0) {
    w.Bits.Put(code[sym], cl[sym]);
    w.Bits.Put(extra, bits);
  };
  put(9), put(17, 88, 7);  // main 0..99: 9
  put(19, 89, 7);          // 100..199: absent
  put(18, 2, 3);           // 200..204: absent
  put(9), put(17, 82, 7);  // 205..298: 9
  put(6), put(17, 48, 7);  // distance slots: 6
  put(5), put(16, 7, 3), put(16, 3, 3);  // low: 1 + 10 + 6
  put(5), put(17, 127, 7);               // repeat: 1 + 27, the run stops at 404
  std::vector<uint8_t> lengths = tavtest::UniformLengths();
  for (int s = 100; s < 205; s++) lengths[size_t(s)] = 0;
  w.SetTables(lengths);
  w.Literals(Text("a"));
  w.Literal(210);
  w.Literal(99);
  w.LongMatch(5, 2);
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), (Bytes{'a', 210, 99, 210, 99, 210, 99, 210}));
}

TEST(LzDecoder, ZeroRunInCodeLengthLengthsStopsAtTwenty) {
  LzStreamWriter w;
  w.Bits.Put(0, 2);
  for (int i = 0; i < 16; i++) w.Bits.Put(4, 4);
  w.Bits.Put(15, 4);
  w.Bits.Put(6, 4);  // 8 zeros asked, 4 places left
  std::vector<uint8_t> lengths = tavtest::UniformLengths();
  for (uint8_t l : lengths) w.Bits.Put(l, 4);
  w.SetTables(lengths);
  w.Literals(Text("ok"));
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), Text("ok"));
}

TEST(LzDecoder, StreamsThatEndTheEntryEarly) {
  // A repeat of the previous length as the first of the table lengths, a PPM
  // block, a filter record for a new filter without code: the entry ends
  // there, with what was decoded before handed on. A version other than 29 and 36 decodes nothing.
  LzStreamWriter repeatFirst;
  repeatFirst.Bits.Put(0, 2);
  uint8_t cl[20] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 4, 0, 0, 0};
  repeatFirst.CodeLengthLengths(cl);
  repeatFirst.Bits.Put(tavtest::CanonicalCodes(cl, 20)[16], 4);
  repeatFirst.Bits.Put(0, 3);
  for (int i = 0; i < 500; i++) repeatFirst.Bits.Put(0x5, 4);

  LzStreamWriter ppmLater;
  ppmLater.Header(tavtest::UniformLengths());
  ppmLater.Literals(Text("abc"));
  ppmLater.EndOfBlock();
  ppmLater.Bits.AlignToByte();
  ppmLater.Bits.Put(0xFF, 8);
  ppmLater.Bits.Put(0, 32);

  LzStreamWriter filter;
  filter.Header(tavtest::UniformLengths());
  filter.Literals(Text("de"));
  filter.Main(257);
  filter.Bits.Put(0, 32);
  filter.Literals(Text("fg"));
  filter.EndOfEntry();

  LzStreamWriter plain;
  plain.Header(tavtest::UniformLengths());
  plain.Literals(Text("hi"));
  plain.EndOfEntry();

  struct Case {
    const char* what;
    Bytes packed;
    int version;
    Bytes expect;
  };
  const Case cases[] = {
      {"repeat with no previous length", repeatFirst.Finish(), 29, {}},
      {"PPM block at the start", Bytes{0x80, 0, 0, 0, 0, 0}, 29, {}},
      {"PPM block after an LZ block", ppmLater.Finish(), 29, Text("abc")},
      {"filter record without code", filter.Finish(), 29, Text("de")},
      {"unknown version", plain.Finish(), 20, {}},
      {"empty input", {}, 29, {}},
  };
  for (const Case& c : cases) {
    Harness run;
    EXPECT_EQ(run.Decode(c.packed, 1000, false, c.version), c.expect) << c.what;
    if (c.version == 29) {
      EXPECT_EQ(tavtest::ReferenceLz::Decode(c.packed, 1000), c.expect) << c.what;
    }
  }
}

TEST(LzDecoder, SolidEntriesContinueWindowTablesAndDistances) {
  LzStreamWriter w;
  w.Header(tavtest::UniformLengths());
  w.Literals(Text("solid-start"));
  w.LongMatch(3, 6);
  w.EndOfEntry(false);  // the next entry continues with these tables
  Bytes first = w.Finish();

  w.NextEntry();
  w.LongMatch(5, 14);  // reaches back into the first entry
  w.RepeatMatch(1, 3);  // recent distance 6, from the first entry
  w.EndOfEntry(true);  // the next entry starts with a header
  Bytes second = w.Finish();

  w.NextEntry();
  w.Header(tavtest::UniformLengths());
  w.Literal('!');
  w.RepeatMatch(0, 2);
  w.EndOfEntry();
  Bytes third = w.Finish();

  Model m;
  m.Lits(Text("solid-start"));
  m.Match(3, 6);
  Bytes firstOut = m.out;
  m.Match(5, 14);
  m.Match(3, 6);
  Bytes secondOut(m.out.begin() + 14, m.out.end());
  m.Lit('!');
  m.Match(2, 6);
  Bytes thirdOut(m.out.begin() + 22, m.out.end());

  Harness run;
  EXPECT_EQ(run.Decode(first, 14, false), firstOut);
  EXPECT_TRUE(run.decoder->TablesValid);
  EXPECT_EQ(run.Decode(second, 8, true), secondOut);
  EXPECT_FALSE(run.decoder->TablesValid);
  EXPECT_EQ(run.Decode(third, 3, true), thirdOut);

  // The same second entry without the solid flag has no tables to go on: the
  // first bits read as a block header.
  Harness fresh;
  EXPECT_NE(fresh.Decode(second, 8, false), secondOut);
}

TEST(LzDecoder, OutputStopsAtTargetSize) {
  LzStreamWriter w;
  w.Header(tavtest::UniformLengths());
  w.Literals(Text("0123456789abcdefghij"));
  w.EndOfEntry();
  Bytes twenty = w.Finish();

  LzStreamWriter endless;
  endless.Header(tavtest::UniformLengths());
  endless.Literal('z');
  for (int i = 0; i < 20000; i++) endless.LongMatch(258, 1);  // about 5 MiB
  endless.EndOfEntry();
  Bytes five = endless.Finish();

  Harness run;
  EXPECT_EQ(run.Decode(twenty, 10), Text("0123456789"));
  EXPECT_EQ(run.Decode(twenty, 0), Bytes{});
  EXPECT_EQ(run.Decode(twenty, 20), Text("0123456789abcdefghij"));
  EXPECT_EQ(run.Decode(five, 10), Bytes(10, 'z'));
  // Decoding stopped at the first flush past the target, not at the end.
  EXPECT_LT(run.decoder->WrittenSize, 20000u * 258);
}

TEST(LzDecoder, OutputCrossingTheWindowEndArrivesInTwoPieces) {
  // More than the 4 MiB window, with matches that cross its end and reach
  // back almost a whole window.
  LzStreamWriter w;
  Model m;
  w.Header(tavtest::UniformLengths());
  std::mt19937 gen(9);
  for (int i = 0; i < 3000; i++) {
    uint8_t b = uint8_t(gen());
    w.Literal(b);
    m.Lit(b);
  }
  while (m.out.size() < 0x400000 + 300000) {
    uint32_t length = 200 + gen() % 59;
    uint32_t distance = m.out.size() > 0x3FFF00 && gen() % 4 == 0 ? 0x3FFF00 + gen() % 0x101 : 1 + gen() % 3000;
    w.LongMatch(length, distance);
    m.Match(length, distance);
    if (gen() % 3 == 0) {
      uint8_t b = uint8_t(gen());
      w.Literal(b);
      m.Lit(b);
    }
  }
  w.EndOfEntry();
  Harness run;
  Bytes packed = w.Finish();
  Bytes got = run.Decode(packed);
  EXPECT_TRUE(got == m.out);
  EXPECT_TRUE(got == tavtest::ReferenceLz::Decode(packed, UINT64_MAX));
  size_t total = 0;
  bool pieceEndsAtWindowEnd = false;
  for (size_t n : run.pipe->WriteSizes) {
    total += n;
    if (total == 0x400000) pieceEndsAtWindowEnd = true;
  }
  EXPECT_TRUE(pieceEndsAtWindowEnd);
  EXPECT_EQ(total, m.out.size());
}

}  // namespace
