// Builds bytecode with a chosen CRC-32 whose check byte still holds, so that
// tests can make a program of any known length and CRC without having its
// real text. CRC-32 and the XOR of all bytes are both affine over GF(2) in
// the bits of the message; with byte 0 (the check byte) and four more bytes
// as unknowns there are 40 unknown bits for 32 + 8 conditions, solved by
// Gaussian elimination.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "crypt/crc32.h"

namespace tavtest {

inline uint32_t CodeCrc(const std::vector<uint8_t>& code) { return ~Crc32Update(0xFFFFFFFFu, code.data(), code.size()); }

// The 40 conditions as one word: CRC-32 in the low 32 bits, XOR of all bytes
// above it (0 when byte 0 is the XOR of the others).
inline uint64_t ForgeConditions(const std::vector<uint8_t>& code) {
  uint8_t x = 0;
  for (uint8_t b : code) x ^= b;
  return uint64_t(CodeCrc(code)) | uint64_t(x) << 32;
}

// Rewrites byte 0 and bytes at..at+3 (at >= 1) so that the code's CRC-32 is
// `crc` and byte 0 is the XOR of bytes 1..n-1. False when the system has no
// solution for this position (try another).
inline bool ForgeCode(std::vector<uint8_t>& code, size_t at, uint32_t crc) {
  if (at < 1 || at + 4 > code.size()) return false;
  const size_t positions[5] = {0, at, at + 1, at + 2, at + 3};
  for (size_t p : positions) code[p] = 0;
  const uint64_t base = ForgeConditions(code);
  // Column per unknown bit: the change of the conditions when that bit is set.
  uint64_t column[40];
  for (int j = 0; j < 40; j++) {
    std::vector<uint8_t> probe = code;
    probe[positions[j / 8]] ^= uint8_t(1u << (j % 8));
    column[j] = ForgeConditions(probe) ^ base;
  }
  const uint64_t want = (uint64_t(crc) ^ base) & ((uint64_t(1) << 40) - 1);
  // Rows of the augmented system: row r is condition bit r over the 40
  // unknowns, with the wanted value in bit 40.
  uint64_t rows[40];
  for (int r = 0; r < 40; r++) {
    rows[r] = (want >> r & 1) << 40;
    for (int j = 0; j < 40; j++) rows[r] |= (column[j] >> r & 1) << j;
  }
  for (int j = 0, r = 0; j < 40; j++, r++) {
    int pivot = r;
    while (pivot < 40 && !(rows[pivot] >> j & 1)) pivot++;
    if (pivot == 40) return false;
    std::swap(rows[r], rows[pivot]);
    for (int k = 0; k < 40; k++) {
      if (k != r && (rows[k] >> j & 1)) rows[k] ^= rows[r];
    }
  }
  for (int j = 0; j < 40; j++) {
    if (rows[j] >> 40 & 1) code[positions[j / 8]] ^= uint8_t(1u << (j % 8));
  }
  return CodeCrc(code) == crc;
}

// A bytecode of `length` bytes (at least 6) with CRC-32 `crc` and a valid
// check byte; the other bytes come from `seed`.
inline std::vector<uint8_t> ForgedCode(size_t length, uint32_t crc, uint32_t seed = 1) {
  std::vector<uint8_t> code(length);
  uint32_t s = seed;
  for (uint8_t& b : code) {
    s = s * 1103515245u + 12345u;
    b = uint8_t(s >> 16);
  }
  for (size_t at = 1; at + 4 <= length; at++) {
    if (ForgeCode(code, at, crc)) return code;
  }
  return {};
}

}  // namespace tavtest
