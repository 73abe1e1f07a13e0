#include "crypt/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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
