// The filter programs the writer sends in its filter records, as assembly
// text (see vm_assembler.h) and as bytecode.
//
// Each program is the decoding step of one built-in filter of the decoder,
// written for the filter machine: for every block and every start register
// value it leaves the machine's memory and output range exactly as the
// built-in does, blocks at or above the built-in's size limit included. The
// decoder recognises these programs by their length and CRC and runs the
// built-in; the interpreted program gives the same bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tav {

enum class FilterKind : uint8_t {
  CallAddress,      // relative targets after E8 (built-in 1)
  CallJumpAddress,  // relative targets after E8 and E9 (built-in 2)
  ByteDelta,        // byte deltas over R0 interleaved channels (built-in 6)
};
constexpr int kFilterKinds = 3;

// Blocks handed to the built-ins must stay below these sizes; larger ones pass
// unchanged (call filters) or come out undefined (delta).
constexpr uint32_t kCallBlockLimit = 0x3C000;
constexpr uint32_t kDeltaBlockLimit = 0x1E000;

std::string_view FilterProgramSource(FilterKind kind);
// Assembled once, then kept.
const std::vector<uint8_t>& FilterProgramCode(FilterKind kind);

}  // namespace tav
