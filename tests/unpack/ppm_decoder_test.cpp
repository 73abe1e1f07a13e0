// The PPM decoder on streams built by hand from the format (a range encoder
// written here from the coder's rules, intervals worked out from the model's
// rules), block headers, every escape command, switches between PPM and LZ
// within an entry and across solid entries, and damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "support/filter_record_writer.h"
#include "support/lz_stream_writer.h"
#include "support/decode_harness.h"
#include "support/memory_pipe.h"
#include "unpack/lz_decoder.h"
#include "vm_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tav::LzDecoder;
using tav::PpmEncoder;

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using Harness = tavtest::DecodeHarness;

// The range coder as the format describes it: the total divides the range,
// the symbol's share is added to the low end, and whole bytes leave from the
// top while the low end and its range differ only below the top byte (or the
// range has become narrower than 2^15, which then is cut to the next
// 2^15 boundary).
struct HandCoder {
  uint32_t low = 0, range = 0xFFFFFFFF;
  Bytes out;

  void Code(uint32_t from, uint32_t to, uint32_t total) {
    range /= total;
    Put(from, to);
  }
  void CodeSingle(uint32_t from, uint32_t to) {
    range >>= 14;
    Put(from, to);
  }
  Bytes Finish() {
    for (int i = 0; i < 4; i++) {
      out.push_back(uint8_t(low >> 24));
      low <<= 8;
    }
    return out;
  }

 private:
  void Put(uint32_t from, uint32_t to) {
    low += range * from;
    range *= to - from;
    for (;;) {
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= (1u << 15)) return;
        range = (0 - low) & 0x7FFF;
      }
      out.push_back(uint8_t(low >> 24));
      low <<= 8;
      range <<= 8;
    }
  }
};

// A fresh order-2 model, 1 MiB, escape byte unchanged (2).
const Bytes kOrder2Header = {0x80 | 0x20 | 0x01, 0x00};

TEST(PpmDecoder, FirstSymbolsOfAFreshModelFromHandBuiltStreams) {
  // 1. The root holds 256 states of weight 1 and the sum 257: 'a' is the
  //    range [97, 98). It gains 4 and moves before '`'.
  // 2. Again from the root (the order drop is not 0 and no successor
  //    exists yet): 96 states of weight 1 precede 'a' (now 5), sum 261.
  // 3. Now the order-1 context of "a" exists with 'a' as its only state,
  //    weight 1 + (2*8 + 3*1 - 1) / (2*1) = 10. Its probability cell is
  //    row 9, column 0 (no hit before) + 6 (root has 256 states) + 8 (the
  //    previous symbol is high) + 16 ('a' is high) + 32 (run count below
  //    zero) = 62: 16384 - 0x6632 / 11 = 14006.
  HandCoder aaa;
  aaa.Code(97, 98, 257);
  aaa.Code(96, 101, 261);
  aaa.CodeSingle(0, 14006);
  Harness run;
  EXPECT_EQ(run.Decode(kOrder2Header + aaa.Finish(), 3), Text("aaa"));

  // The same with 'b' third: the single state escapes ([14006, 16384)), and
  // the root codes 'b' among its 255 unmasked states plus the escape weight
  // 1 of a full context: 95 + '_' + '`' come first, so [97, 98) of 256.
  HandCoder aab;
  aab.Code(97, 98, 257);
  aab.Code(96, 101, 261);
  aab.CodeSingle(14006, 16384);
  aab.Code(97, 98, 256);
  Harness other;
  EXPECT_EQ(other.Decode(kOrder2Header + aab.Finish(), 3), Text("aab"));
}

TEST(PpmDecoder, EscapeFromTheRootIsAnError) {
  // After 'x' the root's weights add up to 255 + 5 of its sum 261: the
  // escape is [260, 261), and the root has no parent to go to. The entry
  // stops after what was decoded before.
  HandCoder c;
  c.Code(120, 121, 257);  // 'x'
  c.Code(260, 261, 261);
  Harness run;
  EXPECT_EQ(run.Decode(kOrder2Header + c.Finish(), 10), Text("x"));
}

TEST(PpmDecoder, BlockHeaders) {
  struct Case {
    const char* what;
    Bytes header;
    bool accepted;
    int order;
    uint32_t megabytes;
    int escape;
  } cases[] = {
      {"order 6, 1 MiB", {0xA5, 0x00}, true, 6, 1, 2},
      {"order bits 0x1F: 64", {0xBF, 0x03}, true, 64, 4, 2},
      {"order bits 0x10: 19", {0xB0, 0x00}, true, 19, 1, 2},
      {"order bits 0x0F: 16", {0xAF, 0x01}, true, 16, 2, 2},
      {"escape byte", {0xE3, 0x00, 0x7E}, true, 4, 1, 0x7E},
      {"largest arena", {0xA1, 0xFF}, true, 2, 256, 2},
      {"order 1 frees", {0xA0, 0x00}, false, 0, 0, 2},
      {"no model to continue", {0x85}, false, 0, 0, 2},
  };
  for (const Case& c : cases) {
    Harness run;
    // Four coder bytes that decode whatever they decode; the input then ends.
    run.Decode(c.header + Bytes{0, 0, 0, 0}, 1000);
    const tav::PpmModel& m = run.decoder->PpmModelState();
    EXPECT_EQ(run.decoder->PpmEscapeByte(), c.escape) << c.what;
    if (!c.accepted) {
      EXPECT_FALSE(m.Arena.HasMemory()) << c.what;
      continue;
    }
    EXPECT_EQ(m.OrderLimit, c.order) << c.what;
    EXPECT_EQ(m.RunInit, -(c.order < 12 ? c.order : 12) - 1) << c.what;
    EXPECT_EQ(m.Arena.ArenaSize, c.megabytes << 20) << c.what;
  }
}

Bytes TextData(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  const char* words[] = {"range ", "coder ", "escape ", "symbol ", "the ", "model\n", "arena ", "of "};
  Bytes b;
  while (b.size() < size)
    for (const char* c = words[gen() % 8]; *c && b.size() < size; c++) b.push_back(uint8_t(*c));
  return b;
}

TEST(PpmDecoder, HeaderWithoutNewModelContinuesAndKeepsTheArena) {
  Bytes first = TextData(20000, 1), second = TextData(20000, 2);
  tav::LzEncoder lz(3);
  PpmEncoder ppm(5, 2);
  Bytes packed1, packed2;
  ASSERT_TRUE(ppm.EncodeEntry(first.data(), first.size(), false, lz, packed1));
  ASSERT_TRUE(ppm.EncodeEntry(second.data(), second.size(), true, lz, packed2));
  EXPECT_EQ(packed2[0] & 0x20, 0);  // the solid entry continues the model

  Harness run;
  EXPECT_EQ(run.Decode(packed1, first.size()), first);
  const uint8_t* base = run.decoder->PpmModelState().Arena.Base;
  uint32_t textTop = run.decoder->PpmModelState().Arena.TextTop;
  EXPECT_EQ(run.Decode(packed2, second.size(), true), second);
  EXPECT_EQ(run.decoder->PpmModelState().Arena.Base, base);
  EXPECT_GT(run.decoder->PpmModelState().Arena.TextTop, textTop);  // the same text area grew on

  // A new model of the same size reuses the block; another size replaces it.
  Bytes again;
  PpmEncoder same(5, 2), bigger(5, 3);
  tav::LzEncoder lz2(3);
  ASSERT_TRUE(same.EncodeEntry(first.data(), first.size(), false, lz2, again));
  EXPECT_EQ(run.Decode(again, first.size()), first);
  EXPECT_EQ(run.decoder->PpmModelState().Arena.Base, base);
  ASSERT_TRUE(bigger.EncodeEntry(first.data(), first.size(), false, lz2, again));
  EXPECT_EQ(run.Decode(again, first.size()), first);
  EXPECT_EQ(run.decoder->PpmModelState().Arena.ArenaSize, 3u << 20);
}

// A PPM block from symbols: literals (the escape byte doubled as escape, 1)
// and raw escape commands.
struct PpmStream {
  PpmEncoder enc{4, 1};
  Bytes out;
  uint8_t escape;

  explicit PpmStream(uint8_t esc = 2, bool newEscape = false) : escape(esc) {
    enc.BeginBlock(out, true, newEscape ? esc : -1);
  }
  void Literals(const Bytes& bytes) {
    for (uint8_t b : bytes) {
      enc.PutSymbol(b);
      if (b == escape) enc.PutSymbol(1);
    }
  }
  void Command(const Bytes& symbols) {
    enc.PutSymbol(escape);
    for (uint8_t s : symbols) enc.PutSymbol(s);
  }
  Bytes End() {
    Command({2});
    enc.EndBlock();
    return out;
  }
};

TEST(PpmDecoder, EscapeCommands) {
  struct Case {
    const char* what;
    Bytes command;
    Bytes expected;  // after "abcdef"
  } cases[] = {
      {"escape, 1: the escape byte", {1}, {2}},
      {"escape, 6: the escape byte", {6}, {2}},
      {"escape, 200: the escape byte", {200}, {2}},
      {"escape, 5, 0: four bytes at distance 1", {5, 0}, Text("ffff")},
      {"escape, 5, 3: seven bytes at distance 1", {5, 3}, Text("fffffff")},
      {"escape, 4: 32 + 1 bytes at distance 2 + 3", {4, 0, 0, 3, 1},
       Text("bcdefbcdefbcdefbcdefbcdefbcdefbcd")},
      {"escape, 2: the entry ends", {2}, {}},
  };
  for (const Case& c : cases) {
    PpmStream s;
    s.Literals(Text("abcdef"));
    s.Command(c.command);
    s.Literals(Text("z"));
    Harness run;
    Bytes expected = Text("abcdef") + c.expected;
    if (c.command != Bytes{2}) expected = expected + Text("z");
    EXPECT_EQ(run.Decode(s.End()), expected) << c.what;
  }
}

TEST(PpmDecoder, LongPpmMatchBeyondTheLzMarginIsByteExact) {
  // Escape 4 with length 255 copies 287 bytes (the first at distance
  // 0x010002 + 2, its three bytes most significant first); decoded up to the
  // window's end so that the copy crosses it and the flush margin is
  // exercised.
  Bytes head = TextData(LzDecoder::kWindowSize - 100, 7);
  tav::LzEncoder lz(3);
  PpmEncoder ppm(4, 8);
  Bytes packed;
  ppm.BeginBlock(packed, true, 0xFF);
  for (uint8_t b : head) {
    ppm.PutSymbol(b);
    if (b == 0xFF) ppm.PutSymbol(1);
  }
  for (Bytes cmd : {Bytes{4, 1, 0, 2, 255}, Bytes{4, 0, 0, 0, 255}, Bytes{2}}) {
    ppm.PutSymbol(0xFF);
    for (uint8_t s : cmd) ppm.PutSymbol(s);
  }
  ppm.EndBlock();
  Bytes expected = head;
  for (uint32_t distance : {0x10002u + 2, 2u})
    for (int i = 0; i < 287; i++) expected.push_back(expected[expected.size() - distance]);
  Harness run;
  EXPECT_TRUE(run.Decode(packed, expected.size()) == expected);
}

TEST(PpmDecoder, FilterRecordInPpmCoding) {
  // The case-escape filter over the 7 bytes after the record: 2 'x' -> 'X'.
  tavtest::FilterRecord r;
  r.blockLength = 7;
  r.code = vmtest::StandardCode(7);
  Bytes record = r.Bytes();
  ASSERT_GE(record.size(), 7u);  // long enough for the extra length byte
  PpmStream s(0xF0, true);
  s.Literals(Text(">"));
  s.Command(Bytes{3} + record);
  s.Literals(Bytes{2, 'x', 'y', 2, 'z', '1', '2'} + Text("<"));
  Harness run;
  EXPECT_EQ(run.Decode(s.End()), Text(">XyZ12<"));
  EXPECT_EQ(run.decoder->StoredFilterCount(), 1);

  // A record cut short by the end of the entry's symbols fails and stops.
  PpmStream cut(0xF0, true);
  cut.Literals(Text("ab"));
  cut.Command(Bytes{3} + Bytes(record.begin(), record.begin() + 3));
  cut.enc.EndBlock();
  Harness other;
  Bytes got = other.Decode(cut.out, 100);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), Text("ab"));
  EXPECT_EQ(other.decoder->PendingFilterCount(), 0);
}

TEST(PpmDecoder, SwitchesBetweenPpmAndLzWithinAnEntry) {
  // PPM, then escape 0: an LZ header and LZ symbols, then symbol 256 with a
  // new header: PPM again, continuing the model (no 0x20), new escape byte.
  PpmStream s;
  s.Literals(Text("ppm one "));
  s.Command({0});
  s.enc.EndBlock();
  tavtest::LzStreamWriter lz;
  lz.Header(tavtest::UniformLengths());
  lz.Literals(Text("lz "));
  lz.LongMatch(3, 7);  // "one"
  lz.EndOfBlock();
  Bytes lzPart = lz.Finish();
  Bytes ppm2;
  s.enc.BeginBlock(ppm2, false, 0x7F);
  for (uint8_t b : Text(" ppm two")) s.enc.PutSymbol(b);
  s.enc.PutSymbol(0x7F);
  s.enc.PutSymbol(2);
  s.enc.EndBlock();
  EXPECT_EQ(ppm2[0] & 0x20, 0);
  Harness run;
  EXPECT_EQ(run.Decode(s.out + lzPart + ppm2), Text("ppm one lz one ppm two"));
  EXPECT_EQ(run.decoder->PpmEscapeByte(), 0x7F);
}

// Letters and spaces at random: little for LZ to find within one entry, so
// a repeated entry shows whether the earlier one is in the match window.
Bytes Letters(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b;
  while (b.size() < size) b.push_back(gen() % 6 ? uint8_t('a' + gen() % 26) : ' ');
  return b;
}

TEST(PpmDecoder, AfterAHeaderThatFreesTheModelNothingContinuesIt) {
  // A PPM block, then escape 0 and a header of order 1: the arena is freed
  // and the entry ends. The next solid entry's header wants to continue the
  // model (no 0x20): there is none, so it fails and decodes nothing; a
  // header with a new model works again.
  PpmStream s;
  s.Literals(Text("ppm"));
  s.Command({0});
  s.enc.EndBlock();
  Harness run;
  EXPECT_EQ(run.Decode(s.out + Bytes{0xA0, 0x00, 0, 0, 0, 0}), Text("ppm"));
  EXPECT_FALSE(run.decoder->PpmModelState().Arena.HasMemory());
  EXPECT_FALSE(run.decoder->TablesValid);
  EXPECT_EQ(run.Decode(Bytes{0x83, 0x55, 0x55, 0x55, 0x55}, 100, true), Bytes{});
  PpmStream again;
  again.Literals(Text("again"));
  EXPECT_EQ(run.Decode(again.End(), 100, true), Text("again"));
}

TEST(PpmDecoder, MixedSolidEntriesRoundTrip) {
  // PPM (even) and LZ (odd) entries alternate in one solid stream; each LZ
  // entry repeats the PPM entry before it and must find it in the window.
  // Entry 6 cannot be packed: it is stored, and both coders skip it.
  std::vector<Bytes> entries;
  for (int i = 0; i < 9; i++) entries.push_back(Letters(30000 + size_t(i % 2) * 500, uint32_t(i / 2)));
  std::mt19937 gen(9);
  Bytes noise(5000);
  for (uint8_t& b : noise) b = uint8_t(gen());
  const size_t kStored = 6;
  entries[kStored] = noise;
  tav::LzEncoder lz(3);
  PpmEncoder ppm(6, 4);
  Harness run;
  for (size_t i = 0; i < entries.size(); i++) {
    const Bytes& e = entries[i];
    bool solid = i > 0;
    Bytes packed;
    bool usePpm = i % 2 == 0;
    bool packedOk = usePpm ? ppm.EncodeEntry(e.data(), e.size(), solid, lz, packed)
                           : lz.EncodeEntry(e.data(), e.size(), solid, packed);
    if (i == kStored) {
      EXPECT_FALSE(packedOk);
      continue;
    }
    ASSERT_TRUE(packedOk) << i;
    if (!usePpm && i != kStored + 1) EXPECT_LT(packed.size(), 1000u) << "LZ entry " << i;
    EXPECT_TRUE(run.Decode(packed, e.size(), solid) == e) << "entry " << i;
  }
}

TEST(PpmDecoder, ModelRestartsWhenTheArenaFills) {
  // 1 MiB at order 16 fills within a few hundred KiB of varied text: the
  // model restarts again and again on both sides.
  std::mt19937 gen(3);
  Bytes data;
  while (data.size() < 1200000) {
    for (int i = 0, n = 3 + int(gen() % 8); i < n; i++) data.push_back(uint8_t('a' + gen() % 26));
    data.push_back(gen() % 7 ? ' ' : '\n');
  }
  tav::LzEncoder lz(3);
  PpmEncoder ppm(16, 1);
  Bytes packed;
  ASSERT_TRUE(ppm.EncodeEntry(data.data(), data.size(), false, lz, packed));
  Harness run;
  EXPECT_TRUE(run.Decode(packed, data.size()) == data);
  EXPECT_GE(run.decoder->PpmModelState().RestartCount, 3u) << "restarts";
}

TEST(PpmDecoder, DamagedStreamsEndWithinTheirTarget) {
  Bytes data = TextData(60000, 4);
  tav::LzEncoder lz(3);
  PpmEncoder ppm(8, 1);
  Bytes packed;
  ASSERT_TRUE(ppm.EncodeEntry(data.data(), data.size(), false, lz, packed));
  std::mt19937 gen(11);
  Harness run;
  for (int round = 0; round < 60; round++) {
    Bytes bad = packed;
    switch (round % 3) {
      case 0:  // truncated
        bad.resize(gen() % bad.size());
        break;
      case 1:  // bits flipped
        for (int k = 0; k < 3; k++) bad[2 + gen() % (bad.size() - 2)] ^= uint8_t(1u << (gen() % 8));
        break;
      default:  // random after a valid header
        for (size_t k = 3; k < bad.size(); k++) bad[k] = uint8_t(gen());
    }
    Bytes got = run.Decode(bad, data.size());
    EXPECT_LE(got.size(), data.size());
    if (round % 3 == 0 && bad.size() >= packed.size() / 2) {
      // A stream cut in its second half still decodes its first quarter.
      size_t same = 0;
      while (same < got.size() && got[same] == data[same]) same++;
      EXPECT_GE(same, data.size() / 4) << round;
    }
  }
}

}  // namespace
