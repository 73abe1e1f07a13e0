// The writer's filter programs and their assembler: the bytecode passes the
// machine's check byte, is recognised as the built-in it stands for, and,
// interpreted instead, leaves the machine's memory and output range exactly
// as the built-in does, for blocks of many sizes and shapes and for any
// register values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/filter_programs.h"
#include "pack/vm_assembler.h"
#include "support/self_image.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tav::FilterKind;
using tav::FilterVm;

// ---- Assembler ----

TEST(VmAssembler, WritesTheBitCodingByHand) {
  // 0 (no constants), mov 0000, mode 0, r0 1000, immediate 00 + number 00 0101,
  // then one nop 111111 to end on a byte: 00000010 00000001 01111111.
  std::string error;
  EXPECT_EQ(tav::AssembleVmProgram("  mov r0, 5 ; five\n", &error), (Bytes{0x7C, 0x02, 0x01, 0x7F})) << error;
}

TEST(VmAssembler, NumbersReadBackWithTheMachinesReader) {
  const uint32_t values[] = {0, 15, 16, 255, 256, 0xFFFF, 0x10000, 0x3C000, 0xFFFFFF00u, 0xFFFFFFFFu, 0x12345678u};
  tav::BitWriter bits;
  for (uint32_t v : values) tav::PutVmNumber(bits, v);
  Bytes bytes;
  bits.FinishTo(bytes);
  tav::BitReader reader;
  reader.Load(bytes.data(), int(bytes.size()));
  for (uint32_t v : values) EXPECT_EQ(tav::ReadVmNumber(reader), v);
}

TEST(VmAssembler, RefusesMistakes) {
  const char* bad[] = {
      "mov r0",            // too few operands
      "jmp nowhere",       // unknown label
      "jmp 5",             // jump targets are labels
      "inc.b [r0+x]",      // bad operand
      "frob r1",           // unknown mnemonic
      "jmp.b a\na: ret",   // jumps have no byte form
      "mov.b r0, 256",     // byte operand out of range
      "a: ret\na: ret",    // label twice
      "mov r8, 1",         // no such register
  };
  for (const char* source : bad) {
    std::string error;
    EXPECT_TRUE(tav::AssembleVmProgram(source, &error).empty()) << source;
    EXPECT_FALSE(error.empty()) << source;
  }
}

// Runs `code` the way the scheduler runs a pending filter: registers and
// parameter block from the record's defaults, block at address 0. Memory
// starts from the same pattern every time, so that bytes a program leaves
// alone compare equal too.
struct RunResult {
  Bytes memory;
  uint32_t offset = 0, size = 0;
  bool ok = false;
};

// `builtin` 0 compiles `code`; otherwise the program is the one command that
// runs that built-in, as the machine makes it for a recognised bytecode.
RunResult RunFilter(const Bytes& code, uint32_t builtin, const Bytes& block, uint32_t r0, uint32_t r6, uint32_t r4) {
  FilterVm vm;
  vm.EnsureMemory();
  std::mt19937 fill(99);
  for (uint32_t i = 0; i < FilterVm::kMemorySize; i++) vm.Memory[i] = uint8_t(fill());
  tav::FilterProgram stored, use;
  if (builtin == 0) {
    vm.CompileProgram(code.data(), uint32_t(code.size()), stored);
  } else {
    tav::VmCommand commands[2] = {};
    commands[0].Operation = FilterVm::kStandard;
    commands[0].Operand1.Value = builtin;
    commands[1].Operation = FilterVm::kRet;
    for (const tav::VmCommand& c : commands) stored.Commands.Push(c);
    stored.CommandTotal = 2;
    // Operands without a register point at their own value, in place.
    for (uint32_t i = 0; i < 2; i++) {
      stored.Commands.Data()[i].Operand1.Target = &stored.Commands.Data()[i].Operand1.Value;
      stored.Commands.Data()[i].Operand2.Target = &stored.Commands.Data()[i].Operand2.Value;
    }
  }
  use.SharedCommands = stored.Commands.Data();
  use.CommandTotal = stored.CommandTotal;
  uint32_t regs[7] = {r0, 0, 0, 0x3C000, r4, 0, r6};
  std::memcpy(use.StartRegisters, regs, sizeof regs);
  use.Params.SetSize(FilterVm::kParamBlockSize);
  std::memset(use.Params.Data(), 0, FilterVm::kParamBlockSize);
  std::memcpy(use.Params.Data(), regs, sizeof regs);
  uint32_t length = uint32_t(block.size());
  std::memcpy(use.Params.Data() + FilterVm::kBlockLengthWord, &length, 4);
  std::memcpy(use.Params.Data() + FilterVm::kWrittenLowWord, &r6, 4);
  vm.LoadMemory(0, block.data(), length);
  RunResult r;
  r.ok = vm.RunProgram(use);
  r.offset = use.OutputOffset;
  r.size = use.OutputSize;
  r.memory.assign(vm.Memory, vm.Memory + FilterVm::kMemorySize);
  return r;
}

// The same commands one zero byte longer: the check byte still holds, but the
// length no longer matches, so the machine interprets them instead of running
// the built-in. The extra bits parse as harmless commands behind the
// program's final return.
Bytes Unrecognised(const Bytes& code) {
  Bytes c = code;
  c.push_back(0);
  return c;
}

uint32_t BuiltinOf(FilterKind kind) {
  return kind == FilterKind::CallAddress ? 1 : kind == FilterKind::CallJumpAddress ? 2 : 6;
}

TEST(FilterPrograms, PassTheCheckByteAndAreRecognised) {
  for (int k = 0; k < tav::kFilterKinds; k++) {
    const Bytes& code = tav::FilterProgramCode(FilterKind(k));
    ASSERT_GT(code.size(), 1u);
    uint8_t x = 0;
    for (size_t i = 1; i < code.size(); i++) x ^= code[i];
    EXPECT_EQ(code[0], x);
    EXPECT_EQ(tav::RecognizeStandardFilter(code.data(), uint32_t(code.size())), BuiltinOf(FilterKind(k)));
    EXPECT_EQ(tav::RecognizeStandardFilter(code.data(), uint32_t(code.size()) - 1), 0u);
  }
}

// Blocks: random bytes, bytes dense with E8/E9 fields of every kind of value,
// and a piece of a real executable (this test program itself).
Bytes MakeBlock(int shape, uint32_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(size);
  if (shape == 0) {
    for (auto& v : b) v = uint8_t(gen());
  } else if (shape == 1) {
    const int32_t fields[] = {0, -1, 1, 0xFFFFFF, 0x1000000, -0x1000000, 0x7FFFFFFF, INT32_MIN, 12345, -7};
    for (uint32_t i = 0; i < size; i++) {
      uint32_t r = gen() % 8;
      b[i] = r == 0 ? 0xE8 : r == 1 ? 0xE9 : uint8_t(gen());
      if (r < 2 && i + 4 < size && gen() % 2) {
        int32_t f = gen() % 3 ? fields[gen() % 10] : int32_t(gen() % 0x2000000) - 0x1000000;
        std::memcpy(&b[i + 1], &f, 4);
        i += 4;
      }
    }
  } else {
    static const Bytes exe = tavtest::SelfImage();
    for (uint32_t i = 0; i < size; i++) b[i] = exe.empty() ? uint8_t(i * 7) : exe[(i + seed) % exe.size()];
  }
  return b;
}

struct ProgramCase {
  FilterKind kind;
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> r0;  // channels (delta) or a value the program ignores
  std::vector<uint32_t> r6;
};

TEST(FilterPrograms, InterpretedEqualsTheBuiltin) {
  const std::vector<uint32_t> callSizes = {0, 1, 4, 5, 6, 9, 100, 4099, 65536, 0x3BFFF, 0x3C000, 0x3C001};
  const std::vector<uint32_t> deltaSizes = {0, 1, 2, 3, 17, 4096, 0x1DFFF, 0x1E000, 0x1F000, 0x20000, 0x3C000};
  const std::vector<uint32_t> positions = {0, 1, 0xFFFFFF, 0x1000000, 0x7FFFFFF0, 0xFFFFFFF0};
  const std::vector<ProgramCase> cases = {
      {FilterKind::CallAddress, callSizes, {0}, positions},
      {FilterKind::CallJumpAddress, callSizes, {0}, positions},
      {FilterKind::ByteDelta, deltaSizes, {0, 1, 2, 3, 4, 7, 16, 4096, 0x1DFFF, 0x1E000, 0xFFFFFFFF}, {0}},
  };
  for (const ProgramCase& c : cases) {
    const Bytes& code = tav::FilterProgramCode(c.kind);
    const Bytes interpreted = Unrecognised(code);
    ASSERT_EQ(tav::RecognizeStandardFilter(interpreted.data(), uint32_t(interpreted.size())), 0u);
    for (uint32_t size : c.sizes)
      for (int shape = 0; shape < 3; shape++)
        for (uint32_t r0 : c.r0)
          for (uint32_t r6 : c.r6) {
            // The largest sizes once per shape: they are slow to interpret.
            if (size > 0x10000 && (r6 > 1 || (r0 > 4 && r0 != 0xFFFFFFFF))) continue;
            SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " size " << size << " shape " << shape
                                            << " r0 " << r0 << " r6 " << r6);
            Bytes block = MakeBlock(shape, size, size + r6 + r0);
            RunResult builtin = RunFilter({}, BuiltinOf(c.kind), block, r0, r6, size);
            RunResult program = RunFilter(interpreted, 0, block, r0, r6, size);
            EXPECT_TRUE(program.ok);
            EXPECT_EQ(program.offset, builtin.offset);
            EXPECT_EQ(program.size, builtin.size);
            EXPECT_TRUE(program.memory == builtin.memory);
          }
  }
}

// The register the block size is read from is R4, not the parameter block:
// a record may set R4 to something else, and both sides must follow it.
TEST(FilterPrograms, BlockSizeComesFromR4) {
  Bytes block = MakeBlock(1, 3000, 5);
  for (int k = 0; k < tav::kFilterKinds; k++) {
    const Bytes& code = tav::FilterProgramCode(FilterKind(k));
    for (uint32_t r4 : {0u, 7u, 1000u, 0x3C000u}) {
      RunResult builtin = RunFilter({}, BuiltinOf(FilterKind(k)), block, 2, 77, r4);
      RunResult program = RunFilter(Unrecognised(code), 0, block, 2, 77, r4);
      EXPECT_EQ(program.offset, builtin.offset) << k << " " << r4;
      EXPECT_TRUE(program.memory == builtin.memory) << k << " " << r4;
    }
  }
}

}  // namespace
