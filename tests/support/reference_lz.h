// A deliberately plain LZ decoder for comparison: the whole input in memory
// followed by zeros, 16-bit windows read from three bytes, code lengths found
// by comparing against every limit in turn, matches copied byte by byte
// through a 4 MiB ring. One non-solid entry; a PPM block or filter record ends
// it. The production decoder must hand on exactly the bytes this one makes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/lz_stream_writer.h"

namespace tavtest {

class ReferenceLz {
 public:
  static std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, uint64_t targetSize) {
    ReferenceLz r(packed);
    r.target_ = targetSize;
    r.Run();
    if (r.out_.size() > targetSize) r.out_.resize(size_t(targetSize));
    return r.out_;
  }

 private:
  struct Table {
    uint32_t limit[16] = {};
    uint32_t first[16] = {};
    std::vector<uint32_t> symbols;
  };

  // The input is padded with 4096 zero bytes so that bit reads past the real end return zeros;
  // end_ keeps the real size for the end-of-input checks.
  explicit ReferenceLz(const std::vector<uint8_t>& packed) : in_(packed), end_(int64_t(packed.size())) {
    in_.resize(packed.size() + 4096, 0);
    window_.assign(0x400000, 0);
  }

  // Reads three bytes from bytePos_ and shifts so that the 16 bits starting at bitPos_ come out;
  // for example, with bitPos_ = 3 the 24-bit value is shifted right by 5.
  uint32_t Peek16() const {
    size_t p = size_t(bytePos_);
    uint32_t v = uint32_t(in_[p]) << 16 | uint32_t(in_[p + 1]) << 8 | in_[p + 2];
    return (v >> (8 - bitPos_)) & 0xFFFF;
  }
  void Skip(int n) {
    bitPos_ += n;
    bytePos_ += bitPos_ / 8;
    bitPos_ %= 8;
  }
  // n must be at most 16, since it is taken from one Peek16 window.
  uint32_t Get(int n) {
    if (n == 0) return 0;
    uint32_t v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }
  // True once the read position is within `margin` bytes of the real end or beyond it.
  bool Past(int64_t margin) const { return bytePos_ > end_ - margin; }
  bool InputOk() const { return bytePos_ <= end_; }

  // limit[l] is the left-justified, 16-bit upper bound of the codes of length l, capped at 65535.
  // For example, lengths {1, 2, 2} give limit[1] = 2 << 14 = 32768 and limit[2] = 65535 (capped
  // from 65536), with first[1] = 0 and first[2] = 1.
  static void Build(Table& t, const uint8_t* lengths, int n) {
    uint32_t count[16] = {};
    for (int i = 0; i < n; i++) count[lengths[i] & 15]++;
    count[0] = 0;
    t.symbols.assign(size_t(n), 0);
    uint32_t a = 0, next[16] = {};
    for (int l = 1; l < 16; l++) {
      a = (a + count[l]) * 2;
      uint64_t limit = uint64_t(a) << (15 - l);
      t.limit[l] = limit > 65535 ? 65535 : uint32_t(limit);
      t.first[l] = t.first[l - 1] + count[l - 1];
      next[l] = t.first[l];
    }
    for (int s = 0; s < n; s++)
      if (lengths[s] & 15) t.symbols[next[lengths[s] & 15]++] = uint32_t(s);
  }
  // Bit 0 is masked off, and the length is the first l whose limit exceeds the window. With the
  // table above, 0x9000 gives l = 2 and index (0x1000 >> 14) + 1 = 1. An index outside the table
  // falls back to 0, and an empty table yields symbol 0.
  uint32_t Sym(const Table& t) {
    uint32_t v = Peek16() & 0xFFFE;
    int l = 1;
    while (l < 15 && !(v < t.limit[l])) l++;
    Skip(l);
    uint32_t i = ((v - t.limit[l - 1]) >> (16 - l)) + t.first[l];
    if (i >= t.symbols.size()) i = 0;
    return t.symbols.empty() ? 0 : t.symbols[i];
  }

  // Bit 15 of the header marks a PPM block, which ends the entry here. Bit 14 clear means absolute
  // lengths, so the previous lengths are zeroed before being added.
  bool Header() {
    if (bitPos_) Skip(8 - bitPos_);
    uint32_t v = Peek16();
    if (v & 0x8000) return false;
    lowValue_ = lowRepeat_ = 0;
    if (!(v & 0x4000)) std::memset(prev_, 0, sizeof prev_);
    Skip(2);
    uint8_t cl[20] = {};
    for (int i = 0; i < 20;) {
      uint32_t x = Get(4);
      if (x != 15) {
        cl[i++] = uint8_t(x);
      } else if (uint32_t z = Get(4); z == 0) {
        cl[i++] = 15;
      } else {
        for (uint32_t k = 0; k < z + 2 && i < 20; k++) cl[i++] = 0;
      }
    }
    Table clt;
    Build(clt, cl, 20);
    uint8_t l[kAllLengths];
    for (int i = 0; i < kAllLengths;) {
      if (Past(5) && !InputOk()) return false;
      uint32_t c = Sym(clt);
      // Symbols 0..15 are added to the previous header's length modulo 16. Symbols 16 and 17
      // repeat the last length 3..10 or 11..138 times, and 18 and 19 write that many zeros.
      if (c < 16) {
        l[i] = uint8_t((c + prev_[i]) & 15);
        i++;
      } else if (c < 18) {
        uint32_t k = c == 16 ? 3 + Get(3) : 11 + Get(7);
        if (i == 0) return false;
        for (; k > 0 && i < kAllLengths; k--, i++) l[i] = l[i - 1];
      } else {
        uint32_t k = c == 18 ? 3 + Get(3) : 11 + Get(7);
        for (; k > 0 && i < kAllLengths; k--) l[i++] = 0;
      }
    }
    if (!InputOk()) return false;
    Build(main_, l, kMainSymbols);
    Build(dist_, l + kDistanceOffset, kDistanceSymbols);
    Build(low_, l + kLowOffset, kLowSymbols);
    Build(rep_, l + kRepeatOffset, kRepeatSymbols);
    // Saved so that a later header with bit 14 set can code its lengths as changes.
    std::memcpy(prev_, l, sizeof prev_);
    return true;
  }

  void Put(uint8_t b) {
    window_[pos_] = b;
    pos_ = (pos_ + 1) & 0x3FFFFF;
    out_.push_back(b);
  }
  // Copying one byte at a time makes a match whose distance is shorter than its length repeat its
  // own output.
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) Put(window_[(pos_ - distance) & 0x3FFFFF]);
  }
  void Push(uint32_t distance, uint32_t length) {
    for (int i = 3; i > 0; i--) recent_[i] = recent_[i - 1];
    recent_[0] = distance;
    prevDistance_ = distance;
    prevLength_ = length;
  }

  void Run() {
    if (!InputOk()) return;
    if (!Header()) return;
    for (;;) {
      // Bytes past the target are never handed on, so there is no need to
      // make them.
      if (!InputOk() || out_.size() > target_) return;
      uint32_t s = Sym(main_);
      if (s < 256) {
        Put(uint8_t(s));
      } else if (s == 256) {
        uint32_t v = Peek16();
        // Bit 15 clear ends the entry; bit 15 set means a block header follows after that one bit.
        if (!(v & 0x8000)) return;
        Skip(1);
        if (Past(25) && !InputOk()) return;
        if (!Header()) return;
      } else if (s == 257) {
        return;
      } else if (s == 258) {
        // Repeats the previous match's length and distance, and does nothing if no match has
        // happened yet.
        if (prevLength_) Copy(prevLength_, prevDistance_);
      } else if (s < 263) {
        // The chosen recent distance moves to the front and the ones before it shift back by one.
        int i = int(s - 259);
        uint32_t d = recent_[i];
        for (; i > 0; i--) recent_[i] = recent_[i - 1];
        recent_[0] = d;
        uint32_t l = Sym(rep_);
        uint32_t len = kLengthBase[l] + 2 + Get(int(kLengthBits[l]));
        prevDistance_ = d;
        prevLength_ = len;
        Copy(len, d);
      } else if (s < 271) {
        uint32_t k = s - 263;
        uint32_t d = kShortBase[k] + 1 + Get(int(kShortBits[k]));
        Push(d, 2);
        Copy(2, d);
      } else {
        uint32_t k = s - 271;
        uint32_t len = kLengthBase[k] + 3 + Get(int(kLengthBits[k]));
        int slot = int(Sym(dist_));
        uint32_t d = DistanceBase(slot) + 1;
        int b = int(DistanceBits(slot));
        // Slots up to 9 read all their extra bits directly. Larger slots read the high bits, then
        // the low 4 bits from the low table. Symbol 16 reuses lowValue_ for this match and the
        // next 15.
        if (b > 0 && slot <= 9) {
          d += Get(b);
        } else if (b > 0) {
          if (b > 4) d += Get(b - 4) << 4;
          if (lowRepeat_ > 0) {
            lowRepeat_--;
            d += lowValue_;
          } else if (uint32_t x = Sym(low_); x == 16) {
            lowRepeat_ = 15;
            d += lowValue_;
          } else {
            d += x;
            lowValue_ = x;
          }
        }
        // Matches at distances of 0x2000 or more gain one byte of length, and those at 0x40000 or
        // more gain one more.
        if (d >= 0x2000) len++;
        if (d >= 0x40000) len++;
        Push(d, len);
        Copy(len, d);
      }
    }
  }

  std::vector<uint8_t> in_;
  int64_t end_;
  int64_t bytePos_ = 0;
  int bitPos_ = 0;
  std::vector<uint8_t> window_;
  uint32_t pos_ = 0;
  std::vector<uint8_t> out_;
  uint64_t target_ = 0;
  uint8_t prev_[kAllLengths] = {};
  Table main_, dist_, low_, rep_;
  uint32_t recent_[4] = {};
  uint32_t prevLength_ = 0, prevDistance_ = 0;
  uint32_t lowValue_ = 0;
  int lowRepeat_ = 0;
};

}  // namespace tavtest
