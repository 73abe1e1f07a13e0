// Filter records as they appear in a compressed stream: the flag byte, the
// body length (in the flag's low bits, or in one or two following bytes) and
// the body, a bit stream of variable-length numbers and bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/bit_writer.h"
#include "support/vm_code_writer.h"

namespace tavtest {

struct FilterRecord {
  // Present: flag 0x80 and this number field (0 resets all filters and
  // selects filter 0, n selects filter n - 1). Absent: the last number.
  std::optional<uint32_t> numberField;
  // Start of the block, counted from the current output position.
  uint32_t offset = 0;
  bool plus258 = false;  // flag 0x40
  std::optional<uint32_t> blockLength;  // flag 0x20
  std::array<std::optional<uint32_t>, 7> registers;  // flag 0x10
  // For a new filter number: the bytecode (its size is written before it).
  std::optional<std::vector<uint8_t>> code;
  std::optional<std::vector<uint8_t>> userData;  // flag 0x08
  // Damaged records: sizes written instead of the true ones, and a body
  // length written instead of the body's size.
  std::optional<uint32_t> codeSizeField;
  std::optional<uint32_t> userDataSizeField;
  std::optional<uint32_t> bodyLengthField;

  uint32_t Flags() const {
    uint32_t f = 0;
    if (numberField) f |= 0x80;
    if (plus258) f |= 0x40;
    if (blockLength) f |= 0x20;
    for (const auto& r : registers) {
      if (r) f |= 0x10;
    }
    if (userData || userDataSizeField) f |= 0x08;
    return f;
  }

  std::vector<uint8_t> Body() const {
    TestBitWriter w;
    if (numberField) PutVmNumber(w, *numberField);
    PutVmNumber(w, offset);
    if (blockLength) PutVmNumber(w, *blockLength);
    if (Flags() & 0x10) {
      uint32_t mask = 0;
      for (int i = 0; i < 7; i++) {
        if (registers[size_t(i)]) mask |= 1u << i;
      }
      w.Put(mask, 7);
      for (int i = 0; i < 7; i++) {
        if (registers[size_t(i)]) PutVmNumber(w, *registers[size_t(i)]);
      }
    }
    if (code || codeSizeField) {
      std::vector<uint8_t> bytes = code.value_or(std::vector<uint8_t>{});
      PutVmNumber(w, codeSizeField.value_or(uint32_t(bytes.size())));
      for (uint8_t b : bytes) w.Put(b, 8);
    }
    if (userData || userDataSizeField) {
      std::vector<uint8_t> bytes = userData.value_or(std::vector<uint8_t>{});
      PutVmNumber(w, userDataSizeField.value_or(uint32_t(bytes.size())));
      for (uint8_t b : bytes) w.Put(b, 8);
    }
    w.AlignToByte();
    return w.Bytes();
  }

  // Flag byte, length and body.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> body = Body();
    uint32_t length = bodyLengthField.value_or(uint32_t(body.size()));
    std::vector<uint8_t> out;
    uint32_t flags = Flags();
    if (length >= 1 && length <= 6) {
      out.push_back(uint8_t(flags | (length - 1)));
    } else if (length >= 7 && length <= 262) {
      out.push_back(uint8_t(flags | 6));
      out.push_back(uint8_t(length - 7));
    } else {
      out.push_back(uint8_t(flags | 7));
      out.push_back(uint8_t(length >> 8));
      out.push_back(uint8_t(length));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

}  // namespace tavtest
