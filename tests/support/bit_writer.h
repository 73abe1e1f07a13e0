// A plain MSB-first bit writer for hand-built test streams: bits go out most
// significant first within each byte, bytes in increasing order.
#pragma once

#include <cstdint>
#include <vector>

namespace tavtest {

class TestBitWriter {
 public:
  // Appends the low `count` bits of `value` (count 0..32), most significant first.
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) PutBit((value >> i) & 1);
  }
  void PutBit(uint32_t bit) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    bits_++;
  }
  void AlignToByte() {
    while (bits_ % 8 != 0) PutBit(0);
  }
  uint64_t BitCount() const { return bits_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
};

}  // namespace tavtest
