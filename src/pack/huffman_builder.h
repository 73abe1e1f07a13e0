// Canonical Huffman codes for the LZ writer: code lengths from symbol counts,
// limited to a maximum length, and the canonical code values that the
// decoder's table build assigns to those lengths (shorter codes first, equal
// lengths in increasing symbol order).
#pragma once

#include <cstdint>

namespace tav {

constexpr int kMaxCodeLength = 15;

// Sets lengths[0..n) from freq[0..n): 0 for symbols that do not occur, else
// 1..maxLength, forming a prefix code whose Kraft sum is at most 1. A lone
// occurring symbol gets length 1. Ties are broken by symbol number, so the
// result depends on the counts alone. n is at most 512.
void BuildCodeLengths(const uint32_t* freq, int n, int maxLength, uint8_t* lengths);

// Sets codes[s] to the canonical code of every symbol with a non-zero length
// (its low lengths[s] bits, to be written most significant bit first).
void BuildCanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes);

}  // namespace tav
