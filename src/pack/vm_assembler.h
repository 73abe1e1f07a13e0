// VmAssembler: turns filter programs written as assembly text into the
// bytecode the decoder's filter machine compiles.
//
// Source form, one command per line ("; ..." is a comment):
//
//   label:  mnemonic[.b] operand, operand
//
// Mnemonics are the machine's: mov cmp add sub jz jnz inc dec jmp xor and or
// test js jns jb jbe ja jae push pop call ret not shl shr sar neg pusha popa
// pushf popf movzx movsx xchg mul div adc sbb nop. ".b" selects byte operands
// on the commands that have the mode bit. Operands: r0..r7, a number (decimal,
// 0x hex, or negative for the 32-bit two's complement), [rN], [rN+number],
// [number], and for the jumps and call a label.
//
// The bytecode: a check byte (XOR of all the bytes after it), then the bit
// stream: no constant data, the commands, and at the end filler commands that
// touch nothing but the flags, so that the last command ends exactly on a byte
// boundary and the machine's parser finds no partial command there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/bit_writer.h"

namespace tav {

// Writes `value` in the machine's variable-length number form (also used by
// the fields of filter records): 6 bits for 0..15, 10 bits for 16..255, 14
// bits for -256..-1, 18 bits up to 0xFFFF, 34 bits otherwise.
void PutVmNumber(BitWriter& out, uint32_t value);

// Assembles `source`. On a mistake returns an empty vector and sets `error` to
// the line and what is wrong with it.
std::vector<uint8_t> AssembleVmProgram(std::string_view source, std::string* error = nullptr);

}  // namespace tav
