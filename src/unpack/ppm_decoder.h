// PpmDecoder: the PPM model with the range decoder that reads its symbols.
// The LZ decoder owns one; its block header reader starts the coder (and,
// when asked, a new model), and its main loop takes one byte at a time from
// NextPpmByte while a PPM block is active. The model lives on across blocks
// and solid entries until a header asks for a new one.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/ppm_model.h"

namespace tav {

// Whole bytes taken from the LZ decoder's input buffer. The owner refills the
// buffer when the position nears its end; reads past what the buffer can hold
// give zeros, so a damaged stream that keeps the coder reading stays inside
// it until the owner notices the input is over.
struct PpmInput {
  static constexpr int32_t kRefillAt = BitReader::kBufferSize - 30;
  static constexpr int32_t kReadLimit = BitReader::kBufferSize + 64;

  uint8_t* Buffer = nullptr;
  int32_t Pos = 0;
  void (*Refill)(void* owner) = nullptr;
  void* Owner = nullptr;

  uint8_t Take() {
    if (Pos > kRefillAt) Refill(Owner);
    if (Pos >= kReadLimit) return 0;
    return Buffer[Pos++];
  }
};

class PpmDecoder {
 public:
  // Starts the range decoder from the next four input bytes.
  void StartCoder();
  // The next byte, or -1 when the model or the coder meets something a
  // sound stream never holds.
  int NextPpmByte();

  PpmModel Model;
  PpmInput In;

 private:
  bool DecodeSingle();
  bool DecodeFirst();
  bool DecodeMasked();

  // Sets CoderRange for `total` and returns the count, or fails when the
  // count is not below the total (or the total leaves no range).
  bool TakeCount(uint32_t total, uint32_t& count) {
    if (total == 0) return false;
    CoderRange /= total;
    if (CoderRange == 0) return false;
    count = (CoderCode - CoderLow) / CoderRange;
    return count < total;
  }
  void Decode(uint32_t low, uint32_t high) {
    CoderLow += CoderRange * low;
    CoderRange *= high - low;
  }
  void Normalize() {
    for (;;) {
      if ((CoderLow ^ (CoderLow + CoderRange)) >= kTop) {
        if (CoderRange >= kBottom) return;
        CoderRange = (0 - CoderLow) & (kBottom - 1);
      }
      CoderCode = (CoderCode << 8) | In.Take();
      CoderRange <<= 8;
      CoderLow <<= 8;
    }
  }

  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;

  uint32_t CoderLow = 0;
  uint32_t CoderCode = 0;
  uint32_t CoderRange = 0;
};

}  // namespace tav
