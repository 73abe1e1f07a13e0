// Hand-built LZ streams for decoder tests: block headers from explicit code
// lengths and every symbol kind, written with canonical codes. It mirrors the
// decoder's low-distance repeat state so that tests can say what they mean
// ("a long match of 5 bytes at distance 0x2000") and get the right bits.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "support/bit_writer.h"
#include "support/filter_record_writer.h"

namespace tavtest {

constexpr int kMainSymbols = 299;
constexpr int kDistanceSymbols = 60;
constexpr int kLowSymbols = 17;
constexpr int kRepeatSymbols = 28;
constexpr int kAllLengths = kMainSymbols + kDistanceSymbols + kLowSymbols + kRepeatSymbols;
constexpr int kDistanceOffset = kMainSymbols;
constexpr int kLowOffset = kDistanceOffset + kDistanceSymbols;
constexpr int kRepeatOffset = kLowOffset + kLowSymbols;

constexpr uint32_t kLengthBase[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20,
                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint32_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint32_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

inline uint32_t DistanceBits(int slot) {
  if (slot < 4) return 0;
  if (slot < 34) return uint32_t((slot - 4) / 2 + 1);
  if (slot < 48) return 16;
  return 18;
}
inline uint32_t DistanceBase(int slot) {
  uint32_t base = 0;
  for (int s = 1; s <= slot; s++) base += 1u << DistanceBits(s - 1);
  return base;
}

// Canonical codes: shorter codes first, equal lengths by increasing symbol.
inline std::vector<uint32_t> CanonicalCodes(const uint8_t* lengths, int n) {
  std::vector<uint32_t> codes(size_t(n), 0);
  uint32_t code = 0;
  for (int len = 1; len <= 15; len++) {
    for (int s = 0; s < n; s++)
      if (lengths[s] == len) codes[size_t(s)] = code++;
    code <<= 1;
  }
  return codes;
}

// Lengths that give every symbol of every table a code (incomplete codes,
// which decode as any other).
inline std::vector<uint8_t> UniformLengths() {
  std::vector<uint8_t> l(kAllLengths);
  for (int i = 0; i < kAllLengths; i++) l[size_t(i)] = i < kDistanceOffset ? 9 : i < kLowOffset ? 6 : 5;
  return l;
}

class LzStreamWriter {
 public:
  TestBitWriter Bits;

  // The 20 code-length lengths, 4 bits each; 15 is written as (15, 0) and
  // runs of 3..17 zeros as (15, run - 2).
  void CodeLengthLengths(const uint8_t (&l)[20]) {
    for (int i = 0; i < 20;) {
      if (l[i] == 0) {
        int run = 0;
        while (i + run < 20 && l[i + run] == 0 && run < 17) run++;
        if (run >= 3) {
          Bits.Put(15, 4);
          Bits.Put(uint32_t(run - 2), 4);
          i += run;
          continue;
        }
      }
      Bits.Put(l[i], 4);
      if (l[i] == 15) Bits.Put(0, 4);
      i++;
    }
  }

  // A block header whose 404 lengths are each one code-length symbol (all
  // code-length codes 4 bits long); with `delta` they are coded as changes to
  // the previous header's lengths, modulo 16.
  void Header(const std::vector<uint8_t>& lengths, bool delta = false) {
    Bits.AlignToByte();
    Bits.Put(0, 1);
    Bits.Put(delta ? 1 : 0, 1);
    uint8_t cl[20] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0, 0};
    CodeLengthLengths(cl);
    for (int i = 0; i < kAllLengths; i++) {
      uint32_t base = delta ? current_[size_t(i)] : 0;
      Bits.Put((lengths[size_t(i)] - base) & 15, 4);
    }
    SetTables(lengths);
  }

  // Only records the tables that a header written some other way defines.
  void SetTables(const std::vector<uint8_t>& lengths) {
    current_ = lengths;
    main_ = CanonicalCodes(lengths.data(), kMainSymbols);
    dist_ = CanonicalCodes(lengths.data() + kDistanceOffset, kDistanceSymbols);
    low_ = CanonicalCodes(lengths.data() + kLowOffset, kLowSymbols);
    rep_ = CanonicalCodes(lengths.data() + kRepeatOffset, kRepeatSymbols);
    lowValue_ = 0;
    lowRepeat_ = 0;
  }

  void Code(const std::vector<uint32_t>& codes, int offset, uint32_t symbol) {
    uint8_t len = current_[size_t(offset) + symbol];
    ASSERT_NE(len, 0) << "symbol " << symbol << " has no code";
    Bits.Put(codes[symbol], len);
  }
  void Main(uint32_t s) { Code(main_, 0, s); }

  void Literal(uint8_t b) { Main(b); }
  void Literals(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) Literal(b);
  }

  // A long match whose final length and distance are as given (the length
  // bonuses for far distances are taken off the coded length). With
  // `lowRepeat` the low 4 bits are sent as the repeat symbol 16.
  void LongMatch(uint32_t length, uint32_t distance, bool lowRepeat = false) {
    uint32_t coded = length - (distance >= 0x2000) - (distance >= 0x40000);
    ASSERT_GE(coded, 3u) << "too short for a long match at this distance";
    int k = 27;
    while (kLengthBase[k] + 3 > coded) k--;
    uint32_t lengthExtra = coded - 3 - kLengthBase[k];
    ASSERT_LT(lengthExtra, 1u << kLengthBits[k]);
    uint32_t value = distance - 1;
    int slot = 59;
    while (DistanceBase(slot) > value) slot--;
    uint32_t rest = value - DistanceBase(slot);
    uint32_t bits = DistanceBits(slot);
    Main(uint32_t(271 + k));
    Bits.Put(lengthExtra, int(kLengthBits[k]));
    Code(dist_, kDistanceOffset, uint32_t(slot));
    if (slot <= 9) {
      Bits.Put(rest, int(bits));
      return;
    }
    Bits.Put(rest >> 4, int(bits - 4));
    uint32_t low = rest & 15;
    if (lowRepeat_ > 0) {
      ASSERT_EQ(low, lowValue_) << "low bits are repeated here";
      lowRepeat_--;
    } else if (lowRepeat) {
      ASSERT_EQ(low, lowValue_);
      Code(low_, kLowOffset, 16);
      lowRepeat_ = 15;
    } else {
      Code(low_, kLowOffset, low);
      lowValue_ = low;
    }
  }

  // Symbols 263..270: a 2-byte match at distance 1..256.
  void ShortMatch(uint32_t distance) {
    int k = 7;
    while (kShortBase[k] + 1 > distance) k--;
    Main(uint32_t(263 + k));
    Bits.Put(distance - 1 - kShortBase[k], int(kShortBits[k]));
  }

  // Symbols 259..262: a match at recent distance `index` (0..3).
  void RepeatMatch(int index, uint32_t length) {
    int k = 27;
    while (kLengthBase[k] + 2 > length) k--;
    Main(uint32_t(259 + index));
    Code(rep_, kRepeatOffset, uint32_t(k));
    Bits.Put(length - 2 - kLengthBase[k], int(kLengthBits[k]));
  }

  void RepeatLast() { Main(258); }

  // Symbol 257 and a filter record.
  void Filter(const FilterRecord& record) {
    Main(257);
    for (uint8_t b : record.Bytes()) Bits.Put(b, 8);
  }

  // Symbol 256 with bit 15 clear: the entry ends; `newTablesNext` says that
  // the next solid entry starts with a block header.
  void EndOfEntry(bool newTablesNext = false) {
    Main(256);
    Bits.Put(0, 1);
    Bits.Put(newTablesNext ? 1 : 0, 1);
  }
  // Symbol 256 with bit 15 set: a new block header follows.
  void EndOfBlock() {
    Main(256);
    Bits.Put(1, 1);
  }

  // A new solid entry: a fresh byte stream, the tables and the low-distance
  // state carry on.
  void NextEntry() { Bits = TestBitWriter(); }

  // The stream so far, padded to a byte.
  std::vector<uint8_t> Finish() {
    Bits.AlignToByte();
    return Bits.Bytes();
  }

  const std::vector<uint8_t>& Lengths() const { return current_; }

 private:
  std::vector<uint8_t> current_ = std::vector<uint8_t>(kAllLengths, 0);
  std::vector<uint32_t> main_, dist_, low_, rep_;
  uint32_t lowValue_ = 0;
  int lowRepeat_ = 0;
};

}  // namespace tavtest
