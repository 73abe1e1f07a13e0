// PpmEncoder: the writer's PPM compressor. It packs an entry as one PPM block
// of the LZ stream format (unpack version 29), using the decoder's own model
// (unpack/ppm_model.h) and a range encoder that mirrors the decoder's.
//
// Use, with the archive's LzEncoder `lz` (the two share one stream):
//   PpmEncoder ppm(order, megabytes);
//   if (ppm.EncodeEntry(data, size, solid, lz, packed))
//     -> file block with PackMethod = PpmEncoder::kMethod, UnpackVersion 29
//   else
//     -> store the entry; neither encoder has taken it in.
//
// A solid entry continues the model of the PPM entries before it (LZ entries
// in between do not touch it) and closes the LZ tables in force first; the LZ
// encoder is told about the entry so that later LZ entries can match into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/lz_encoder.h"
#include "unpack/ppm_model.h"

namespace tav {

class PpmEncoder {
 public:
  static constexpr uint8_t kMethod = 0x35;
  static constexpr int kMinOrder = 2;
  static constexpr int kMaxOrder = 64;
  static constexpr int kDefaultOrder = 6;
  static constexpr int kMinMegabytes = 1;
  static constexpr int kMaxMegabytes = 256;
  static constexpr int kDefaultMegabytes = 64;

  // Orders above 16 are stored in steps of three (19, 22, ... 64); others
  // are rounded down to one of those. Both values are clamped to their range.
  PpmEncoder(int order, int megabytes);
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  int Order() const { return order_; }
  int Megabytes() const { return megabytes_; }

  // Replaces `out` with the packed entry. False when that is not smaller than
  // the data: the entry is then to be stored, and the next PPM entry starts a
  // new model (the decoder never sees this one).
  bool EncodeEntry(const uint8_t* data, size_t size, bool solid, LzEncoder& lz, std::vector<uint8_t>& out);

  // Symbol-level writing, which EncodeEntry is made of (tests build streams
  // with escape commands from it): a block header appended to `out` (a new
  // model when asked or when none is live; the escape byte when not
  // negative), the symbols exactly as the decoder's NextPpmByte returns
  // them, and the coder's final bytes, after which a new block header or
  // the end of the data may follow.
  void BeginBlock(std::vector<uint8_t>& out, bool newModel, int escape);
  void PutSymbol(uint8_t c);
  void EndBlock();
  // False once a symbol could not be coded.
  bool Good() const { return !failed_; }

 private:
  void Encode(uint32_t low, uint32_t high) {
    low_ += range_ * low;
    range_ *= high - low;
  }
  bool Scale(uint32_t total) {
    // A total the range cannot resolve would code nothing; the entry is
    // then stored instead.
    if (total == 0 || range_ / total == 0) {
      failed_ = true;
      return false;
    }
    range_ /= total;
    return true;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= (1u << 24)) {
        if (range_ >= (1u << 15)) return;
        range_ = (0 - low_) & ((1u << 15) - 1);
      }
      out_->push_back(uint8_t(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  int order_;
  int megabytes_;
  uint8_t orderBits_;
  PpmModel model_;
  bool modelLive_ = false;
  uint32_t low_ = 0;
  uint32_t range_ = 0;
  bool failed_ = false;
  std::vector<uint8_t>* out_ = nullptr;
};

}  // namespace tav
