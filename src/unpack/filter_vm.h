// FilterVm: the machine that runs the post-processing programs a compressed
// stream may carry. A program's bytecode is turned once into a list of
// commands whose operands already point at their registers or at their own
// value fields (CompileProgram); RunProgram then executes that list over a
// data block that the scheduler has placed at address 0 of Memory.
//
// Bytecode comes from the archive and is treated as hostile: every memory
// operand, stack access and parameter word is masked into the 0x40000-byte
// address space (plus 4 spare bytes so that a word at 0x3FFFF stays inside),
// every jump target is checked against the command count, and a run ends
// once it has spent kStepBudget steps (every command costs one; the budget
// is checked at taken jumps, calls and returns, the only way to loop). Programs whose bytecode matches
// a known program by length and CRC-32 run a built-in routine instead
// (standard_filters.h).
#pragma once

#include <cstdint>

#include "platform/dyn_array.h"
#include "unpack/bit_reader.h"

namespace tav {

enum class VmOperandKind : uint8_t { None, Register, Immediate, Memory };

struct VmOperand {
  VmOperandKind Kind;
  // Register number, or the immediate value (a jump index once compiled). An
  // instruction that writes to an immediate changes this field for good.
  uint32_t Value;
  // Added to the address register (or to 0) of a memory operand.
  uint32_t Displacement;
  // A register of the machine, or this operand's own Value field. A memory
  // operand's address is (*Target + Displacement) masked to the address space.
  uint32_t* Target;
};

struct VmCommand {
  uint32_t Operation;
  bool ByteOperands;
  VmOperand Operand1;
  VmOperand Operand2;
};

// One program: a stored program owns its Commands; a pending use of it points
// at them through SharedCommands and has its own parameters.
struct FilterProgram {
  DynArray<VmCommand> Commands;
  VmCommand* SharedCommands = nullptr;
  uint32_t CommandTotal = 0;
  // Parameter block (64 bytes) followed by the record's user data.
  DynArray<uint8_t> Params;
  DynArray<uint8_t> ConstantData;
  uint32_t StartRegisters[7] = {};
  // The range of Memory that the last run produced.
  uint32_t OutputOffset = 0;
  uint32_t OutputSize = 0;
};

class FilterVm {
 public:
  static constexpr uint32_t kMemorySize = 0x40000;
  static constexpr uint32_t kMemoryMask = kMemorySize - 1;
  // Blocks are copied to address 0; programs write their output in this area.
  static constexpr uint32_t kWorkAreaSize = 0x3C000;
  // The parameter block and the program's constant data.
  static constexpr uint32_t kParamArea = 0x3C000;
  static constexpr uint32_t kParamAreaSize = 0x2000;
  // Parameter block words, as offsets from kParamArea.
  static constexpr uint32_t kBlockLengthWord = 0x1C;  // on return: output size
  static constexpr uint32_t kOutputOffsetWord = 0x20;
  static constexpr uint32_t kWrittenLowWord = 0x24;
  static constexpr uint32_t kWrittenHighWord = 0x28;
  static constexpr uint32_t kUseCountWord = 0x2C;
  static constexpr uint32_t kParamBlockSize = 0x40;
  // Steps a run may spend.
  static constexpr int32_t kStepBudget = 25000000;
  // Bytecode bytes the parser looks at; longer code is checked (XOR, CRC) in
  // full but parsed only this far.
  static constexpr uint32_t kMaxParsedCode = BitReader::kBufferSize;

  // Flag bits of FlagWord.
  static constexpr uint32_t kCarry = 1;
  static constexpr uint32_t kZero = 2;
  static constexpr uint32_t kSign = 0x80000000u;

  enum Opcode : uint32_t {
    kMov, kCmp, kAdd, kSub, kJz, kJnz, kInc, kDec, kJmp, kXor, kAnd, kOr, kTest, kJs, kJns, kJb,
    kJbe, kJa, kJae, kPush, kPop, kCall, kRet, kNot, kShl, kShr, kSar, kNeg, kPusha, kPopa,
    kPushf, kPopf, kMovzx, kMovsx, kXchg, kMul, kDiv, kAdc, kSbb, kNop,
    // Not codable in bytecode: made by CompileProgram for a recognised program.
    kStandard,
  };

  FilterVm() = default;
  ~FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates Memory on first use (zero-filled); failure is OutOfMemory.
  // Nothing else here may be used before it.
  void EnsureMemory();
  bool HasMemory() const { return Memory != nullptr; }

  // Fills Commands, CommandTotal and ConstantData of a stored program. The
  // commands point at this machine's registers: a program runs on the
  // machine that compiled it.
  void CompileProgram(const uint8_t* code, uint32_t size, FilterProgram& program);

  // Runs a prepared program on the data already in Memory and sets its
  // OutputOffset and OutputSize. False when the step budget ran out; the
  // program's first command is then a return, so later uses do nothing.
  bool RunProgram(FilterProgram& program);

  // Copies up to `count` bytes to `address` (clamped to the address space;
  // an address outside it copies nothing). Overlapping ranges are allowed.
  void LoadMemory(uint32_t address, const uint8_t* source, uint32_t count);

  // Little-endian words of Memory; the address is masked.
  uint32_t ReadWord(uint32_t address) const;
  void WriteWord(uint32_t address, uint32_t value);

  // kMemorySize + 4 bytes once allocated.
  uint8_t* Memory = nullptr;
  // R[0]..R[7]; R[7] is the stack pointer.
  uint32_t R[8] = {};
  uint32_t FlagWord = 0;

 private:
  bool Interpret(VmCommand* commands, uint32_t count);
  void ReadOperand(VmOperand& op, bool byteMode);
  uint8_t* Locate(const VmOperand& op) const;

  BitReader CodeReader;
};

// The variable-length number of bytecode and filter records: 2 bits of form,
// then 4, 8 (or a negative 8-bit value), 16 or 32 bits.
uint32_t ReadVmNumber(BitReader& reader);

// The standard filter number (1..7) that a bytecode is known to be
// equivalent to, by its length and CRC-32; 0 when it is none of them.
uint32_t RecognizeStandardFilter(const uint8_t* code, uint32_t size);

// One known program: the built-in filter that replaces it.
struct StandardProgram {
  uint32_t CodeLength;
  uint32_t CodeCrc;
  uint32_t FilterNumber;
};

}  // namespace tav
