// Which filter an entry gets, chosen by its content:
//  - x86 and x86-64 code may get the call (E8) or call/jump (E8/E9) address
//    transform: in a PE or ELF image for those machines over its code
//    sections, elsewhere over the whole entry when many E8/E9 bytes have
//    32-bit fields that point inside the data;
//  - data made of interleaved channels (16-bit stereo samples, 24-bit
//    pixels, tables of 32-bit numbers...), found by the drop of a byte
//    histogram's entropy after differences at a few channel counts, may get
//    byte deltas over the best channel count;
//  - anything else, and entries below 1 KiB, get none.
// In x86 images the data sections of 64 KiB and more are tried for deltas
// on their own (tables of fixed-size records gain from them), next to the
// address transform of the code.
// A candidate is only taken when it pays: samples of the entry (the whole
// entry when small) are compressed at a fast level with and without it, and
// it must make them at least 2 % smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/filter_encoder.h"

namespace tav {

// A stretch of an entry: bytes [begin, end).
struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

struct FilterChoice {
  bool use = false;
  FilterKind kind = FilterKind::CallAddress;
  uint32_t channels = 0;  // ByteDelta
  // Where to filter, in increasing order; empty: the whole entry.
  std::vector<ByteRange> ranges;
};

FilterChoice ChooseFilter(const uint8_t* data, size_t size);

// The blocks of the chosen filter over the whole entry (none: empty), and
// for x86 images those of their data sections, in offset order.
std::vector<FilterBlock> ChooseFilterBlocks(const uint8_t* data, size_t size);

// A PE or ELF image whose machine is x86 or x86-64.
bool IsX86Executable(const uint8_t* data, size_t size);

// The file ranges of an x86 PE or ELF image's code sections (executable
// sections with data in the file), in increasing order, neighbours less than
// 4 KiB apart joined; empty when there are none or the tables are damaged.
std::vector<ByteRange> X86CodeRanges(const uint8_t* data, size_t size);

}  // namespace tav
