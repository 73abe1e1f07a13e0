// The built-in routines that replace the seven known filter programs
// (recognised in FilterVm::CompileProgram). Each works on the block at
// address 0 of the machine's memory, takes its parameters from the registers
// (R0 channels or stride, R1 colour pass start, R4 block size, R6 bytes of
// the entry already output) and announces its output range in the parameter
// block. A block at or above a routine's size limit is left as it is; the
// limits keep every access of every routine inside the machine's memory
// whatever the registers hold.
#pragma once

#include <cstdint>

namespace tav {

class FilterVm;

// Blocks handled: below kInPlaceFilterLimit for the call and branch filters
// (they work in place), below kPlaneFilterLimit for the filters that write
// their output behind the block.
constexpr uint32_t kInPlaceFilterLimit = 0x3C000;
constexpr uint32_t kPlaneFilterLimit = 0x1E000;

// Standard filter numbers.
enum StandardFilter : uint32_t {
  kCallAddressFilter = 1,
  kCallJumpAddressFilter = 2,
  kBranchBundleFilter = 3,
  kImagePredictFilter = 4,
  kAudioPredictFilter = 5,
  kByteDeltaFilter = 6,
  kCaseEscapeFilter = 7,
};

// Runs standard filter `number` on the machine; other numbers do nothing.
void RunBuiltinFilter(FilterVm& vm, uint32_t number);

// The `width`-bit field (width below 32) that starts `bitPos` bits into
// `bytes`, bits counted from the least significant bit of each byte: the
// little-endian word at bitPos / 8, shifted right by bitPos % 8. The four
// bytes from bitPos / 8 must be readable.
uint32_t GetBitField(const uint8_t* bytes, uint32_t bitPos, uint32_t width);
// Writes the low `width` bits of `value` into that field; every other bit of
// the four bytes stays as it was.
void SetBitField(uint8_t* bytes, uint32_t value, uint32_t bitPos, uint32_t width);

}  // namespace tav
