// BitWriter: the writing side of the LZ bit stream. Bits go out most
// significant first within each byte, bytes in increasing order, which is the
// order the decoder's bit reader consumes them in.
//
// Invariant: fewer than 32 bits wait in the accumulator between calls, and a
// single Put adds at most 24, so the 64-bit accumulator never loses a pending
// bit. Whole 32-bit words are stored at once to keep the per-symbol cost low.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tav {

class BitWriter {
 public:
  BitWriter() { bytes_.resize(4096); }

  // Appends the low `count` bits of `value` (count 0..24; higher bits of
  // `value` must be zero).
  void Put(uint32_t value, unsigned count) {
    acc_ = (acc_ << count) | value;
    pending_ += count;
    if (pending_ >= 32) {
      pending_ -= 32;
      StoreWord(static_cast<uint32_t>(acc_ >> pending_));
    }
  }

  // Pads with zero bits up to the next byte boundary.
  void AlignToByte() { Put(0, (8 - pending_ % 8) % 8); }

  // Bits written so far.
  uint64_t BitCount() const { return static_cast<uint64_t>(used_) * 8 + pending_; }

  // Aligns and appends every byte written to `out`.
  void FinishTo(std::vector<uint8_t>& out) {
    AlignToByte();
    while (pending_ >= 8) {
      pending_ -= 8;
      StoreByte(static_cast<uint8_t>(acc_ >> pending_));
    }
    out.insert(out.end(), bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(used_));
    Clear();
  }

  // Appends the whole bytes written so far to `out` and drops them; the bits
  // of a partial word stay pending, so writing goes on seamlessly.
  void DrainTo(std::vector<uint8_t>& out) {
    out.insert(out.end(), bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ = 0;
  }

  void Clear() {
    used_ = 0;
    acc_ = 0;
    pending_ = 0;
  }

 private:
  void Reserve(size_t n) {
    if (used_ + n > bytes_.size()) bytes_.resize((bytes_.size() + n) * 2);
  }
  void StoreWord(uint32_t w) {
    Reserve(4);
    uint8_t* p = bytes_.data() + used_;
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
    used_ += 4;
  }
  void StoreByte(uint8_t b) {
    Reserve(1);
    bytes_[used_++] = b;
  }

  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
  uint64_t acc_ = 0;
  unsigned pending_ = 0;
};

}  // namespace tav
