// The writer's side of filters: the forward transforms (the inverse of the
// decoding steps the filter programs of filter_programs.h perform), the
// division of an entry into filter blocks, and the filter records that ask
// the decoder to run a program over a block.
//
// The decoder applies a filter to the window range of its block once the
// block is decoded completely, then writes the result; the encoder therefore
// compresses the transformed bytes and places each record in the symbol
// stream no later than the symbol that produces the block's first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/filter_programs.h"

namespace tav {

// Call filter blocks end here: the decoder keeps field positions in 32 bits
// and compares them as signed numbers, which stays exact below 2^31.
constexpr uint64_t kCallFilterEnd = 0x7F000000;

// One filtered block of an entry: `length` bytes from entry offset `offset`.
struct FilterBlock {
  FilterKind kind = FilterKind::CallAddress;
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t channels = 0;  // ByteDelta: the channel count (R0)
};

// The x86 address transforms, in place over one block. `position` is the
// block's offset in the entry (the decoder's R6). Each 32-bit field after a
// marker (E8; with `withE9` also E9) holds a relative target x; with q = the
// field's offset in the entry + 1 (as the decoder counts), x becomes x + q
// when that lies in 0..2^24 (the same target gives the same bytes wherever
// it is called from), x - 2^24 when x itself lies between 2^24 - q and 2^24
// (so that decoding can tell the two apart), and stays otherwise. The scan
// and the skipping of fields match the decoding step, whose markers the
// transform leaves untouched.
void EncodeCallAddresses(uint8_t* block, uint32_t size, uint32_t position, bool withE9);

// The byte delta transform: `in` (size bytes of `channels` interleaved
// channels) becomes the channels one after another, each byte as the previous
// byte of its channel minus this one (the first against 0). 1 <= channels.
void EncodeByteDelta(const uint8_t* in, uint32_t size, uint32_t channels, uint8_t* out);

// Applies the block's transform: `in` -> `out` (length bytes each).
void EncodeFilterBlock(const FilterBlock& block, const uint8_t* in, uint8_t* out);

// Blocks of `kind` covering an entry of `size` bytes, each below the decoder's
// size limit for the filter; delta blocks hold whole frames of `channels`
// bytes. Call filters stop before entry offset 0x7F000000: beyond it the
// decoder's 32-bit field positions would no longer be exact.
std::vector<FilterBlock> PlanFilterBlocks(FilterKind kind, uint64_t size, uint32_t channels = 0);
// The same over entry bytes [begin, end), appended to `blocks`.
void PlanFilterBlocks(FilterKind kind, uint64_t begin, uint64_t end, uint32_t channels,
                      std::vector<FilterBlock>& blocks);

// The filter numbers, stored programs and last block lengths the decoder
// holds, so that records name programs already sent by number and leave out
// lengths that repeat. A non-solid entry starts from Reset (the decoder drops
// its filters then); a solid entry continues.
class FilterRecordWriter {
 public:
  void Reset();

  // The record (flag byte, body length, body) that asks for `block`, read by
  // the decoder `startOffset` bytes before the block's first byte. The body
  // carries the program's bytecode the first time its kind is used.
  std::vector<uint8_t> Record(const FilterBlock& block, uint32_t startOffset);

  // How many records were made since construction; Reset keeps the count.
  uint64_t RecordCount() const { return records_; }

 private:
  int number_[kFilterKinds] = {-1, -1, -1};
  std::vector<uint32_t> lastLengths_;  // per filter number
  uint32_t lastNumber_ = 0;
  uint64_t records_ = 0;
};

}  // namespace tav
