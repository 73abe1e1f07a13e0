// The seven built-in filters, run through the machine as a recognised
// program would be: the worked examples, realistic blocks made by the
// inverse transform, the largest block each one handles and the first it
// leaves alone, and hostile register values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"
#include "vm_harness.h"

namespace {

using tav::FilterVm;
using vmtest::Bytes;
using vmtest::RunStandard;
using vmtest::VmRun;

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(StandardFilters, WorkedExamples) {
  struct Case {
    const char* what;
    uint32_t number;
    Bytes block;
    uint32_t r0, r6;
    Bytes want;
  };
  const Case cases[] = {
      {"call E8 0 at start", 1, {0xE8, 0, 0, 0, 0}, 0, 0, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"call E8 -1", 1, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, {0xE8, 0xFF, 0xFF, 0xFF, 0x00}},
      {"call ignores E9", 1, {0xE9, 5, 0, 0, 0, 0}, 0, 0, {0xE9, 5, 0, 0, 0, 0}},
      {"jump filter takes E9", 2, {0xE9, 5, 0, 0, 0, 0}, 0, 0, {0xE9, 4, 0, 0, 0, 0}},
      {"E9 inside an address is no marker", 2, {0xE8, 0xE9, 0, 0, 0, 0xE9, 9, 0, 0, 0},
       0, 0, {0xE8, 0xE8, 0, 0, 0, 0xE9, 3, 0, 0, 0}},
      {"call position includes R6", 1, {0x90, 0xE8, 0x00, 0x10, 0, 0}, 0, 0x100,
       {0x90, 0xE8, 0xFE, 0x0E, 0, 0}},
      {"far address left alone", 1, {0xE8, 0, 0, 0, 0x01}, 0, 0, {0xE8, 0, 0, 0, 0x01}},
      {"4 bytes pass the call filter", 1, {0xE8, 0, 0, 0}, 0, 0, {0xE8, 0, 0, 0}},
      {"case escape", 7, {2, 0x61, 'b', 2, 2, 'c'}, 0, 0, {0x41, 'b', 2, 'c'}},
      {"byte delta one channel", 6, {0xFF, 0xFF}, 1, 0, {0x01, 0x02}},
      {"byte delta two channels", 6, {1, 1, 2, 2}, 2, 0, {0xFF, 0xFE, 0xFE, 0xFC}},
      {"byte delta no channels", 6, {1, 1}, 0, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunStandard(c.number, c.block, c.r0, 0, c.r6), c.want) << c.what;
  }
}

TEST(StandardFilters, UnknownNumbersDoNothing) {
  for (uint32_t number : {0u, 8u, 40u, 0xFFFFFFFFu}) {
    VmRun run;
    run.Load({1, 2, 3, 4, 5, 6});
    run.vm->R[4] = 6;
    tav::RunBuiltinFilter(*run.vm, number);
    EXPECT_EQ(run.MemoryAt(0, 6), (Bytes{1, 2, 3, 4, 5, 6})) << number;
    EXPECT_EQ(run.vm->ReadWord(FilterVm::kParamArea + FilterVm::kOutputOffsetWord), 0u);
  }
}

TEST(StandardFilters, BitFields) {
  struct Case {
    uint32_t pos, width, value;
  };
  const Case cases[] = {{0, 4, 0xA}, {3, 20, 0xABCDE}, {7, 20, 0x12345}, {13, 20, 0xFFFFF}, {4, 1, 1}, {12, 12, 0}};
  for (const Case& c : cases) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; i++) bytes[i] = uint8_t(0x5A + 37 * i);
    uint8_t before[8];
    std::memcpy(before, bytes, 8);
    tav::SetBitField(bytes, c.value, c.pos, c.width);
    EXPECT_EQ(tav::GetBitField(bytes, c.pos, c.width), c.value) << c.pos;
    // Every bit outside the field is as it was.
    for (uint32_t bit = 0; bit < 64; bit++) {
      if (bit >= c.pos && bit < c.pos + c.width) continue;
      EXPECT_EQ(bytes[bit / 8] >> (bit % 8) & 1, before[bit / 8] >> (bit % 8) & 1) << c.pos << " bit " << bit;
    }
  }
  const uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(tav::GetBitField(word, 4, 16), 0x4567u);
}

// The inverse of the call filters: relative targets made absolute.
Bytes EncodeCalls(Bytes data, uint32_t r6, bool jumps) {
  constexpr int64_t F = 0x1000000;
  for (size_t p = 0; p + 4 < data.size();) {
    if (data[p] != 0xE8 && !(jumps && data[p] == 0xE9)) {
      p++;
      continue;
    }
    int64_t q = int64_t(uint32_t(p + 1 + r6));
    int32_t rel;
    std::memcpy(&rel, &data[p + 1], 4);
    int64_t a = rel;
    if (a >= -q && a < F - q) {
      a += q;
    } else if (a >= F - q && a < F) {
      a -= F;
    }
    uint32_t stored = uint32_t(a);
    std::memcpy(&data[p + 1], &stored, 4);
    p += 5;
  }
  return data;
}

TEST(StandardFilters, CallFiltersRestoreRealisticCode) {
  std::mt19937 gen(5);
  Bytes code;
  while (code.size() < 60000) {
    uint32_t kind = gen() % 10;
    if (kind < 2) {
      code.push_back(kind == 0 ? 0xE8 : 0xE9);
      int32_t rel = int32_t(gen() % 0x40000) - 0x20000;
      if (gen() % 20 == 0) rel = int32_t(gen());  // now and then far away
      for (int i = 0; i < 4; i++) code.push_back(uint8_t(uint32_t(rel) >> (8 * i)));
    } else {
      code.push_back(uint8_t(gen()));
    }
  }
  for (uint32_t r6 : {0u, 0x12345u}) {
    for (uint32_t number : {1u, 2u}) {
      Bytes packed = EncodeCalls(code, r6, number == 2);
      EXPECT_NE(packed, code);
      EXPECT_EQ(RunStandard(number, packed, 0, 0, r6), code) << number << " " << r6;
    }
  }
}

TEST(StandardFilters, BranchBundleFilter) {
  // Template 0x10 marks slot 2 (bits 87..127): opcode nibble at 124 = 5,
  // target field at 100..119 loses the bundle number (R6 / 16 + index).
  Bytes block(48, 0);
  block[0] = 0x10;
  tav::SetBitField(&block[0], 5, 87 + 37, 4);
  tav::SetBitField(&block[0], 0x12345, 87 + 13, 20);
  block[16] = 0x10;  // second bundle: same slot, no opcode 5
  tav::SetBitField(&block[16], 0x54321, 87 + 13, 20);
  Bytes out = RunStandard(3, block, 0, 0, 0x100);
  EXPECT_EQ(tav::GetBitField(&out[0], 100, 20), 0x12335u);
  EXPECT_EQ(tav::GetBitField(&out[16], 100, 20), 0x54321u);
  Bytes expect = block;
  tav::SetBitField(&expect[0], 0x12335, 100, 20);
  EXPECT_EQ(out, expect);
  // 21 bytes pass unchanged.
  Bytes small(block.begin(), block.begin() + 21);
  EXPECT_EQ(RunStandard(3, small, 0, 0, 0x100), small);

  // A realistic block: random bundles, each target field moved by its
  // bundle number as the packer does, restored exactly.
  std::mt19937 gen(11);
  Bytes plain(16 * 2000 + 21);
  for (uint8_t& b : plain) b = uint8_t(gen());
  Bytes packed = plain;
  const uint8_t slots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  uint32_t r6 = 0x7770;
  for (uint32_t p = 0, f = r6 >> 4; p + 21 < packed.size(); p += 16, f++) {
    int t = (packed[p] & 0x1F) - 16;
    if (t < 0) continue;
    for (uint32_t s = 0; s < 3; s++) {
      uint32_t b = 41 * s + 5;
      if (!(slots[t] >> s & 1) || tav::GetBitField(&packed[p], b + 37, 4) != 5) continue;
      uint32_t v = tav::GetBitField(&packed[p], b + 13, 20);
      tav::SetBitField(&packed[p], (v + f) & 0xFFFFF, b + 13, 20);
    }
  }
  EXPECT_NE(packed, plain);
  EXPECT_EQ(RunStandard(3, packed, 0, 0, r6), plain);
}

// The inverse of the byte delta filter.
Bytes EncodeDelta(const Bytes& data, uint32_t channels) {
  Bytes out;
  for (uint32_t c = 0; c < channels; c++) {
    uint8_t prev = 0;
    for (size_t i = c; i < data.size(); i += channels) {
      out.push_back(uint8_t(prev - data[i]));
      prev = data[i];
    }
  }
  return out;
}

TEST(StandardFilters, ByteDeltaRestoresInterleavedChannels) {
  // Four channels of a slowly changing signal, as in 32-bit samples.
  Bytes samples;
  for (int i = 0; i < 20000; i++) {
    int v = int(1000 * std::sin(i / 50.0));
    for (int c = 0; c < 4; c++) samples.push_back(uint8_t((v >> (4 * c)) + c));
  }
  EXPECT_EQ(RunStandard(6, EncodeDelta(samples, 4), 4), samples);
  EXPECT_EQ(RunStandard(6, EncodeDelta(samples, 3), 3), samples);
}

TEST(StandardFilters, ImagePredictByHand) {
  // Two pixels, stride beyond the block: each plane is a running
  // difference; then the green byte is added to red and blue.
  // Planes in: R 10 20, G 1 2, B 5 5.
  Bytes in = {10, 20, 1, 2, 5, 5};
  // Before the colour pass: R -10, -30; G -1, -3; B -5, -10.
  Bytes before = {246, 255, 251, 226, 253, 246};
  Bytes want = before;
  want[0] = uint8_t(before[0] + before[1]), want[2] = uint8_t(before[2] + before[1]);
  want[3] = uint8_t(before[3] + before[4]), want[5] = uint8_t(before[5] + before[4]);
  EXPECT_EQ(RunStandard(4, in, 100, 0), want);
  // A colour pass that starts past the block leaves the prediction alone.
  EXPECT_EQ(RunStandard(4, in, 100, 6), before);
}

// The inverse of the image filter for a given stride and colour start.
Bytes EncodeImage(const Bytes& pixels, uint32_t stride, uint32_t start) {
  uint32_t size = uint32_t(pixels.size());
  Bytes q = pixels;
  for (uint32_t i = start; i + 2 < size; i += 3) {
    q[i] = uint8_t(q[i] - pixels[i + 1]);
    q[i + 2] = uint8_t(q[i + 2] - pixels[i + 1]);
  }
  Bytes in;
  for (uint32_t c = 0; c < 3; c++) {
    int prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      int pred = prev;
      if (i >= stride) {
        int up = q[i - stride + 3], upLeft = q[i - stride];
        int g = prev + up - upLeft;
        int pa = std::abs(g - prev), pb = std::abs(g - up), pc = std::abs(g - upLeft);
        pred = pa <= pb && pa <= pc ? prev : pb <= pc ? up : upLeft;
      }
      in.push_back(uint8_t(pred - q[i]));
      prev = q[i];
    }
  }
  return in;
}

TEST(StandardFilters, ImagePredictRestoresAPicture) {
  // 64 x 40 pixels of a smooth gradient with noise; stride parameter is the
  // row size plus 3.
  std::mt19937 gen(2);
  const uint32_t width = 64, height = 40, row = width * 3;
  Bytes pixels;
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      pixels.push_back(uint8_t(x * 3 + gen() % 4));
      pixels.push_back(uint8_t(y * 5 + x));
      pixels.push_back(uint8_t(200 - y * 2 + gen() % 3));
    }
  }
  EXPECT_EQ(RunStandard(4, EncodeImage(pixels, row + 3, 0), row + 3, 0), pixels);
  EXPECT_EQ(RunStandard(4, EncodeImage(pixels, row + 3, 1), row + 3, 1), pixels);
}

TEST(StandardFilters, ImagePredictTakesAnyRegisters) {
  // Strides and colour starts that are negative, tiny or past the block:
  // the output has the block's size and nothing outside memory is touched
  // (the sanitizer build checks the latter).
  Bytes in(3000);
  for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(i * 7);
  for (uint32_t r0 : {0u, 1u, 2u, 3u, 2999u, 3000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFDu}) {
    for (uint32_t r1 : {0u, 2u, 2998u, 0xFFFFFFFFu}) {
      EXPECT_EQ(RunStandard(4, in, r0, r1).size(), in.size()) << r0 << " " << r1;
    }
  }
  // With no row above (stride past the block) only the left neighbour counts:
  // as a three-channel delta.
  Bytes planes = EncodeDelta(in, 3);
  EXPECT_EQ(RunStandard(4, planes, 0xFFFFFFFFu, 0xFFFFFFFFu), in);
}

TEST(StandardFilters, AudioPredictAdaptsItsWeights) {
  // One channel of constant input 8. Up to the first adaptation the weights
  // are zero and each sample is the previous minus 8. The error sums of
  // samples 1..32 are then E2 = 32 * 56 smallest (d = 64, D1 = -8), so K1
  // becomes 1: sample 33 predicts prev + (-8) / 8 = prev - 1 and comes out
  // 9 lower; from then on D1 = -9, -10 and the step settles at 10.
  Bytes in(40, 8);
  Bytes out = RunStandard(5, in, 1);
  ASSERT_EQ(out.size(), in.size());
  for (int i = 0; i <= 32; i++) EXPECT_EQ(out[size_t(i)], uint8_t(-8 * (i + 1))) << i;
  EXPECT_EQ(out[33], uint8_t(out[32] - 9));
  EXPECT_EQ(out[34], uint8_t(out[33] - 10));
  EXPECT_EQ(out[35], uint8_t(out[34] - 10));
}

TEST(StandardFilters, AudioPredictInterleavesChannels) {
  // Two channels, each under 33 samples: plain running differences per
  // channel, interleaved.
  Bytes left = {3, 1, 4, 1, 5, 9, 2, 6}, right = {2, 7, 1, 8, 2, 8, 1, 8};
  Bytes want;
  uint8_t l = 0, r = 0;
  for (size_t i = 0; i < left.size(); i++) {
    want.push_back(l = uint8_t(l - left[i]));
    want.push_back(r = uint8_t(r - right[i]));
  }
  EXPECT_EQ(RunStandard(5, Concat(left, right), 2), want);
  // More channels than bytes, or none: no channel has samples beyond the block.
  EXPECT_EQ(RunStandard(5, left, 0xFFFFFFFFu).size(), left.size());
  EXPECT_EQ(RunStandard(5, left, 0).size(), left.size());
  EXPECT_EQ(RunStandard(6, left, 0xFFFFFFFFu).size(), left.size());
}

TEST(StandardFilters, CaseEscapeOnText) {
  const char* text = "The Quick Brown Fox said \x02 twice: \x02.";
  Bytes plain(text, text + std::strlen(text));
  Bytes packed;
  for (uint8_t c : plain) {
    if (c >= 'A' && c <= 'Z') {
      packed.push_back(2);
      packed.push_back(uint8_t(c + 32));
    } else if (c == 2) {
      packed.push_back(2);
      packed.push_back(2);
    } else {
      packed.push_back(c);
    }
  }
  EXPECT_EQ(RunStandard(7, packed), plain);
}

TEST(StandardFilters, LargestBlockAndOneOver) {
  struct Case {
    uint32_t number, limit;
  };
  const Case cases[] = {{1, 0x3C000}, {2, 0x3C000}, {3, 0x3C000}, {4, 0x1E000},
                        {5, 0x1E000}, {6, 0x1E000}, {7, 0x1E000}};
  for (const Case& c : cases) {
    for (uint32_t size : {c.limit - 1, c.limit}) {
      // A block that each filter changes near its end: a call marker, a
      // branch bundle, upper-case escapes, non-zero plane bytes.
      Bytes block(size, 0x41);
      if (c.number <= 2) {
        block.assign(size, 0x90);
        block[size - 5] = 0xE8;
        for (uint32_t i = size - 4; i < size; i++) block[i] = 0;
      }
      if (c.number == 3) {
        block.assign(size, 0);
        uint32_t p = (size - 22) / 16 * 16;
        block[p] = 0x10;
        tav::SetBitField(&block[p], 5, 124, 4);
        tav::SetBitField(&block[p], 7, 100, 20);
      }
      if (c.number == 7) block[size - 2] = 2;
      VmRun run(vmtest::StandardCode(c.number));
      run.Load(block);
      const Bytes marker(16, 0xC3);  // what lies behind the block beforehand
      if (size + 16 < FilterVm::kParamArea) run.Load(marker, size);
      run.Run({1, 0, 0, FilterVm::kParamArea, size, 0, 0x1000}, size);
      bool handled = size < c.limit;
      std::string what = std::to_string(c.number) + " size " + std::to_string(size);
      if (c.number <= 3) {
        EXPECT_EQ(run.program.OutputOffset, 0u) << what;
        EXPECT_EQ(run.MemoryAt(0, size) != block, handled) << what;
      } else if (c.number == 7) {
        EXPECT_EQ(run.program.OutputOffset, handled ? size : 0u) << what;
        EXPECT_EQ(run.program.OutputSize, handled ? size - 1 : size) << what;
      } else {
        EXPECT_EQ(run.program.OutputOffset, size) << what;
        EXPECT_EQ(run.MemoryAt(size, 16) != marker, handled) << what;
      }
    }
  }
}

}  // namespace
