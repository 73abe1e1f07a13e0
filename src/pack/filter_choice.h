// Which filter an entry gets, chosen by its content:
//  - x86 and x86-64 code (a PE or ELF image for those machines, or data with
//    many E8/E9 bytes whose 32-bit fields point inside the data) may get the
//    call (E8) or call/jump (E8/E9) address transform;
//  - data made of interleaved channels (16-bit stereo samples, 24-bit
//    pixels, tables of 32-bit numbers...), found by the drop of a byte
//    histogram's entropy after differences at a few channel counts, may get
//    byte deltas over the best channel count;
//  - anything else, and entries below 1 KiB, get none.
// A candidate is only taken when it pays: samples of the entry (the whole
// entry when small) are compressed at a fast level with and without it, and
// it must make them at least 2 % smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/filter_encoder.h"

namespace tav {

struct FilterChoice {
  bool use = false;
  FilterKind kind = FilterKind::CallAddress;
  uint32_t channels = 0;  // ByteDelta
};

FilterChoice ChooseFilter(const uint8_t* data, size_t size);

// The blocks of the chosen filter over the whole entry (none: empty).
std::vector<FilterBlock> ChooseFilterBlocks(const uint8_t* data, size_t size);

// A PE or ELF image whose machine is x86 or x86-64.
bool IsX86Executable(const uint8_t* data, size_t size);

}  // namespace tav
