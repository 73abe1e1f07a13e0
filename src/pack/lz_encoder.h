// LzEncoder: the compressor of the writer. It turns the data of one entry into
// the LZ + Huffman bit stream that LzDecoder reads (unpack version 29, pack
// methods 0x31..0x35 for levels 1..5), block by block, with code tables built
// from each block's own symbol counts.
//
// Use:
//   LzEncoder enc(level);
//   std::vector<uint8_t> packed;
//   if (enc.EncodeEntry(data, size, solid, packed))
//     -> file block with PackMethod = enc.Method(), UnpackVersion =
//        LzEncoder::kUnpackVersion, the SolidEntry flag = `solid`, and `packed`
//        as the data area
//   else
//     -> store the entry (method 0x30); the encoder has forgotten it, exactly
//        as a reader's decoder never sees a stored entry.
//
// Levels: 1 takes the longest match found (greedy), 2 and 3 look one byte
// ahead for a better one (lazy), both over hash chains; 4 and 5 choose the
// cheapest sequence of literals and matches over windows of positions, with
// all match lengths from binary trees priced by the code lengths of the
// tables last written (5 searches deeper, and parses a small entry that
// starts a stream twice, the second time with the lengths the first wrote).
// Memory: about 30 MB at levels 1-3, 45 MB at 4-5, whatever the data's size.
//
// One encoder per archive. `solid` must be the entry's SolidEntry flag: a
// solid entry continues the window, recent distances and code tables of the
// entries encoded before it, so the entries must reach the archive in the
// order they were encoded. The first entry of an archive is never solid.
// The output depends only on the level and the sequence of calls.
//
// Filters: EncodeEntry may be given filter blocks (filter_encoder.h). The
// encoder then compresses each block's transformed bytes and writes a filter
// record (main symbol 257) for it, so that the decoder's filter restores the
// data. Program numbers and block lengths sent carry over to solid entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/filter_encoder.h"

namespace tav {

class LzEncoderImpl;

class LzEncoder {
 public:
  static constexpr uint8_t kUnpackVersion = 29;
  static constexpr int kMinLevel = 1;
  static constexpr int kMaxLevel = 5;

  // `level` 1 (fastest) .. 5 (smallest); values outside are clamped.
  explicit LzEncoder(int level);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // The PackMethod byte of the entries this encoder compresses.
  uint8_t Method() const;

  // Replaces `out` with the packed form of data[0..size). Returns true when
  // that is smaller than the data; false means the entry is to be stored and
  // leaves the encoder as it was before the call (`out` then holds nothing
  // to use).
  bool EncodeEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out);
  // The same with filters: `filters` lie within the data, in increasing
  // offset order, without overlapping.
  bool EncodeEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out,
                   const std::vector<FilterBlock>& filters);

  // Streaming one entry of any size in bounded memory: BeginEntry, AddData
  // for its bytes piece by piece, FinishEntry. Each call appends the packed
  // bytes completed so far to `out`. A streamed entry is always kept packed
  // (its data is gone by the time its packed size is known): on incompressible
  // data it comes out slightly larger than the data, which the format allows.
  // `filters` of a piece lie within it, with offsets from the piece's start.
  void BeginEntry(bool solid);
  void AddData(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
               const std::vector<FilterBlock>& filters = {});
  void FinishEntry(std::vector<uint8_t>& out);

  // Filter records written so far (entries that ended up stored not counted).
  uint64_t FilterRecordCount() const;

  // For an entry of the same stream that another coder (PPM) packs: the bits
  // that close the LZ tables a solid entry would otherwise continue with (the
  // end-of-block symbol and the "header follows" bit), padded to a byte and
  // appended to `out`. Nothing when the entry will start with a header anyway.
  void AppendTableClose(bool solid, std::vector<uint8_t>& out) const;
  // Takes in an entry that another coder packed into the same stream: its
  // bytes become history for later matches, and, as the decoder's tables were
  // closed, the next LZ entry starts with a header.
  void TakeForeignEntry(const uint8_t* data, size_t size, bool solid);

 private:
  std::unique_ptr<LzEncoderImpl> impl_;
};

}  // namespace tav
