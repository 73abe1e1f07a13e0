// The LZ writer: its Huffman code builder and bit writer on their own, then
// whole entries through the real LzDecoder at every level, solid and not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/huffman_builder.h"
#include "pack/filter_choice.h"
#include "pack/lz_encoder.h"
#include "pack/match_finder.h"
#include "support/memory_pipe.h"
#include "unpack/huffman_table.h"
#include "unpack/lz_decoder.h"

namespace {

using tav::LzEncoder;
using Bytes = std::vector<uint8_t>;

// ---- Huffman code lengths and canonical codes ----

struct FreqCase {
  const char* name;
  std::vector<uint32_t> freq;
};

std::vector<FreqCase> FreqCases() {
  std::vector<FreqCase> cases;
  cases.push_back({"single", {0, 0, 7, 0}});
  cases.push_back({"two", {5, 0, 9}});
  cases.push_back({"uniform", std::vector<uint32_t>(299, 3)});
  // Fibonacci counts give a 30-deep unlimited tree: the limit must act.
  std::vector<uint32_t> fib(40);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  cases.push_back({"fibonacci", fib});
  std::vector<uint32_t> skewed(60, 0);
  for (int i = 0; i < 60; i += 3) skewed[i] = 1u << (i / 3);
  cases.push_back({"powers with gaps", skewed});
  std::mt19937 rng(7);
  std::vector<uint32_t> random(299);
  for (auto& f : random) f = rng() % 4 ? rng() % 1000 : 0;
  cases.push_back({"random", random});
  return cases;
}

TEST(HuffmanBuilder, LengthsFormALimitedPrefixCode) {
  for (const FreqCase& c : FreqCases()) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.freq.size());
    std::vector<uint8_t> len(n);
    tav::BuildCodeLengths(c.freq.data(), n, 15, len.data());
    uint64_t kraft = 0;
    int used = 0;
    for (int s = 0; s < n; ++s) {
      EXPECT_EQ(c.freq[s] == 0, len[s] == 0) << "symbol " << s;
      EXPECT_LE(len[s], 15);
      if (len[s]) kraft += uint64_t{1} << (15 - len[s]), ++used;
      for (int t = 0; t < n; ++t) {
        if (c.freq[s] > c.freq[t] && c.freq[t] != 0) {
          EXPECT_LE(len[s], len[t]) << s << " vs " << t;
        }
      }
    }
    if (used > 1) {
      EXPECT_EQ(kraft, uint64_t{1} << 15);
    }
  }
}

TEST(HuffmanBuilder, CanonicalCodesDecodeWithTheReadersTable) {
  for (const FreqCase& c : FreqCases()) {
    SCOPED_TRACE(c.name);
    const int n = std::min<int>(static_cast<int>(c.freq.size()), tav::HuffmanTable::kMaxSymbols);
    std::vector<uint8_t> len(n);
    std::vector<uint16_t> code(n);
    tav::BuildCodeLengths(c.freq.data(), n, 15, len.data());
    tav::BuildCanonicalCodes(len.data(), n, code.data());
    tav::HuffmanTable table;
    table.Build(len.data(), n);
    for (int s = 0; s < n; ++s) {
      if (!len[s]) continue;
      // The code left-aligned in a 16-bit window, followed by one bits.
      uint32_t window = (uint32_t{code[s]} << (16 - len[s])) | ((1u << (16 - len[s])) - 1);
      uint32_t got = 0;
      EXPECT_EQ(table.DecodeWindow(window & 0xFFFF, got), uint32_t(s));
      EXPECT_EQ(got, len[s]);
    }
  }
}

TEST(BitWriter, WritesMostSignificantBitFirstAndPadsWithZeros) {
  tav::BitWriter w;
  w.Put(1, 1);
  w.Put(0, 2);
  w.Put(0x15, 5);      // byte 1: 1 00 10101
  w.Put(0xABCDE, 20);  // bytes 2..4 and half of 5
  w.Put(0x3, 2);
  EXPECT_EQ(w.BitCount(), 30u);
  w.AlignToByte();
  w.Put(0x7FFF, 15);
  Bytes out{0xEE};
  w.FinishTo(out);
  EXPECT_EQ(out, (Bytes{0xEE, 0x95, 0xAB, 0xCD, 0xEC, 0xFF, 0xFE}));
}

// ---- Whole entries through the decoder ----

// One archive's decoder: entries are fed in order, as an extraction would.
struct Reader {
  tavtest::MemoryPipe pipe;
  std::unique_ptr<tav::LzDecoder> decoder = std::make_unique<tav::LzDecoder>(pipe);
  Bytes Decode(const Bytes& packed, size_t size, bool solid) {
    pipe.Output.clear();
    pipe.SetInput(packed);
    decoder->TargetSize = size;
    decoder->Decode(LzEncoder::kUnpackVersion, solid);
    return pipe.Output;
  }
};

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes Text(size_t n, uint32_t seed) {
  static const char* words[] = {"the ", "window ", "of ", "an ", "installer ", "archive ", "entry ", "block ",
                                "table ", "code ", "length ", "distance ", "\n", "match ", "literal ", "solid "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 16];
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes ReadFile(const std::string& path) {
  Bytes b;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
  }
  return b;
}

// An executable: this test program as it lies on disk.
Bytes Executable() {
  std::string dir = std::getenv("TAV_TEST_BIN") ? std::getenv("TAV_TEST_BIN") : ".";
  Bytes b = ReadFile(dir + "/test_pack");
  if (b.empty()) b = ReadFile(dir + "/test_pack.exe");
  // Outside ctest (no TAV_TEST_BIN) the running program is found this way on Linux.
  if (b.empty()) b = ReadFile("/proc/self/exe");
  if (b.size() > (3u << 20)) b.resize(3u << 20);
  return b;
}

// Copies of earlier data at distances from every slot and lengths from 2 to
// 260, between random gaps; text fills up to the far distances.
Bytes EveryClass() {
  std::mt19937 rng(11);
  Bytes b = RandomBytes(1 << 16, 3);
  const uint32_t distances[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 200, 257, 385, 513, 769,
                                1025, 1537, 2049, 3073, 4097, 0x1FFF, 0x2000, 0x2001, 6145, 8193, 12289, 16385,
                                24577, 32769, 49153, 65537, 98305, 131073, 200000, 0x3FFFF, 0x40000, 0x40001,
                                500000, 1048577, 2000000, 3000000};
  uint32_t length = 2;
  for (int round = 0; round < 3; ++round) {
    for (uint32_t d : distances) {
      Bytes gap = RandomBytes(1 + rng() % 40, rng());
      b.insert(b.end(), gap.begin(), gap.end());
      if (d > b.size()) {
        Bytes fill = Text(d - b.size() + 1, rng());
        b.insert(b.end(), fill.begin(), fill.end());
      }
      for (uint32_t i = 0; i < length; ++i) b.push_back(b[b.size() - d]);
      length = length >= 260 ? 2 : length + 7;
    }
  }
  return b;
}

// 64-byte records whose first 56 bytes copy an earlier record: every match
// distance is a multiple of 64, so the low distance bits repeat and the
// low-bits repeat symbol comes into use.
Bytes Records() {
  std::mt19937 rng(32);
  Bytes b = RandomBytes(64 * 256, 31);
  for (int i = 0; i < 4000; ++i) {
    size_t from = (rng() % (b.size() / 64)) * 64;
    for (int k = 0; k < 56; ++k) b.push_back(b[from + k]);
    for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(rng()));
  }
  return b;
}

struct Shape {
  const char* name;
  Bytes data;
  bool shrinks;
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = [] {
    std::vector<Shape> s;
    s.push_back({"empty", {}, false});
    s.push_back({"one byte", {'q'}, false});
    s.push_back({"zeros", Bytes(300000, 0), true});
    s.push_back({"random", RandomBytes(100000, 1), false});
    s.push_back({"text", Text(200000, 2), true});
    s.push_back({"executable", Executable(), true});
    s.push_back({"every class", EveryClass(), true});
    s.push_back({"records", Records(), true});
    Bytes words = Text(3000, 4), repeats;
    for (int i = 0; i < 50; ++i) repeats.insert(repeats.end(), words.begin(), words.begin() + 17 + i * 37);
    s.push_back({"recent distances", repeats, true});
    return s;
  }();
  return shapes;
}

TEST(LzEncoder, EveryShapeRoundTripsAtEveryLevel) {
  for (int level = LzEncoder::kMinLevel; level <= LzEncoder::kMaxLevel; ++level) {
    LzEncoder enc(level);
    EXPECT_EQ(enc.Method(), 0x30 + level);
    for (const Shape& shape : Shapes()) {
      SCOPED_TRACE(std::string(shape.name) + " at level " + std::to_string(level));
      Bytes packed;
      bool used = enc.EncodeEntry(shape.data.data(), shape.data.size(), false, packed);
      ASSERT_EQ(used, shape.shrinks);
      if (!used) continue;
      EXPECT_LT(packed.size(), shape.data.size());
      Reader reader;
      EXPECT_EQ(reader.Decode(packed, shape.data.size(), false), shape.data);
    }
  }
}

TEST(LzEncoder, SolidEntriesContinueWindowAndTablesAcrossStoredOnes) {
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    LzEncoder enc(level);
    Reader reader;
    Bytes shared = Text(5000, 9);
    bool first = true;
    for (int i = 0; i < 60; ++i) {
      // Small files alike (the second half of each repeats the shared text),
      // with incompressible ones in between, which the writer stores.
      Bytes file = Text(200 + i * 13, 100 + i);
      file.insert(file.end(), shared.begin() + i * 50, shared.begin() + i * 50 + 300);
      if (i % 9 == 4) file = RandomBytes(3000, i);
      Bytes packed;
      bool used = enc.EncodeEntry(file.data(), file.size(), !first, packed);
      ASSERT_EQ(used, i % 9 != 4) << "entry " << i;
      if (!used) continue;
      ASSERT_EQ(reader.Decode(packed, file.size(), !first), file) << "entry " << i;
      first = false;
    }
  }
}

TEST(LzEncoder, SolidEntryUsesTheWindowOfTheEntryBefore) {
  LzEncoder enc(3);
  Bytes a = RandomBytes(50000, 5);
  Bytes packedA, packedB;
  ASSERT_FALSE(enc.EncodeEntry(a.data(), a.size(), false, packedA));
  Bytes text = Text(50000, 6);
  ASSERT_TRUE(enc.EncodeEntry(text.data(), text.size(), false, packedA));
  // The same bytes again, solid: little but matches one entry back.
  ASSERT_TRUE(enc.EncodeEntry(text.data(), text.size(), true, packedB));
  EXPECT_LT(packedB.size() * 10, packedA.size());
  Reader reader;
  ASSERT_EQ(reader.Decode(packedA, text.size(), false), text);
  EXPECT_EQ(reader.Decode(packedB, text.size(), true), text);
}

TEST(LzEncoder, LargerThanTheWindowWithMatchesAtTheFullDistance) {
  // A random piece that comes back exactly one window later, inside text, so
  // that the longest distance, several blocks and a window slide occur.
  Bytes data = Text(0x400000 + 200000, 12);
  Bytes piece = RandomBytes(70000, 13);
  std::copy(piece.begin(), piece.end(), data.begin() + 1000);
  std::copy(piece.begin(), piece.end(), data.begin() + 1000 + 0x400000);
  for (int level : {1, 4, 5}) {
    SCOPED_TRACE(level);
    LzEncoder enc(level);
    Bytes packed;
    ASSERT_TRUE(enc.EncodeEntry(data.data(), data.size(), false, packed));
    Reader reader;
    Bytes out = reader.Decode(packed, data.size(), false);
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data);
  }
}

// ---- Chunk boundaries and streaming ----

constexpr size_t kChunk = tav::MatchFinder::kChunk;

// Text with a random block that comes back from 10000 bytes before `cut`,
// the place where the finder's input is divided, up to 10000 bytes after it
// or the end of the data.
Bytes AcrossTheCut(size_t size, size_t cut, uint32_t seed) {
  Bytes data = Text(size, seed);
  Bytes block = RandomBytes(20000, seed + 1);
  std::copy(block.begin(), block.end(), data.begin() + 1000);
  const size_t from = cut - 10000;
  std::copy_n(block.begin(), std::min<size_t>(block.size(), size - from), data.begin() + static_cast<ptrdiff_t>(from));
  return data;
}

// The entry given to the encoder in pieces of the sizes listed (the last
// piece takes the rest).
Bytes Streamed(LzEncoder& enc, const Bytes& data, bool solid, const std::vector<size_t>& pieces,
               const std::vector<tav::FilterBlock>& firstFilters = {}) {
  Bytes out;
  enc.BeginEntry(solid);
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    size_t n = i < pieces.size() ? std::min(pieces[i], data.size() - at) : data.size() - at;
    enc.AddData(data.data() + at, n, out, i == 0 ? firstFilters : std::vector<tav::FilterBlock>{});
    at += n;
  }
  enc.FinishEntry(out);
  return out;
}

TEST(LzEncoder, SizesAroundTheChunkRoundTripAtEveryLevel) {
  for (size_t size : {kChunk - 1, kChunk, kChunk + 1}) {
    Bytes data = AcrossTheCut(size, kChunk - 1, static_cast<uint32_t>(size));
    for (int level = LzEncoder::kMinLevel; level <= LzEncoder::kMaxLevel; ++level) {
      SCOPED_TRACE("size " + std::to_string(size) + " at level " + std::to_string(level));
      LzEncoder enc(level);
      Bytes packed;
      ASSERT_TRUE(enc.EncodeEntry(data.data(), data.size(), false, packed));
      Reader reader;
      Bytes out = reader.Decode(packed, data.size(), false);
      ASSERT_EQ(out.size(), data.size());
      EXPECT_TRUE(out == data);
    }
  }
}

TEST(LzEncoder, StreamedEntryEqualsTheWholeOneWhateverThePieces) {
  Bytes first = Text(30000, 40);
  Bytes data = AcrossTheCut(kChunk + 70000, kChunk, 41);
  const std::vector<std::vector<size_t>> splits = {
      {kChunk}, {kChunk + 1}, {kChunk - 1, 1}, {1, 1, 1, 4093, 65536, 300000, 300000}};
  for (int level : {1, 5}) {
    SCOPED_TRACE(level);
    LzEncoder whole(level);
    Bytes firstPacked, expected;
    ASSERT_TRUE(whole.EncodeEntry(first.data(), first.size(), false, firstPacked));
    ASSERT_TRUE(whole.EncodeEntry(data.data(), data.size(), true, expected));
    for (const auto& split : splits) {
      SCOPED_TRACE("split into " + std::to_string(split.size() + 1) + " pieces");
      // A solid entry after a first one, as a large file after small ones.
      LzEncoder enc(level);
      Bytes again;
      ASSERT_TRUE(enc.EncodeEntry(first.data(), first.size(), false, again));
      EXPECT_EQ(again, firstPacked);
      Bytes packed = Streamed(enc, data, true, split);
      EXPECT_TRUE(packed == expected);
      Reader reader;
      ASSERT_EQ(reader.Decode(firstPacked, first.size(), false), first);
      EXPECT_TRUE(reader.Decode(packed, data.size(), true) == data);
    }
  }
}

TEST(LzEncoder, StreamedPiecesTakeTheirOwnFilters) {
  Bytes exe = Executable();
  ASSERT_GT(exe.size(), 3 * 65536u);
  const size_t piece = exe.size() / 3 + 1;
  for (int level : {2, 5}) {
    SCOPED_TRACE(level);
    LzEncoder enc(level);
    Bytes out;
    enc.BeginEntry(false);
    for (size_t at = 0; at < exe.size(); at += piece) {
      const size_t n = std::min(piece, exe.size() - at);
      std::vector<tav::FilterBlock> blocks = tav::ChooseFilterBlocks(exe.data() + at, n);
      // A block reaching past its piece is left out, never applied.
      blocks.push_back({tav::FilterKind::CallAddress, n - 10, 100, 0});
      enc.AddData(exe.data() + at, n, out, blocks);
    }
    enc.FinishEntry(out);
    Reader reader;
    Bytes got = reader.Decode(out, exe.size(), false);
    ASSERT_EQ(got.size(), exe.size());
    EXPECT_TRUE(got == exe);
  }
}

TEST(LzEncoder, OutputDependsOnlyOnInputAndLevel) {
  Bytes text = Text(100000, 21), exe = Executable();
  for (int level = LzEncoder::kMinLevel; level <= LzEncoder::kMaxLevel; ++level) {
    SCOPED_TRACE(level);
    LzEncoder fresh(level), used(level);
    Bytes first, second, noise;
    ASSERT_TRUE(used.EncodeEntry(exe.data(), exe.size(), false, noise));
    ASSERT_TRUE(fresh.EncodeEntry(text.data(), text.size(), false, first));
    // An encoder with a history gives the same bytes for a non-solid entry.
    ASSERT_TRUE(used.EncodeEntry(text.data(), text.size(), false, second));
    EXPECT_EQ(first, second);
  }
}

}  // namespace
