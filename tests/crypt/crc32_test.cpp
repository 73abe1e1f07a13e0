#include "crypt/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypt_test_support.h"

namespace {

uint32_t ByteRule(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> data(n);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return data;
}

}  // namespace

TEST(Crc32, PublishedCheckValue) {
  const char* digits = "123456789";
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, digits, 9), 0xCBF43926u);
}

TEST(Crc32, TableEntriesFollowTheBitRule) {
  Crc32Init();
  EXPECT_EQ(Crc32Table[0], 0u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
}

TEST(Crc32, EmptyInputKeepsTheRunningValue) {
  EXPECT_EQ(Crc32Update(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(Crc32, GroupedStepsEqualTheByteRuleAtEveryAlignmentAndLength) {
  std::vector<uint8_t> data = Pattern(300);
  for (size_t offset = 0; offset < 8; offset++) {
    for (size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 291u}) {
      const uint8_t* p = data.data() + offset;
      ASSERT_EQ(Crc32Update(0xFFFFFFFFu, p, length), ByteRule(0xFFFFFFFFu, p, length))
          << "offset " << offset << " length " << length;
    }
  }
}

TEST(Crc32, SplittingTheInputDoesNotChangeTheResult) {
  std::vector<uint8_t> data = Pattern(1000);
  uint32_t whole = Crc32Update(0xFFFFFFFFu, data.data(), data.size());
  for (size_t cut : {1u, 3u, 8u, 13u, 500u, 999u}) {
    uint32_t crc = Crc32Update(0xFFFFFFFFu, data.data(), cut);
    crc = Crc32Update(crc, data.data() + cut, data.size() - cut);
    EXPECT_EQ(crc, whole) << "cut at " << cut;
  }
}

// The folding path (when the processor has it) and the table path, each
// against the bit rule: every start offset within a 16-byte block, lengths
// around the 64-byte threshold and the 16-byte steps, and long inputs whose
// tail is not a whole block. The start value varies so that the register is
// folded in correctly, not only the usual all-ones.
class Crc32Paths : public BothPaths {};

TEST_P(Crc32Paths, EqualsTheBitRuleAtOddLengthsAndAlignments) {
  std::vector<uint8_t> data = Pattern(70000);
  const uint32_t starts[] = {0xFFFFFFFFu, 0u, 0x9E3779B9u};
  for (size_t offset = 0; offset < 16; offset++) {
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 48u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 191u, 255u, 256u,
                          257u, 1000u, 4099u, 65536u, 69983u}) {
      const uint8_t* p = data.data() + offset;
      for (uint32_t start : starts) {
        ASSERT_EQ(Crc32Update(start, p, length), ByteRule(start, p, length))
            << "offset " << offset << " length " << length << " start " << start;
      }
    }
  }
}

TEST_P(Crc32Paths, AllZeroAndAllOnesBlocks) {
  for (uint8_t fill : {uint8_t(0), uint8_t(0xFF)}) {
    std::vector<uint8_t> data(4096 + 3, fill);
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, data.data(), data.size()), ByteRule(0xFFFFFFFFu, data.data(), data.size()))
        << "fill " << int(fill);
  }
}

INSTANTIATE_TEST_SUITE_P(AcceleratedAndPortable, Crc32Paths, ::testing::Bool());
