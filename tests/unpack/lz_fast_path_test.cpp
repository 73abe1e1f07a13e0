// The LZ decoder where its fast loop hands over to the careful one: matches
// and literal runs that end exactly at the window end, at the end of the
// input, at the output target, and literal runs that outlast one refill of
// the bit buffer. Every case is checked against the plain reference decoder
// and against the bytes the script means.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/decode_harness.h"
#include "support/lz_stream_writer.h"
#include "support/reference_lz.h"

namespace {

using tavtest::LzStreamWriter;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWindow = 0x400000;

// Code lengths of very different sizes: four 3-bit literals, 8-bit match
// symbols, most literals 12 bits and some 15 (beyond the 10-bit quick
// table), so that literal runs mix quick and long codes.
std::vector<uint8_t> MixedLengths() {
  std::vector<uint8_t> l(tavtest::kAllLengths, 0);
  for (int s = 0; s < 256; s++) l[size_t(s)] = s < 4 ? 3 : s < 156 ? 12 : 15;
  for (int s = 256; s < tavtest::kMainSymbols; s++) l[size_t(s)] = 8;
  for (int s = 0; s < tavtest::kDistanceSymbols; s++) l[size_t(tavtest::kDistanceOffset + s)] = s < 8 ? 4 : 7;
  for (int s = 0; s < tavtest::kLowSymbols; s++) l[size_t(tavtest::kLowOffset + s)] = 5;
  for (int s = 0; s < tavtest::kRepeatSymbols; s++) l[size_t(tavtest::kRepeatOffset + s)] = 5;
  return l;
}

// Writes a stream and the bytes it stands for side by side.
struct Script {
  LzStreamWriter w;
  Bytes out;

  // The first byte is a literal, so that no match reaches before the start
  // (where a decoder reused for several entries holds older bytes).
  explicit Script(const std::vector<uint8_t>& lengths) {
    out.reserve(2 * kWindow + 0x10000);
    w.Header(lengths);
    Lit('<');
  }
  void Lit(uint8_t b) {
    w.Literal(b);
    out.push_back(b);
  }
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) out.push_back(distance <= out.size() ? out[out.size() - distance] : 0);
  }
  void Long(uint32_t length, uint32_t distance) {
    w.LongMatch(length, distance);
    Copy(length, distance);
  }
  void Short(uint32_t distance) {
    w.ShortMatch(distance);
    Copy(2, distance);
  }
  // Fills up to `size` bytes with literals and long matches.
  void FillTo(size_t size, std::mt19937& gen) {
    while (out.size() < size) {
      const size_t left = size - out.size();
      if (left < 8 || gen() % 4 == 0) {
        Lit(uint8_t(gen() % 6 == 0 ? gen() : gen() % 4));
      } else {
        const uint32_t most = uint32_t(left < 250 ? left : 250);
        const uint32_t length = 5 + gen() % (most - 4);
        const uint32_t distance = out.size() > 1 ? 1 + gen() % uint32_t(out.size() < 60000 ? out.size() : 60000) : 1;
        Long(length, distance);
      }
    }
  }
  Bytes Finish(bool endSymbol) {
    if (endSymbol) w.EndOfEntry();
    return w.Finish();
  }
};

void ExpectSame(const Bytes& got, const Bytes& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], want[i]) << what << ": first difference at " << i;
}

TEST(LzFastPath, MatchesAndLiteralRunsEndingExactlyAtTheWindowEnd) {
  // A match, a short match or a literal run whose last byte is the window's
  // last; then matches reaching back almost the whole window, whose source
  // bytes a copy running past its own end would have spoiled.
  for (uint32_t lastLength : {2u, 3u, 17u}) {
    SCOPED_TRACE(lastLength);
    std::mt19937 gen(lastLength);
    Script s(MixedLengths());
    s.FillTo(kWindow - lastLength - 300, gen);
    while (s.out.size() < kWindow - lastLength) s.Lit(uint8_t(gen() % 4));
    if (lastLength == 2) {
      s.Short(1 + gen() % 200);
    } else if (lastLength == 3) {
      for (int i = 0; i < 3; i++) s.Lit(uint8_t(gen()));
    } else {
      s.Long(lastLength, 100 + gen() % 1000);
    }
    ASSERT_EQ(s.out.size(), size_t(kWindow));
    for (uint32_t distance : {kWindow, kWindow - 1u, kWindow - 7u, kWindow - 16u, 40000u}) s.Long(20, distance);
    for (int i = 0; i < 50; i++) s.Lit(uint8_t(gen()));
    Bytes packed = s.Finish(true);
    tavtest::DecodeHarness run;
    Bytes got = run.Decode(packed);
    ExpectSame(got, s.out, "against the script");
    ExpectSame(got, tavtest::ReferenceLz::Decode(packed, UINT64_MAX), "against the reference");
  }
}

TEST(LzFastPath, OutputCatchingUpWithBytesNotYetHandedOn) {
  // Past the first window round the output runs towards the bytes of the
  // previous round that wait to be handed on: every step there must leave
  // them alone until the flush. Long matches right up to that point.
  std::mt19937 gen(21);
  Script s(MixedLengths());
  while (s.out.size() < 2 * kWindow + 3000) s.Long(200 + gen() % 59, 1 + gen() % 5000);
  Bytes packed = s.Finish(true);
  tavtest::DecodeHarness run;
  ExpectSame(run.Decode(packed), s.out, "against the script");
}

TEST(LzFastPath, MatchAcrossTheWindowEndWithBytesWaitingMidWindow) {
  // A solid entry ending mid-window leaves the bytes waiting to be handed on
  // starting there. In the next entry a match runs across the window end
  // from the careful loop; the fast loop must not take over with the output
  // limit worked out before the wrap, or it runs over those waiting bytes
  // without handing them on first.
  constexpr size_t kFirst = 150000;
  std::mt19937 gen(14);
  Script s(MixedLengths());
  s.FillTo(kFirst, gen);
  const Bytes first = s.Finish(true);
  s.w.NextEntry();
  s.FillTo(kWindow - 10, gen);
  s.Long(100, 1000);
  s.FillTo(kWindow + kFirst + 5000, gen);
  const Bytes second = s.Finish(true);
  tavtest::DecodeHarness run;
  ExpectSame(run.Decode(first), Bytes(s.out.begin(), s.out.begin() + long(kFirst)), "first entry");
  ExpectSame(run.Decode(second, UINT64_MAX / 2, true), Bytes(s.out.begin() + long(kFirst), s.out.end()),
             "second entry");
}

TEST(LzFastPath, StreamsEndingAtEveryPlaceInTheLastInputBytes) {
  // The same symbols cut after every byte count near the end, with and
  // without an end symbol, and with the input handed over whole or in
  // uneven pieces, so that the last symbol lies at each distance from the
  // input's end and from the refill points.
  std::mt19937 gen(5);
  Script s(MixedLengths());
  // Mostly literals, so that the input passes one 32 KiB buffer with little
  // output.
  while (s.w.Bits.Bytes().size() < 41000) {
    for (int i = 0; i < 6; i++) s.Lit(uint8_t(gen()));
    s.Long(5 + gen() % 40, 1 + uint32_t(gen() % s.out.size()));
  }
  Bytes whole = s.Finish(false);
  ASSERT_GT(whole.size(), size_t(40000));
  for (size_t chunk : {size_t(0), size_t(4096 + 48 + 3)}) {
    tavtest::DecodeHarness run;
    run.pipe->MaxChunk = chunk;
    for (size_t cut = 40000 - 40; cut <= 40000; cut++) {
      Bytes packed(whole.begin(), whole.begin() + long(cut));
      Bytes got = run.Decode(packed);
      ExpectSame(got, tavtest::ReferenceLz::Decode(packed, UINT64_MAX), "cut stream");
      ASSERT_FALSE(::testing::Test::HasFailure()) << "cut " << cut << " chunk " << chunk;
    }
  }
  tavtest::DecodeHarness run;
  ExpectSame(run.Decode(whole), tavtest::ReferenceLz::Decode(whole, UINT64_MAX), "whole stream");
}

TEST(LzFastPath, OutputTargetInsideAndAtTheEndOfAMatch) {
  // A target that ends inside a long match, exactly at its end, or one byte
  // after it (past the window size), and one at the window size.
  std::mt19937 gen(11);
  Script s(MixedLengths());
  s.FillTo(kWindow + 5000, gen);
  const size_t matchStart = s.out.size();
  s.Long(255, 777);
  const size_t matchEnd = s.out.size();
  s.FillTo(matchEnd + 1000, gen);
  Bytes packed = s.Finish(true);
  for (size_t target : {size_t(1000), size_t(kWindow), matchStart + 1, matchEnd - 1, matchEnd, matchEnd + 1}) {
    tavtest::DecodeHarness run;
    Bytes got = run.Decode(packed, target);
    ExpectSame(got, Bytes(s.out.begin(), s.out.begin() + long(target)), "cut at the target");
    ASSERT_FALSE(::testing::Test::HasFailure()) << "target " << target;
  }
}

TEST(LzFastPath, LiteralRunsLongerThanOneRefill) {
  // Long runs of short-coded literals (many per refill), of long-coded ones
  // (beyond the quick table), and the two alternating, between matches.
  Script s(MixedLengths());
  std::mt19937 gen(3);
  for (int round = 0; round < 200; round++) {
    const int kind = round % 3;
    const int run = 1 + int(gen() % 90);
    for (int i = 0; i < run; i++) {
      const bool shortCode = kind == 0 || (kind == 2 && i % 2 == 0);
      s.Lit(uint8_t(shortCode ? gen() % 4 : 4 + gen() % 252));
    }
    s.Long(5 + gen() % 40, 1 + uint32_t(gen() % s.out.size()));
  }
  Bytes packed = s.Finish(true);
  tavtest::DecodeHarness run;
  Bytes got = run.Decode(packed);
  ExpectSame(got, s.out, "against the script");
  ExpectSame(got, tavtest::ReferenceLz::Decode(packed, UINT64_MAX), "against the reference");
}

}  // namespace
