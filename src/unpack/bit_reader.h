// BitReader: the most-significant-bit-first reader that every decoder of the
// engine reads its compressed bits from.
//
// The reader owns a 32 KiB input buffer followed by kPadding bytes that are
// kept zero. Bits are taken from a 64-bit word (`BitCursor`) that is refilled
// eight bytes at a time; the padding is what makes that refill safe without a
// bounds check: the LZ decoder never lets the cursor run more than a few dozen
// bytes past the valid data before it stops (see FillInput in lz_decoder.cpp),
// and every byte it reads there is a padding zero.
#pragma once

#include <cstdint>
#include <cstring>

namespace tav {

// The bit position as registers: the upcoming bits left-aligned in `Bits`,
// `Count` of them valid, and `Next` the first byte not yet loaded. The bits
// below the valid ones are either zero or the true continuation of the stream,
// which is what lets Refill OR a whole word in without masking.
struct BitCursor {
  uint64_t Bits;
  uint32_t Count;
  const uint8_t* Next;

  static uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
  }

  // Afterwards at least 56 bits are valid. Reads the 8 bytes at Next.
  void Refill() {
    Bits |= LoadBigEndian64(Next) >> Count;
    Next += (63 - Count) >> 3;
    Count |= 56;
  }
  // The next n bits (1..32) as a number, not consumed; n must not exceed Count.
  uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(Bits >> (64 - n)); }
  uint32_t Peek16() const { return static_cast<uint32_t>(Bits >> 48); }
  void Skip(uint32_t n) {
    Bits <<= n;
    Count -= n;
  }
  // n is 0..24 and at most Count. No branch: the double shift gives 0 for n = 0.
  uint32_t Read(uint32_t n) {
    uint32_t v = static_cast<uint32_t>((Bits >> 32) >> (32 - n));
    Skip(n);
    return v;
  }
};

class BitReader {
 public:
  static constexpr int kBufferSize = 32768;
  // Zero bytes kept after the valid data. The LZ decoder's cursor stays within
  // about 40 bytes past InputEnd (one symbol or one 20-length group after the
  // last check, plus one 8-byte load); 128 leaves room to spare.
  static constexpr int kPadding = 128;

  // Allocates the buffer; failure is fatal (OutOfMemory).
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // Back to the first bit of the buffer.
  void Reset() { SetPosition(0, 0); }

  // Copies `size` bytes (at most kBufferSize) into the buffer, zeroes what
  // follows them and resets the position: for decoders that read a byte array
  // already in memory. Returns the number of bytes taken.
  int Load(const uint8_t* data, int size);

  // Index of the byte that holds the next unread bit, and the number of bits
  // of that byte already consumed (0..7).
  int BytePos() const { return static_cast<int>(ConsumedBits() >> 3); }
  int BitPos() const { return static_cast<int>(ConsumedBits() & 7); }
  // Moves to a bit position; bytePos must lie within the buffer.
  void SetPosition(int bytePos, int bitPos);

  uint32_t PeekBits16() {
    Cursor.Refill();
    return Cursor.Peek16();
  }
  void SkipBits(uint32_t n) {
    Cursor.Refill();
    Cursor.Skip(n);
  }
  void AlignToByte() { Cursor.Skip(Cursor.Count & 7); }

  uint8_t* ReadBuffer;
  BitCursor Cursor;

 private:
  int64_t ConsumedBits() const { return int64_t(Cursor.Next - ReadBuffer) * 8 - Cursor.Count; }
};

}  // namespace tav
