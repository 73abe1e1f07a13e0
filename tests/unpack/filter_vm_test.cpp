// The filter machine: number coding, operand forms, every opcode's result and
// flags in both operand sizes, jump targets, the check byte, the step budget,
// the parameter block and output range, and known-program recognition.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/bit_writer.h"
#include "support/crc_forge.h"
#include "support/vm_code_writer.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"
#include "vm_harness.h"

namespace {

using tav::FilterVm;
using tavtest::Imm;
using tavtest::Mem;
using tavtest::MemAbs;
using tavtest::Reg;
using tavtest::VmCodeWriter;
using vmtest::Bytes;
using vmtest::VmRun;
namespace op = tavtest;

constexpr uint32_t C = FilterVm::kCarry, Z = FilterVm::kZero, S = FilterVm::kSign;

uint32_t Word(const VmRun& run, uint32_t address) { return run.vm->ReadWord(address); }

TEST(FilterVm, ReadVmNumberForms) {
  // Bits as written, the value and the number of bits the form takes.
  struct Case {
    std::string bits;
    uint32_t value;
    int consumed;
  };
  const Case cases[] = {
      {"00" "0101", 5, 6},
      {"00" "1111", 15, 6},
      {"01" "0001" "0000", 16, 10},
      {"01" "1111" "1111", 255, 10},
      {"01" "0000" "11111111", 0xFFFFFFFFu, 14},
      {"01" "0000" "00000000", 0xFFFFFF00u, 14},
      {"10" "1011111011101111", 0xBEEF, 18},
      {"11" "1101111010101101" "1011111011101111", 0xDEADBEEFu, 34},
  };
  tav::BitReader reader;
  for (const Case& c : cases) {
    tavtest::TestBitWriter w;
    w.Put(0x5, 3);  // an offset, so that forms are read across byte edges
    for (char b : c.bits) w.PutBit(b == '1');
    w.Put(0xABCD, 16);
    reader.Load(w.Bytes().data(), int(w.Bytes().size()));
    reader.SkipBits(3);
    EXPECT_EQ(tav::ReadVmNumber(reader), c.value) << c.bits;
    EXPECT_EQ(reader.BytePos() * 8 + reader.BitPos(), 3 + c.consumed) << c.bits;
  }
}

// Sets the flags from R2, runs one command on R0 (and R1), and saves the
// flags to R2.
struct OpCase {
  uint32_t op;
  bool byteMode;
  uint32_t a, b, flagsIn;
  uint32_t wantA, wantFlags;
};

uint32_t ArgCount(uint32_t o) {
  switch (o) {
    case op::Inc: case op::Dec: case op::Not: case op::Neg:
      return 1;
    default:
      return 2;
  }
}

TEST(FilterVm, OpcodeResultsAndFlags) {
  const OpCase cases[] = {
      {op::Mov, false, 1, 0x12345678, 3, 0x12345678, 3},
      {op::Mov, true, 0xAABBCCDD, 0x11223344, 0, 0xAABBCC44, 0},
      {op::Cmp, false, 5, 7, 0, 5, C | S},
      {op::Cmp, false, 7, 7, C, 7, Z},
      {op::Cmp, true, 0x105, 0x206, 0, 0x105, C | S},  // bytes 5 and 6
      {op::Add, false, 0xFFFFFFFF, 1, 0, 0, Z},
      {op::Add, false, 0xFFFFFFFF, 2, 0, 1, C},
      {op::Add, false, 0x7FFFFFFF, 1, 0, 0x80000000, S},
      {op::Add, true, 0x123456FF, 1, Z, 0x12345600, 0},  // 32-bit sum 0x100: no Zero
      {op::Sub, false, 3, 5, 0, 0xFFFFFFFE, C | S},
      {op::Sub, false, 5, 5, 0, 0, Z},
      {op::Sub, true, 0xAA01, 2, 0, 0xAAFF, C | S},
      {op::Inc, false, 0xFFFFFFFF, 0, 0, 0, Z},
      {op::Inc, false, 5, 0, C, 6, 0},  // the flag word is replaced
      {op::Inc, false, 0x7FFFFFFF, 0, 0, 0x80000000, S},
      {op::Inc, true, 0x100000FF, 0, 0, 0x10000000, 0},
      {op::Dec, false, 1, 0, 0, 0, Z},
      {op::Dec, false, 0, 0, 0, 0xFFFFFFFF, S},
      {op::Dec, true, 0x3300, 0, 0, 0x33FF, S},
      {op::Xor, false, 0xF0F0, 0xF0F0, 0, 0, Z},
      {op::Xor, false, 0x80000000, 1, 0, 0x80000001, S},
      {op::Xor, true, 0xAB00F0, 0x0F, 0, 0xAB00FF, 0},
      {op::And, false, 0xFF00, 0x0FF0, C, 0x0F00, 0},
      {op::And, true, 0x1234, 0x0F, 0, 0x1204, 0},
      {op::Or, false, 0, 0, 0, 0, Z},
      {op::Or, true, 0x1200, 0x34, 0, 0x1234, 0},
      {op::Test, false, 0x80000000, 0xFFFFFFFF, 0, 0x80000000, S},
      {op::Test, true, 0x1F0, 0x0F, 0, 0x1F0, Z},
      {op::Not, false, 0x0F0F0F0F, 0, Z, 0xF0F0F0F0, Z},
      {op::Not, true, 0x12345600, 0, 0, 0x123456FF, 0},
      {op::Shl, false, 0x80000001, 1, 0, 2, C},
      {op::Shl, false, 0x80000000, 0, 0, 0x80000000, S},  // count 0: carry from a << 31
      {op::Shl, false, 0x3, 33, 0, 6, 0},                  // counts are taken mod 32
      {op::Shl, false, 0x1, 32, 0, 1, C},  // count 0 again; carry from 1 << 31
      {op::Shl, true, 0xC1, 1, 0, 0x82, 0},  // 32-bit result 0x182
      {op::Shr, false, 3, 1, 0, 1, C},
      {op::Shr, false, 0x80000000, 31, 0, 1, 0},
      {op::Shr, false, 1, 1, 0, 0, C | Z},
      {op::Sar, false, 0x80000000, 4, 0, 0xF8000000, S},
      {op::Sar, false, 0x80000008, 4, 0, 0xF8000000, C | S},
      {op::Sar, true, 0x80, 1, 0, 0x40, 0},  // the byte is zero-extended first
      {op::Neg, false, 5, 0, 0, 0xFFFFFFFB, C | S},
      {op::Neg, false, 0, 0, C, 0, Z},
      {op::Neg, true, 0x7701, 0, 0, 0x77FF, C | S},
      {op::Movzx, false, 0xFFFFFFFF, 0x1234, 0, 0x34, 0},
      {op::Movsx, false, 0, 0x80, Z, 0xFFFFFF80, Z},
      {op::Movsx, false, 0, 0x17F, 0, 0x7F, 0},
      {op::Mul, false, 0x10000, 0x10001, C, 0x10000, C},
      {op::Mul, true, 0xAA10, 0x10, 0, 0xAA00, 0},
      {op::Div, false, 100, 7, 0, 14, 0},
      {op::Div, false, 100, 0, Z, 100, Z},  // division by zero does nothing
      {op::Div, true, 0x1FF, 0x10, 0, 0x10F, 0},
      {op::Adc, false, 1, 2, C, 4, 0},
      {op::Adc, false, 0xFFFFFFFF, 0, C, 0, Z},
      {op::Adc, false, 5, 0xFFFFFFFF, C, 5, C},  // r = a with carry in
      {op::Adc, false, 5, 0xFFFFFFFF, 0, 4, C},
      {op::Adc, true, 0xFF, 0, C, 0x00, 0},  // 32-bit sum 0x100
      {op::Sbb, false, 5, 2, C, 2, 0},
      {op::Sbb, false, 5, 0xFFFFFFFF, C, 5, C},
      {op::Sbb, false, 0, 1, 0, 0xFFFFFFFF, C | S},
      {op::Sbb, true, 0x00, 0, C, 0xFF, C | S},
  };
  for (const OpCase& c : cases) {
    VmCodeWriter w;
    w.Cmd(op::Push, {Reg(2)}).Cmd(op::Popf);
    if (ArgCount(c.op) == 1) {
      w.Cmd(c.op, {Reg(0)}, c.byteMode);
    } else {
      w.Cmd(c.op, {Reg(0), Reg(1)}, c.byteMode);
    }
    w.Cmd(op::Pushf).Cmd(op::Pop, {Reg(2)});
    VmRun run(w.Finish());
    // Five commands, the final return, and perhaps one more read from the
    // zero bits that pad the last byte (a move between immediates).
    ASSERT_GE(run.program.CommandTotal, 6u);
    EXPECT_TRUE(run.Run({c.a, c.b, c.flagsIn}));
    std::string what = "op " + std::to_string(c.op) + (c.byteMode ? " byte" : "") + " a " + std::to_string(c.a) +
                       " b " + std::to_string(c.b);
    EXPECT_EQ(run.vm->R[0], c.wantA) << what;
    EXPECT_EQ(run.vm->R[2], c.wantFlags) << what;
    EXPECT_EQ(run.vm->R[7], FilterVm::kMemorySize) << what;
  }
}

TEST(FilterVm, XchgSwapsBothOperands) {
  for (bool byteMode : {false, true}) {
    VmRun run(VmCodeWriter().Cmd(op::Xchg, {Reg(0), Reg(1)}, byteMode).Finish());
    run.Run({0xAAAA0011, 0xBBBB0022});
    EXPECT_EQ(run.vm->R[0], byteMode ? 0xAAAA0022u : 0xBBBB0022u);
    EXPECT_EQ(run.vm->R[1], byteMode ? 0xBBBB0011u : 0xAAAA0011u);
  }
}

TEST(FilterVm, ConditionalJumps) {
  // 0 push r2; 1 popf; 2 jcc 5; 3 mov r0,1; 4 jmp 6; 5 mov r0,2; 6 (final ret)
  struct Case {
    uint32_t op, flags;
    bool taken;
  };
  const Case cases[] = {
      {op::Jz, Z, true},         {op::Jz, C | S, false},  {op::Jnz, 0, true},     {op::Jnz, Z, false},
      {op::Js, S, true},         {op::Js, C | Z, false},  {op::Jns, C, true},     {op::Jns, S, false},
      {op::Jb, C, true},         {op::Jb, Z | S, false},  {op::Jbe, Z, true},     {op::Jbe, C, true},
      {op::Jbe, S, false},       {op::Ja, S, true},       {op::Ja, C, false},     {op::Ja, Z, false},
      {op::Jae, Z | S, true},    {op::Jae, C, false},     {op::Jmp, 0, true},
  };
  for (const Case& c : cases) {
    VmCodeWriter w;
    w.Cmd(op::Push, {Reg(2)}).Cmd(op::Popf).Jump(c.op, 5);
    w.Cmd(op::Mov, {Reg(0), Imm(1)}).Jump(op::Jmp, 6).Cmd(op::Mov, {Reg(0), Imm(2)});
    VmRun run(w.Finish());
    EXPECT_TRUE(run.Run({0, 0, c.flags}));
    EXPECT_EQ(run.vm->R[0], c.taken ? 2u : 1u) << "op " << c.op << " flags " << c.flags;
  }
}

TEST(FilterVm, JumpTargetsBecomeCommandIndexes) {
  // Five no-ops, then a jump whose immediate is converted with the jump's
  // own index (5): short forms are relative, 256 and above absolute.
  struct Case {
    uint32_t coded, index;
  };
  const Case cases[] = {
      {7, 12}, {0, 5}, {8, uint32_t(-3)}, {15, 4}, {16, 13}, {20, 17}, {135, 132},
      {136, uint32_t(-123)}, {255, uint32_t(-4)}, {256, 0}, {300, 44},
  };
  for (const Case& c : cases) {
    VmCodeWriter w;
    for (int i = 0; i < 5; i++) w.Cmd(op::Nop);
    w.Cmd(op::Jmp, {Imm(c.coded)});
    w.Cmd(op::Mov, {Reg(0), Imm(1)});
    VmRun run(w.Finish());
    ASSERT_GE(run.program.CommandTotal, 8u);
    EXPECT_EQ(run.program.Commands[5].Operand1.Value, c.index) << c.coded;
  }
  // A target past the command list ends the run successfully; a register
  // operand is taken as it is.
  VmRun past(VmCodeWriter().Cmd(op::Jmp, {Imm(8)}).Cmd(op::Mov, {Reg(0), Imm(1)}).Finish());
  EXPECT_TRUE(past.Run());
  EXPECT_EQ(past.vm->R[0], 0u);
  VmRun viaRegister(VmCodeWriter().Cmd(op::Jmp, {Reg(1)}).Cmd(op::Mov, {Reg(0), Imm(1)}).Cmd(op::Mov, {Reg(0), Imm(2)}).Finish());
  EXPECT_EQ(viaRegister.program.Commands[0].Operand1.Kind, tav::VmOperandKind::Register);
  EXPECT_TRUE(viaRegister.Run({0, 2}));
  EXPECT_EQ(viaRegister.vm->R[0], 2u);
}

TEST(FilterVm, OperandForms) {
  VmCodeWriter w;
  w.Cmd(op::Mov, {Mem(1), Imm(0xAABBCCDD)});                 // [r1]
  w.Cmd(op::Mov, {Mem(1, 0x20), Imm(0x11223344)});           // [r1 + 0x20]
  w.Cmd(op::Mov, {MemAbs(0x3FFFF), Imm(0xCAFEF00D)});        // a word on the last address
  w.Cmd(op::Mov, {Reg(3), MemAbs(0x3FFFF)});
  w.Cmd(op::Mov, {Mem(2, 0x20), Imm(0x55)}, true);           // 0xFFFFFFF0 + 0x20 wraps to 0x10
  w.Cmd(op::Mov, {Mem(4, 0), Imm(0x66)}, true);              // 0x12345678 is masked to 0x05678
  w.Cmd(op::Movzx, {Reg(5), Mem(1, 1)});                     // byte 0xCC
  w.Cmd(op::Mov, {Reg(6), Imm(0x1FF)}, true);                // byte immediate: low byte only
  VmRun run(w.Finish());
  EXPECT_TRUE(run.Run({0, 0x100, 0xFFFFFFF0, 0, 0x12345678, 0, 0x77777700}));
  EXPECT_EQ(Word(run, 0x100), 0xAABBCCDDu);
  EXPECT_EQ(Word(run, 0x120), 0x11223344u);
  EXPECT_EQ(run.vm->R[3], 0xCAFEF00Du);
  EXPECT_EQ(run.vm->Memory[0x10], 0x55);
  EXPECT_EQ(run.vm->Memory[0x5678], 0x66);
  EXPECT_EQ(run.vm->R[5], 0xCCu);
  EXPECT_EQ(run.vm->R[6], 0x777777FFu);
  // The word at 0x3FFFF reaches into the spare bytes, not around to 0.
  EXPECT_EQ(run.vm->Memory[0x3FFFF], 0x0D);
  EXPECT_EQ(run.vm->Memory[0x40002], 0xCA);
}

TEST(FilterVm, StackCallsAndReturns) {
  // 0 call 3; 1 mov r1,5; 2 jmp 7; 3 mov r0,7; 4 pusha; 5 popa; 6 ret; 7 end
  VmCodeWriter w;
  w.Jump(op::Call, 3).Cmd(op::Mov, {Reg(1), Imm(5)}).Jump(op::Jmp, 7);
  w.Cmd(op::Mov, {Reg(0), Imm(7)}).Cmd(op::Pusha).Cmd(op::Popa).Cmd(op::Ret);
  VmRun run(w.Finish());
  EXPECT_TRUE(run.Run({0, 0, 3, 4, 5, 6, 7}));
  EXPECT_EQ(run.vm->R[0], 7u);
  EXPECT_EQ(run.vm->R[1], 5u);
  EXPECT_EQ(run.vm->R[7], FilterVm::kMemorySize);
  EXPECT_EQ(Word(run, 0x3FFFC), 1u);  // the return index
  // pusha below it: R0 highest, the old R7 lowest.
  EXPECT_EQ(Word(run, 0x3FFF8), 7u);
  EXPECT_EQ(Word(run, 0x3FFF4), 0u);
  EXPECT_EQ(Word(run, 0x3FFDC), 0x3FFFCu);

  // A stack pointer near the top of the address space wraps its accesses
  // into memory; a return to a target past the list ends the run.
  VmCodeWriter wrap;
  wrap.Cmd(op::Mov, {Reg(7), Imm(2)}).Cmd(op::Push, {Imm(0x01020304)}).Cmd(op::Pusha).Cmd(op::Popa);
  wrap.Cmd(op::Mov, {Reg(7), Imm(0x100)}).Cmd(op::Mov, {Mem(7), Imm(99)}).Cmd(op::Ret).Cmd(op::Mov, {Reg(0), Imm(1)});
  VmRun wrapped(wrap.Finish());
  EXPECT_TRUE(wrapped.Run());
  EXPECT_EQ(Word(wrapped, 0x3FFFE), 0x01020304u);
  EXPECT_EQ(wrapped.vm->R[0], 0u);
}

TEST(FilterVm, CheckByteGuardsTheBytecode) {
  // Three bytes: check byte, flag bit + nop (6 bits) + inc r0 (9 bits).
  VmCodeWriter w;
  w.Cmd(op::Nop).Cmd(op::Inc, {Reg(0)});
  Bytes code = w.Finish();
  ASSERT_EQ(code.size(), 3u);
  ASSERT_EQ(code[0], code[1] ^ code[2]);
  VmRun good(code);
  EXPECT_EQ(good.program.CommandTotal, 3u);
  good.Run({41});
  EXPECT_EQ(good.vm->R[0], 42u);
  for (size_t i = 0; i < code.size(); i++) {
    Bytes bad = code;
    bad[i] ^= 0x10;
    VmRun run(bad);
    EXPECT_EQ(run.program.CommandTotal, 1u) << "byte " << i;
    EXPECT_EQ(run.program.Commands[0].Operation, uint32_t(FilterVm::kRet));
    // A rejected program passes the block: offset 0, size from the parameters.
    EXPECT_TRUE(run.Run({41}, 77));
    EXPECT_EQ(run.vm->R[0], 41u);
    EXPECT_EQ(run.program.OutputOffset, 0u);
    EXPECT_EQ(run.program.OutputSize, 77u);
  }
  VmRun empty(Bytes{});
  EXPECT_EQ(empty.program.CommandTotal, 1u);
}

TEST(FilterVm, EndlessLoopEndsAtTheBudgetAndDisablesTheProgram) {
  // inc r0; jmp 0: every round costs one unchecked and one checked step.
  VmRun run(VmCodeWriter().Cmd(op::Inc, {Reg(0)}).Jump(op::Jmp, 0).Finish());
  EXPECT_FALSE(run.Run({0}, 5));
  EXPECT_EQ(run.vm->R[0], uint32_t(FilterVm::kStepBudget / 2));
  EXPECT_EQ(run.program.OutputSize, 5u);  // what the parameters hold
  EXPECT_EQ(run.program.Commands[0].Operation, uint32_t(FilterVm::kRet));
  EXPECT_TRUE(run.Run({0}));
  EXPECT_EQ(run.vm->R[0], 0u);

  // A call that recurses for ever: the returns never come, the budget ends it.
  VmRun recursion(VmCodeWriter().Jump(op::Call, 0).Finish());
  EXPECT_FALSE(recursion.Run());
}

TEST(FilterVm, ParametersConstantsAndOutputRange) {
  // The constant data follows the 64 + 2 bytes of parameters; R3 points at
  // the parameter block; the program announces its own output range.
  VmCodeWriter w({0xAB, 0xCD});
  w.Cmd(op::Movzx, {Reg(0), MemAbs(0x3C042)});
  w.Cmd(op::Movzx, {Reg(1), Mem(3, 0x40)});
  w.Cmd(op::Mov, {MemAbs(0x3C020), Reg(4)});
  w.Cmd(op::Mov, {MemAbs(0x3C01C), Reg(5)});
  Bytes code = w.Finish();
  VmRun run(code);
  EXPECT_EQ(run.program.ConstantData.GetSize(), 2);
  run.Run({0, 0, 0, FilterVm::kParamArea, 0x100, 0x20}, 9, {0x5A, 0x5B});
  EXPECT_EQ(run.vm->R[0], 0xABu);
  EXPECT_EQ(run.vm->R[1], 0x5Au);
  EXPECT_EQ(run.program.OutputOffset, 0x100u);
  EXPECT_EQ(run.program.OutputSize, 0x20u);
  // A range reaching the end of memory is no range; sizes are masked.
  run.Run({0, 0, 0, FilterVm::kParamArea, 0x3FF00, 0x100});
  EXPECT_EQ(run.program.OutputOffset, 0u);
  EXPECT_EQ(run.program.OutputSize, 0u);
  run.Run({0, 0, 0, FilterVm::kParamArea, 0x10, 0x40020});
  EXPECT_EQ(run.program.OutputOffset, 0x10u);
  EXPECT_EQ(run.program.OutputSize, 0x20u);
}

TEST(FilterVm, WritesToAnImmediateStayInTheProgram) {
  VmRun run(VmCodeWriter().Cmd(op::Xchg, {Reg(0), Imm(10)}).Finish());
  run.Run({7});
  EXPECT_EQ(run.vm->R[0], 10u);
  run.Run({9});
  EXPECT_EQ(run.vm->R[0], 7u);
}

TEST(FilterVm, LongBytecodeIsCheckedInFullAndParsedAsFarAsHeld) {
  // 40000 bytes of "inc r0" pairs: the parser stops at the 32768 bytes it
  // holds, while the check byte covers all of them.
  VmCodeWriter w;
  while (w.Bits.BitCount() < 40000 * 8) w.Cmd(op::Inc, {Reg(0)});
  Bytes code = w.Finish();
  code.resize(40000);
  uint8_t x = 0;
  for (size_t i = 1; i < code.size(); i++) x ^= code[i];
  code[0] = x;
  VmRun run(code);
  EXPECT_GT(run.program.CommandTotal, 29000u);
  EXPECT_LT(run.program.CommandTotal, 29200u);  // 32767 * 8 / 9 commands
  code[39999] ^= 1;
  VmRun bad(code);
  EXPECT_EQ(bad.program.CommandTotal, 1u);
}

TEST(FilterVm, LoadMemoryClampsToTheAddressSpace) {
  VmRun run;
  Bytes block(0x50000, 0xEE);
  run.vm->LoadMemory(0x30000, block.data(), uint32_t(block.size()));
  EXPECT_EQ(run.vm->Memory[0x3FFFF], 0xEE);
  EXPECT_EQ(run.vm->Memory[0x40000], 0);  // the spare bytes stay out of it
  run.vm->LoadMemory(0x40000, block.data(), 10);
  EXPECT_EQ(run.vm->Memory[0x40000], 0);
  // Overlapping copies inside memory.
  run.vm->Memory[0] = 1, run.vm->Memory[1] = 2, run.vm->Memory[2] = 3;
  run.vm->LoadMemory(1, run.vm->Memory, 3);
  EXPECT_EQ(run.MemoryAt(0, 4), (Bytes{1, 1, 2, 3}));
}

TEST(FilterVm, KnownProgramsAreRecognisedByLengthAndCrc) {
  for (const vmtest::KnownProgram& k : vmtest::kKnownPrograms) {
    const Bytes& code = vmtest::StandardCode(k.number);
    ASSERT_EQ(code.size(), k.length);
    EXPECT_EQ(tav::RecognizeStandardFilter(code.data(), uint32_t(code.size())), k.number);
    VmRun run(code);
    ASSERT_EQ(run.program.CommandTotal, 2u);
    EXPECT_EQ(run.program.Commands[0].Operation, uint32_t(FilterVm::kStandard));
    EXPECT_EQ(run.program.Commands[0].Operand1.Value, k.number);
    EXPECT_EQ(run.program.ConstantData.GetSize(), 0);
    // The same CRC at another length, or another CRC at this length, is an
    // ordinary program.
    Bytes longer = tavtest::ForgedCode(k.length + 1, k.crc);
    ASSERT_FALSE(longer.empty());
    EXPECT_EQ(tav::RecognizeStandardFilter(longer.data(), uint32_t(longer.size())), 0u);
    Bytes other = tavtest::ForgedCode(k.length, k.crc ^ 1);
    EXPECT_EQ(tav::RecognizeStandardFilter(other.data(), uint32_t(other.size())), 0u);
  }
}

TEST(FilterVm, HostileBytecodeStaysInsideMemory) {
  // Random programs with random registers: any address, jump target and
  // stack pointer. They must end (budget) and touch only the machine's
  // memory; the sanitizer build checks the latter.
  uint32_t s = 7;
  auto next = [&] { return s = s * 1664525u + 1013904223u; };
  for (int round = 0; round < 40; round++) {
    Bytes code(4 + next() % 200);
    for (uint8_t& b : code) b = uint8_t(next() >> 24);
    uint8_t x = 0;
    for (size_t i = 1; i < code.size(); i++) x ^= code[i];
    code[0] = x;
    VmRun run(code);
    std::array<uint32_t, 7> regs;
    for (uint32_t& r : regs) r = next();
    run.Run(regs, next());
    EXPECT_LE(uint64_t(run.program.OutputOffset) + run.program.OutputSize, uint64_t(FilterVm::kMemorySize));
  }
}

}  // namespace
