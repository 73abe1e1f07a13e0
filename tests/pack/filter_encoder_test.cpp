// The writer's filters: forward transforms undone by the decoder's built-ins,
// the records' fields, the choice by content, and whole entries with filters
// through the real LzDecoder, solid and not, across the window size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pack/filter_choice.h"
#include "pack/filter_encoder.h"
#include "pack/lz_encoder.h"
#include "support/memory_pipe.h"
#include "support/self_image.h"
#include "unpack/filter_vm.h"
#include "unpack/lz_decoder.h"
#include "unpack/standard_filters.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tav::FilterBlock;
using tav::FilterKind;

// x86-like bytes: calls and jumps to a few hundred routines spread over the
// data, between runs of ordinary instruction bytes.
Bytes CodeLike(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<int64_t> routines(300);
  for (auto& r : routines) r = int64_t(gen() % size);
  const uint8_t ops[] = {0x48, 0x89, 0xC7, 0x8B, 0x45, 0xF8, 0x83, 0xC4, 0x10, 0x5D, 0xC3, 0x31, 0xC0};
  Bytes b;
  b.reserve(size);
  while (b.size() < size) {
    for (int i = gen() % 12; i > 0 && b.size() < size; i--) b.push_back(ops[gen() % sizeof ops]);
    b.push_back(gen() % 4 ? 0xE8 : 0xE9);
    int32_t rel = int32_t(routines[gen() % routines.size()] - int64_t(b.size() + 4));
    for (int k = 0; k < 4; k++) b.push_back(uint8_t(uint32_t(rel) >> (8 * k)));
  }
  b.resize(size);
  return b;
}

// 16-bit stereo: two slow waves with a little noise.
Bytes StereoLike(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(size);
  double a = 0, c = 0;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    a += 0.013;
    c += 0.021;
    int16_t left = int16_t(9000 * std::sin(a) + int(gen() % 64));
    int16_t right = int16_t(7000 * std::sin(c) + int(gen() % 64));
    std::memcpy(&b[i], &left, 2);
    std::memcpy(&b[i + 2], &right, 2);
  }
  return b;
}

Bytes TextLike(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  const char* words[] = {"filter ", "record ", "window ", "block ", "program ", "delta\n", "call ", "jump "};
  Bytes b;
  while (b.size() < size)
    for (const char* c = words[gen() % 8]; *c && b.size() < size; c++) b.push_back(uint8_t(*c));
  return b;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(size);
  for (auto& v : b) v = uint8_t(gen());
  return b;
}

// ---- Forward transforms against the decoder's built-ins ----

// Runs built-in `number` over `block` as the scheduler does and returns its
// output range.
Bytes RunBuiltin(uint32_t number, const Bytes& block, uint32_t r0, uint32_t r6) {
  tav::FilterVm vm;
  vm.EnsureMemory();
  vm.LoadMemory(0, block.data(), uint32_t(block.size()));
  vm.R[0] = r0;
  vm.R[4] = uint32_t(block.size());
  vm.R[6] = r6;
  vm.WriteWord(tav::FilterVm::kParamArea + tav::FilterVm::kBlockLengthWord, uint32_t(block.size()));
  vm.WriteWord(tav::FilterVm::kParamArea + tav::FilterVm::kOutputOffsetWord, 0);
  tav::RunBuiltinFilter(vm, number);
  uint32_t offset = vm.ReadWord(tav::FilterVm::kParamArea + tav::FilterVm::kOutputOffsetWord);
  return Bytes(vm.Memory + offset, vm.Memory + offset + block.size());
}

TEST(FilterTransforms, CallAddressesAreUndoneByTheBuiltins) {
  const Bytes self = tavtest::SelfImage();
  const std::vector<Bytes> blocks = {CodeLike(200000, 1), RandomBytes(70000, 2),
                                     Bytes(self.begin(), self.begin() + std::min<size_t>(self.size(), 0x3BFF0)),
                                     Bytes{0xE8, 0, 0, 0, 0}, Bytes{0xE9, 0xFF, 0xFF, 0xFF, 0xFF, 0xE8}, Bytes{0xE8}};
  const uint32_t positions[] = {0, 5, 0xFFFFFF, 0x1000000, 0x3000000, 0x7EFC4010};
  for (bool withE9 : {false, true})
    for (const Bytes& original : blocks)
      for (uint32_t position : positions) {
        Bytes b = original;
        tav::EncodeCallAddresses(b.data(), uint32_t(b.size()), position, withE9);
        EXPECT_EQ(RunBuiltin(withE9 ? 2 : 1, b, 0, position), original)
            << "size " << original.size() << " at " << position << " e9 " << withE9;
      }
}

TEST(FilterTransforms, CallTargetsBecomeAbsolute) {
  // A call at entry offset 0x100 to 0x40: the field (at 0x101) held
  // 0x40 - 0x105 relative to the next instruction, i.e. relative to the field
  // + 4; stored is the field's offset plus the value: 0x40 - 4.
  Bytes b = {0xE8, 0, 0, 0, 0, 0x90};
  int32_t rel = 0x40 - 0x105;
  std::memcpy(&b[1], &rel, 4);
  tav::EncodeCallAddresses(b.data(), uint32_t(b.size()), 0x100, false);
  int32_t stored;
  std::memcpy(&stored, &b[1], 4);
  EXPECT_EQ(stored, 0x40 - 4);
}

TEST(FilterTransforms, ByteDeltaIsUndoneByTheBuiltin) {
  const std::vector<Bytes> blocks = {StereoLike(100000, 3), RandomBytes(4097, 4), Bytes{0xFF, 0x01}, Bytes{7}};
  for (const Bytes& original : blocks)
    for (uint32_t channels : {1u, 2u, 3u, 4u, 8u, 5000u}) {
      Bytes encoded(original.size());
      tav::EncodeByteDelta(original.data(), uint32_t(original.size()), channels, encoded.data());
      EXPECT_EQ(RunBuiltin(6, encoded, channels, 0), original) << original.size() << " " << channels;
    }
}

TEST(FilterTransforms, BlocksStayBelowTheLimits) {
  struct PlanCase {
    FilterKind kind;
    uint64_t size;
    uint32_t channels;
  };
  const PlanCase cases[] = {{FilterKind::CallAddress, 0x3BFF0 * 3 + 4, 0}, {FilterKind::CallJumpAddress, 10, 0},
                            {FilterKind::ByteDelta, 1000000, 4}, {FilterKind::ByteDelta, 1000000, 3},
                            {FilterKind::CallAddress, 0x80000000ull, 0}};
  for (const PlanCase& c : cases) {
    std::vector<FilterBlock> blocks = tav::PlanFilterBlocks(c.kind, c.size, c.channels);
    ASSERT_FALSE(blocks.empty());
    uint64_t next = 0;
    for (const FilterBlock& b : blocks) {
      EXPECT_EQ(b.offset, next);
      EXPECT_LT(b.length, c.kind == FilterKind::ByteDelta ? tav::kDeltaBlockLimit : tav::kCallBlockLimit);
      if (c.channels) EXPECT_EQ(b.offset % c.channels, 0u);
      next = b.offset + b.length;
    }
    // Delta blocks cover the data; call blocks end before 0x7F000000 and
    // may leave out a tail too short for one field.
    const uint64_t end = c.kind == FilterKind::ByteDelta ? c.size : std::min<uint64_t>(c.size, 0x7F000000);
    EXPECT_LE(next, end);
    EXPECT_LT(end - next, c.kind == FilterKind::ByteDelta ? 1u : 5u);
  }
}

// ---- Records ----

TEST(FilterRecords, NumbersAndLengthsAreSentOnlyWhenTheyChange) {
  tav::FilterRecordWriter w;
  FilterBlock call{FilterKind::CallAddress, 0, 0x3BFF0, 0};
  FilterBlock delta{FilterKind::ByteDelta, 0, 0x1DFFC, 4};
  const size_t callCode = tav::FilterProgramCode(FilterKind::CallAddress).size();

  // First record of a stream: number 0 is implied, the length and the code
  // are sent.
  Bytes first = w.Record(call, 0);
  EXPECT_EQ(first[0] & 0xF8, 0x20);
  EXPECT_EQ(first[0] & 7, 6);
  // body = offset (6 bits) + length (34) + code size (10) + code.
  EXPECT_EQ(first.size(), 2 + (6 + 34 + 10 + 8 * callCode + 7) / 8);
  // The same program and length again: offset only.
  Bytes again = w.Record(call, 3);
  EXPECT_EQ(again, (Bytes{0x00, 0x0C}));  // one body byte: 00 0011 00
  // A new program: number field 2 (filter 1), length, R0, code.
  Bytes second = w.Record(delta, 0);
  EXPECT_EQ(second[0] & 0xF8, 0x80 | 0x20 | 0x10);
  // Back to the first program with a shorter block and an offset past 258.
  call.length = 100;
  Bytes back = w.Record(call, 259);
  EXPECT_EQ(back[0] & 0xF8, 0x80 | 0x40 | 0x20);
  EXPECT_EQ(w.RecordCount(), 4u);
  // After a reset (a non-solid entry) the code is sent again.
  w.Reset();
  EXPECT_EQ(w.Record(call, 0).size(), 2 + (6 + 10 + 10 + 8 * callCode + 7) / 8);
}

// ---- Choice ----

TEST(FilterChoice, FollowsTheContent) {
  struct ChoiceCase {
    const char* name;
    Bytes data;
    bool use;
    FilterKind kind;
  };
  const Bytes self = tavtest::SelfImage();
  const std::vector<ChoiceCase> cases = {
      {"executable", self, true, FilterKind::CallAddress},
      {"code without a header", CodeLike(300000, 5), true, FilterKind::CallAddress},
      {"stereo samples", StereoLike(400000, 6), true, FilterKind::ByteDelta},
      {"text", TextLike(300000, 7), false, FilterKind::CallAddress},
      {"random", RandomBytes(300000, 8), false, FilterKind::CallAddress},
      {"tiny code", CodeLike(500, 9), false, FilterKind::CallAddress},
  };
  for (const ChoiceCase& c : cases) {
    tav::FilterChoice choice = tav::ChooseFilter(c.data.data(), c.data.size());
    EXPECT_EQ(choice.use, c.use) << c.name;
    if (!c.use || !choice.use) continue;
    if (c.kind == FilterKind::ByteDelta) {
      EXPECT_EQ(choice.kind, FilterKind::ByteDelta) << c.name;
      EXPECT_EQ(choice.channels % 2, 0u) << c.name;
    } else {
      EXPECT_NE(choice.kind, FilterKind::ByteDelta) << c.name;
    }
  }
  EXPECT_TRUE(tav::IsX86Executable(self.data(), self.size()));
  Bytes fakePe(0x100, 0);
  fakePe[0] = 'M', fakePe[1] = 'Z', fakePe[0x3C] = 0xF0;  // points past the end
  EXPECT_FALSE(tav::IsX86Executable(fakePe.data(), fakePe.size()));
}

// A small ELF64 image for x86-64: header, code section, a table of sorted
// 32-bit address pairs (as an unwind index holds), section headers.
Bytes ElfImage(const Bytes& code, size_t tablePairs) {
  auto put = [](Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; i++) b[at + i] = uint8_t(v >> (8 * i));
  };
  const size_t codeAt = 0x1000, tableAt = codeAt + code.size(), tableSize = tablePairs * 8;
  const size_t headersAt = tableAt + tableSize;
  Bytes b(headersAt + 3 * 64, 0);
  std::memcpy(b.data(), "\x7F" "ELF\x02\x01\x01", 7);
  put(b, 16, 2, 2);   // executable
  put(b, 18, 62, 2);  // x86-64
  put(b, 0x28, headersAt, 8);
  put(b, 0x3A, 64, 2);
  put(b, 0x3C, 3, 2);
  std::memcpy(&b[codeAt], code.data(), code.size());
  for (size_t i = 0; i < tablePairs; i++) {
    put(b, tableAt + 8 * i, 0x1000 + i * 37, 4);
    put(b, tableAt + 8 * i + 4, 0x900000 + i * 53, 4);
  }
  auto section = [&](int n, uint64_t flags, size_t at, size_t length) {
    const size_t h = headersAt + 64 * size_t(n);
    put(b, h + 4, 1, 4);  // PROGBITS
    put(b, h + 8, flags, 8);
    put(b, h + 0x18, at, 8);
    put(b, h + 0x20, length, 8);
  };
  section(1, 6, codeAt, code.size());  // alloc + exec
  section(2, 2, tableAt, tableSize);   // alloc
  return b;
}

TEST(FilterChoice, ImagesFilterCodeAndDataSectionsApart) {
  const Bytes code = CodeLike(300000, 40);
  const Bytes image = ElfImage(code, 20000);
  std::vector<tav::ByteRange> ranges = tav::X86CodeRanges(image.data(), image.size());
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].begin, 0x1000u);
  EXPECT_EQ(ranges[0].end, 0x1000u + code.size());

  std::vector<FilterBlock> blocks = tav::ChooseFilterBlocks(image.data(), image.size());
  uint64_t callBytes = 0, deltaBytes = 0, last = 0;
  for (const FilterBlock& b : blocks) {
    EXPECT_GE(b.offset, last);
    last = b.offset + b.length;
    if (b.kind == FilterKind::ByteDelta) {
      deltaBytes += b.length;
      EXPECT_GE(b.offset, 0x1000u + code.size());
      EXPECT_EQ(b.channels % 4, 0u);
    } else {
      callBytes += b.length;
      EXPECT_LE(last, 0x1000u + code.size());
    }
  }
  EXPECT_EQ(callBytes, code.size());
  EXPECT_EQ(deltaBytes, 20000u * 8);

  // Damaged section tables name no ranges (and are not read beyond the data).
  Bytes damaged = image;
  damaged[0x3C] = 0xFF;  // many more headers than there are bytes
  EXPECT_TRUE(tav::X86CodeRanges(damaged.data(), damaged.size()).empty());
}

// ---- Whole entries ----

struct Decoded {
  Bytes output;
  bool same = false;
};

class FilteredStream {
 public:
  explicit FilteredStream(int level) : encoder_(level), decoder_(pipe_) {}

  // Encodes and decodes one entry; returns false when it was stored.
  bool RoundTrip(const Bytes& data, const std::vector<FilterBlock>& blocks, bool solid, size_t* packedSize = nullptr) {
    Bytes packed;
    if (!encoder_.EncodeEntry(data.data(), data.size(), solid, packed, blocks)) return false;
    if (packedSize) *packedSize = packed.size();
    pipe_.Output.clear();
    pipe_.SetInput(packed);
    decoder_.TargetSize = data.size();
    decoder_.Decode(tav::LzEncoder::kUnpackVersion, solid);
    EXPECT_EQ(pipe_.Output.size(), data.size());
    EXPECT_TRUE(pipe_.Output == data);
    return true;
  }
  uint64_t Records() const { return encoder_.FilterRecordCount(); }

 private:
  tav::LzEncoder encoder_;
  tavtest::MemoryPipe pipe_;
  tav::LzDecoder decoder_;
};

TEST(FilteredEntries, DecodeByteExact) {
  struct EntryCase {
    const char* name;
    Bytes data;
    FilterKind kind;
    uint32_t channels;
    bool chosen = false;  // the blocks ChooseFilterBlocks picks instead
  };
  const Bytes self = tavtest::SelfImage();
  const std::vector<EntryCase> cases = {
      {"executable, call", self, FilterKind::CallAddress, 0},
      {"executable, call/jump", self, FilterKind::CallJumpAddress, 0},
      {"stereo, delta 4", StereoLike(700001, 10), FilterKind::ByteDelta, 4},
      {"image, chosen blocks", ElfImage(CodeLike(200000, 15), 30000), FilterKind::CallAddress, 0, true},
      {"text, delta 3", TextLike(250000, 11), FilterKind::ByteDelta, 3},
      {"random, call", RandomBytes(300000, 12), FilterKind::CallJumpAddress, 0},
      {"tiny, call", CodeLike(40, 13), FilterKind::CallAddress, 0},
      {"tiny, delta", StereoLike(9, 14), FilterKind::ByteDelta, 2},
  };
  for (int level : {1, 5}) {
    FilteredStream stream(level);
    for (const EntryCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " level " << level);
      std::vector<FilterBlock> blocks = c.chosen ? tav::ChooseFilterBlocks(c.data.data(), c.data.size())
                                                 : tav::PlanFilterBlocks(c.kind, c.data.size(), c.channels);
      uint64_t before = stream.Records();
      if (stream.RoundTrip(c.data, blocks, false)) EXPECT_EQ(stream.Records() - before, blocks.size());
    }
  }
}

// Entries larger than the window, with filter blocks all the way: the
// decoder's flushes at every window wrap meet blocks at every stage (not yet
// begun, partly decoded, complete), and solid entries continue program
// numbers, lengths and the window across entry boundaries; an entry stored in
// between (incompressible) leaves the encoder's filter state as it was.
TEST(FilteredEntries, SolidSequenceAcrossTheWindow) {
  FilteredStream stream(1);
  const Bytes big = CodeLike(4600000, 20);
  const Bytes stereo = StereoLike(1 << 20, 21);
  const Bytes random = RandomBytes(200000, 22);
  struct Step {
    const Bytes* data;
    FilterKind kind;
    uint32_t channels;
    bool stored;
  };
  const Step steps[] = {{&big, FilterKind::CallJumpAddress, 0, false},
                        {&stereo, FilterKind::ByteDelta, 4, false},
                        {&random, FilterKind::CallAddress, 0, true},
                        {&big, FilterKind::CallAddress, 0, false},
                        {&stereo, FilterKind::ByteDelta, 2, false}};
  bool first = true;
  for (const Step& s : steps) {
    std::vector<FilterBlock> blocks = tav::PlanFilterBlocks(s.kind, s.data->size(), s.channels);
    bool packed = stream.RoundTrip(*s.data, blocks, !first);
    EXPECT_EQ(packed, !s.stored);
    first = first && !packed;
  }
}

TEST(FilteredEntries, ExecutableGetsSmaller) {
  const Bytes self = tavtest::SelfImage();
  size_t plain = 0, filtered = 0;
  FilteredStream a(5), b(5);
  ASSERT_TRUE(a.RoundTrip(self, {}, false, &plain));
  std::vector<FilterBlock> blocks = tav::ChooseFilterBlocks(self.data(), self.size());
  ASSERT_FALSE(blocks.empty());
  ASSERT_TRUE(b.RoundTrip(self, blocks, false, &filtered));
  EXPECT_GT(b.Records(), 0u);
  EXPECT_LT(filtered, plain * 97 / 100) << plain << " -> " << filtered;
}

// Malformed plans (overlapping, out of order, beyond the data, too long) are
// left out instead of producing a stream the decoder cannot follow.
TEST(FilteredEntries, BadBlocksAreLeftOut) {
  const Bytes data = CodeLike(300000, 30);
  const std::vector<FilterBlock> blocks = {
      {FilterKind::CallAddress, 1000, 5000, 0},   {FilterKind::CallAddress, 2000, 100, 0},
      {FilterKind::CallAddress, 10000, 0x3C000, 0}, {FilterKind::ByteDelta, 20000, 100, 0},
      {FilterKind::CallAddress, 299990, 100, 0},  {FilterKind::CallJumpAddress, 50000, 4000, 0},
  };
  FilteredStream stream(3);
  ASSERT_TRUE(stream.RoundTrip(data, blocks, false));
  EXPECT_EQ(stream.Records(), 2u);
}

}  // namespace
