// Hex helpers and a switch between the accelerated and the portable crypto
// code, so that every vector is checked on both.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypt/cpu_features.h"

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Parameter: whether the processor's extensions may be used.
class BothPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { crypt_cpu::AllowAcceleration(GetParam()); }
  void TearDown() override { crypt_cpu::AllowAcceleration(true); }
};
