// Filter program bytecode for tests, written from the bytecode's description:
// the check byte, the optional constant data, commands with their mode bit
// and operands, and the variable-length numbers (also used by filter
// records, see filter_record_writer.h).
#pragma once

#include <cstdint>
#include <vector>

#include "support/bit_writer.h"

namespace tavtest {

// The variable-length number in its shortest form: 00 + 4 bits (0..15),
// 01 + 8 bits (16..255), 01 0000 + 8 bits (0xFFFFFF00..0xFFFFFFFF),
// 10 + 16 bits, 11 + 32 bits.
inline void PutVmNumber(TestBitWriter& w, uint32_t v) {
  if (v < 16) {
    w.Put(0, 2);
    w.Put(v, 4);
  } else if (v < 256) {
    w.Put(1, 2);
    w.Put(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    w.Put(1, 2);
    w.Put(0, 4);
    w.Put(v & 0xFF, 8);
  } else if (v < 0x10000) {
    w.Put(2, 2);
    w.Put(v, 16);
  } else {
    w.Put(3, 2);
    w.Put(v, 32);
  }
}

// An operand: a register, an immediate, or memory at [register + displacement]
// or [displacement].
struct VmArg {
  enum Kind { Reg, Imm, Mem, MemAbs } kind;
  uint32_t reg = 0;
  uint32_t value = 0;  // immediate value or displacement
};
inline VmArg Reg(uint32_t r) { return {VmArg::Reg, r, 0}; }
inline VmArg Imm(uint32_t v) { return {VmArg::Imm, 0, v}; }
inline VmArg Mem(uint32_t r, uint32_t displacement = 0) { return {VmArg::Mem, r, displacement}; }
inline VmArg MemAbs(uint32_t address) { return {VmArg::MemAbs, 0, address}; }

// Opcodes by mnemonic.
enum VmOp : uint32_t {
  Mov, Cmp, Add, Sub, Jz, Jnz, Inc, Dec, Jmp, Xor, And, Or, Test, Js, Jns, Jb,
  Jbe, Ja, Jae, Push, Pop, Call, Ret, Not, Shl, Shr, Sar, Neg, Pusha, Popa,
  Pushf, Popf, Movzx, Movsx, Xchg, Mul, Div, Adc, Sbb, Nop,
};

// Commands that carry the byte-mode bit.
inline bool HasModeBit(uint32_t op) {
  switch (op) {
    case Mov: case Cmp: case Add: case Sub: case Inc: case Dec: case Xor: case And: case Or: case Test:
    case Not: case Shl: case Shr: case Sar: case Neg: case Xchg: case Mul: case Div: case Adc: case Sbb:
      return true;
    default:
      return false;
  }
}

class VmCodeWriter {
 public:
  // Starts the program; constant data, when given, follows the flag bit.
  explicit VmCodeWriter(const std::vector<uint8_t>& constants = {}) {
    Bits.Put(0, 8);  // the check byte, set by Finish
    if (constants.empty()) {
      Bits.Put(0, 1);
      return;
    }
    Bits.Put(1, 1);
    PutVmNumber(Bits, uint32_t(constants.size() - 1));
    for (uint8_t b : constants) Bits.Put(b, 8);
  }

  // One command; `args` as many as the opcode takes. A jump's immediate is
  // written as given (its coded form, see Jump).
  VmCodeWriter& Cmd(uint32_t op, std::vector<VmArg> args = {}, bool byteMode = false) {
    if (op < 8) {
      Bits.Put(op, 4);
    } else {
      Bits.Put(op + 24, 6);
    }
    if (HasModeBit(op)) Bits.Put(byteMode ? 1 : 0, 1);
    for (const VmArg& a : args) PutArg(a, byteMode);
    Count++;
    return *this;
  }
  // A jump (or call) to the absolute command index `target`, coded as
  // target + 256.
  VmCodeWriter& Jump(uint32_t op, uint32_t target) { return Cmd(op, {Imm(target + 256)}); }

  // The bytecode: padded to a byte, check byte = XOR of all others.
  std::vector<uint8_t> Finish() const {
    TestBitWriter copy = Bits;
    copy.AlignToByte();
    std::vector<uint8_t> code = copy.Bytes();
    uint8_t x = 0;
    for (size_t i = 1; i < code.size(); i++) x ^= code[i];
    code[0] = x;
    return code;
  }

  TestBitWriter Bits;
  // Commands written so far: the index of the next one.
  uint32_t Count = 0;

 private:
  void PutArg(const VmArg& a, bool byteMode) {
    switch (a.kind) {
      case VmArg::Reg:
        Bits.Put(1, 1);
        Bits.Put(a.reg, 3);
        return;
      case VmArg::Imm:
        Bits.Put(0, 2);
        if (byteMode) {
          Bits.Put(a.value & 0xFF, 8);
        } else {
          PutVmNumber(Bits, a.value);
        }
        return;
      case VmArg::Mem:
        if (a.value == 0) {
          Bits.Put(0x2, 3);  // 010
          Bits.Put(a.reg, 3);
          return;
        }
        Bits.Put(0x6, 4);  // 0110
        Bits.Put(a.reg, 3);
        PutVmNumber(Bits, a.value);
        return;
      case VmArg::MemAbs:
        Bits.Put(0x7, 4);  // 0111
        PutVmNumber(Bits, a.value);
        return;
    }
  }
};

}  // namespace tavtest
