// HuffmanTable: one canonical Huffman code of the LZ format, with its build
// and decode operations.
//
// Codes are assigned canonically: shorter codes first, and within one length
// in increasing symbol order. `LimitByLength[L]` is the left-aligned 16-bit
// value that follows the last code of L bits or fewer, so the length of the
// code at the front of a 16-bit window v is the smallest L with
// v < LimitByLength[L] (15 when there is none), and its symbol sits at
// ((v - LimitByLength[L-1]) >> (16 - L)) + FirstIndexByLength[L] in
// `SymbolsByCode`, where an index past the alphabet means entry 0.
//
// That rule is the definition of decoding, also for over-full and incomplete
// code sets, which build and decode without complaint. For speed, `Quick`
// holds the rule's result for every 10-bit prefix whose code has at most
// 10 bits; only longer codes evaluate the rule at decode time. Both give the
// same symbol and length for every bit pattern.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"

namespace tav {

class HuffmanTable {
 public:
  static constexpr int kMaxSymbols = 299;
  static constexpr int kQuickBits = 10;

  // A table of n symbols (n <= kMaxSymbols) from n code lengths; only the low
  // 4 bits of each length count, and 0 means the symbol does not occur.
  void Build(const uint8_t* lengths, int n);

  uint32_t SymbolCount = 0;
  uint32_t LimitByLength[16] = {};
  uint32_t FirstIndexByLength[16] = {};
  uint16_t SymbolsByCode[kMaxSymbols] = {};
  // Per 10-bit prefix: symbol << 4 | code length, or 0 when the code there is
  // longer than 10 bits.
  uint16_t Quick[1 << kQuickBits] = {};

  // The canonical rule for a 16-bit window; returns the symbol, sets `length`.
  uint32_t DecodeWindow(uint32_t window16, uint32_t& length) const;
};

// Decodes one symbol and consumes its code. The cursor must hold at least
// 15 valid bits.
inline uint32_t DecodeSymbol(BitCursor& in, const HuffmanTable& table) {
  uint32_t entry = table.Quick[in.Bits >> (64 - HuffmanTable::kQuickBits)];
  if (entry & 15) [[likely]] {
    in.Skip(entry & 15);
    return entry >> 4;
  }
  uint32_t length;
  uint32_t symbol = table.DecodeWindow(in.Peek16(), length);
  in.Skip(length);
  return symbol;
}

// The same on a BitReader: refills its cursor first.
inline uint32_t DecodeSymbol(BitReader& reader, const HuffmanTable& table) {
  reader.Cursor.Refill();
  return DecodeSymbol(reader.Cursor, table);
}

}  // namespace tav
