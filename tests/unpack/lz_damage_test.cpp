// Damaged, truncated and random input: the decoder must never read or write
// out of bounds or hang, and must hand on exactly what the plain reference
// decoder makes from the same bytes. Also the input side: short reads, read
// errors, and one pipe call per refill.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "crypt/crc32.h"
#include "extract/extract_fixture.h"
#include "support/lz_stream_writer.h"
#include "support/memory_pipe.h"
#include "support/reference_lz.h"
#include "unpack/lz_decoder.h"

namespace {

using tav::LzDecoder;
using tavtest::LzStreamWriter;
using tavtest::MemoryPipe;
using Bytes = std::vector<uint8_t>;

Bytes DecodeWith(MemoryPipe& pipe, uint64_t target) {
  LzDecoder decoder(pipe);
  decoder.TargetSize = target;
  decoder.Decode(29, false);
  return pipe.Output;
}

Bytes Decode(const Bytes& packed, uint64_t target) {
  MemoryPipe pipe(packed);
  return DecodeWith(pipe, target);
}

// A valid stream of about `size` bytes mixing every symbol kind, several
// blocks and delta headers; `out` receives what it decodes to.
Bytes MixedStream(uint32_t seed, size_t size, Bytes* out) {
  std::mt19937 gen(seed);
  LzStreamWriter w;
  std::vector<uint8_t> lengths = tavtest::UniformLengths();
  w.Header(lengths);
  size_t produced = 0;
  for (int block = 0; produced < size; block++) {
    for (int i = 0; i < 400 && produced < size; i++) {
      switch (gen() % 6) {
        case 0:
        case 1:
          w.Literal(uint8_t(gen() % 7 + 'a'));
          produced++;
          break;
        case 2: {
          uint32_t length = 5 + gen() % 40;
          uint32_t distance = 1 + gen() % std::max<size_t>(1, std::min<size_t>(produced, 0x50000));
          w.LongMatch(length, distance);
          produced += length;
          break;
        }
        case 3:
          w.ShortMatch(1 + gen() % 256);
          produced += 2;
          break;
        case 4:
          w.RepeatMatch(int(gen() % 4), 2 + gen() % 30);
          produced += 30;
          break;
        case 5:
          w.RepeatLast();
          produced += 10;
          break;
      }
    }
    w.EndOfBlock();
    for (int i = 0; i < 40; i++) lengths[gen() % lengths.size()] = uint8_t(8 + gen() % 3);
    w.Header(lengths, block % 2 == 1);
  }
  w.EndOfEntry();
  Bytes packed = w.Finish();
  *out = tavtest::ReferenceLz::Decode(packed, UINT64_MAX);
  return packed;
}

TEST(LzDamage, MixedStreamsMatchTheReferenceAcrossRefills) {
  for (uint32_t seed = 1; seed <= 3; seed++) {
    Bytes expect;
    Bytes packed = MixedStream(seed, 800000, &expect);
    ASSERT_GT(packed.size(), size_t(3 * tav::BitReader::kBufferSize));
    EXPECT_TRUE(Decode(packed, expect.size()) == expect) << seed;
    // A pipe that hands out a few bytes at a time changes nothing.
    MemoryPipe slow(packed);
    slow.MaxChunk = 7;
    EXPECT_TRUE(DecodeWith(slow, expect.size()) == expect) << seed;
  }
}

TEST(LzDamage, OnePipeCallPerRefillAndPerFlush) {
  Bytes expect;
  Bytes packed = MixedStream(4, 600000, &expect);
  MemoryPipe pipe(packed);
  ASSERT_TRUE(DecodeWith(pipe, expect.size()) == expect);
  // About one read per 32 KiB taken (the last returns 0) and one write here.
  EXPECT_LE(size_t(pipe.ReadCalls), packed.size() / 16000 + 4);
  EXPECT_EQ(pipe.WriteCalls, 1);
}

TEST(LzDamage, EveryTruncationStopsCleanly) {
  Bytes expect;
  Bytes packed = MixedStream(5, 6000, &expect);
  for (size_t cut = 0; cut < packed.size(); cut++) {
    Bytes part(packed.begin(), packed.begin() + long(cut));
    Bytes got = Decode(part, expect.size());
    ASSERT_TRUE(got == tavtest::ReferenceLz::Decode(part, expect.size())) << "cut " << cut;
    ASSERT_LE(got.size(), expect.size());
  }
}

TEST(LzDamage, RandomAndFlippedBytesMatchTheReference) {
  std::mt19937 gen(17);
  Bytes expect;
  Bytes valid = MixedStream(6, 20000, &expect);
  for (int round = 0; round < 300; round++) {
    Bytes packed;
    if (round % 2 == 0) {
      packed.resize(gen() % 70000);
      for (auto& b : packed) b = uint8_t(gen());
      if (!packed.empty()) packed[0] &= 0x7F;  // mostly LZ blocks, not the PPM marker
    } else {
      packed = valid;
      for (int flips = 1 + int(gen() % 4); flips > 0; flips--) packed[gen() % packed.size()] ^= uint8_t(1u << (gen() % 8));
    }
    uint64_t target = 1 + gen() % 3000000;
    ASSERT_TRUE(Decode(packed, target) == tavtest::ReferenceLz::Decode(packed, target)) << "round " << round;
  }
}

TEST(LzDamage, ReadErrorStopsWithWhatWasDecoded) {
  Bytes expect;
  Bytes packed = MixedStream(7, 200000, &expect);
  MemoryPipe pipe(packed);
  pipe.FailAfterBytes = 40000;
  Bytes got = DecodeWith(pipe, expect.size());
  EXPECT_LT(got.size(), expect.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expect.begin()));
}

// End to end: a damaged LZ entry in an archive is reported as a CRC failure
// with exit code 3; the intact one beside it extracts.
class LzEntryTest : public extracttest::ExtractTest {};

TEST_F(LzEntryTest, DamagedEntryEndsAsCrcFailure) {
  Bytes content;
  Bytes packed = MixedStream(8, 50000, &content);
  Bytes damaged = packed;
  damaged[damaged.size() / 2] ^= 0x10;

  tav::ArchiveWriter w;
  tav::EntryOptions lz;
  lz.packMethod = 0x33;
  lz.declaredUnpackedSize = content.size();
  lz.dataCrc = Crc32Update(0xFFFFFFFFu, content.data(), content.size()) ^ 0xFFFFFFFFu;
  w.AddFile("good.bin", packed, lz);
  w.AddFile("bad.bin", damaged, lz);
  EXPECT_EQ(Extract(w), 3);
  EXPECT_TRUE(Sink.Logged("CRC failed in bad.bin"));
  EXPECT_FALSE(Sink.Logged("CRC failed in good.bin"));
  EXPECT_TRUE(ReadAll(Dest / "good.bin") == content);
}

}  // namespace
