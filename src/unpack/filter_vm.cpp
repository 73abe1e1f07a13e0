/*
 * Turns filter bytecode into a list of commands and runs it on a small machine with eight
 * registers, a flag word and its own memory. CompileProgram verifies the check byte and replaces
 * programs known by length and CRC with one command that calls a built-in filter. Any other
 * program is parsed into opcodes and operands from CodeReader through ReadOperand and
 * ReadVmNumber. RunProgram loads start registers, parameters and constants, runs Interpret under a
 * step budget and reads the output window back from the parameter area. EnsureMemory has to run
 * before LoadMemory, RunProgram or any word access, since they all use Memory.
 */
#include "unpack/filter_vm.h"

#include <cstring>
#include <initializer_list>

#include "crypt/crc32.h"
#include "platform/error_state.h"
#include "unpack/standard_filters.h"

namespace tav {

// Get32 and Set32 copy bytes in native order, so this assertion fixes the byte order of everything
// kept in Memory and the registers.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "machine words and registers are accessed as little-endian bytes; byte-mode operands of a "
              "register use its low byte by taking its first byte");

namespace {

// Known programs by length and CRC-32 of their bytecode, and the built-in
// filter (standard_filters.h) each one is replaced by. Programs that our own
// compressor sends belong here too when a built-in does the same work.
constexpr StandardProgram kStandardPrograms[] = {
    {53, 0xAD576887u, 1},  {57, 0x3CD7E57Eu, 2},  {120, 0x3769893Fu, 3}, {29, 0x0E06077Du, 6},
    {149, 0x1C2C5DC8u, 4}, {216, 0xBC85E701u, 5}, {40, 0x46B9C560u, 7},
    // The writer's own programs (src/pack/filter_programs.cpp).
    {76, 0x057D648Cu, 1},  {79, 0x4E41986Fu, 2},  {55, 0xB4E49AC1u, 6},
};

// Per opcode 0..39: operand count, whether a mode bit follows the opcode, and
// whether a one-operand immediate is a jump target to convert.
struct OpcodeTraits {
  // How many operands ReadOperand is called for: 0, 1 or 2.
  uint8_t Operands;
  // One bit after the opcode sets ByteOperands; without that bit the command works on 32-bit
  // values.
  bool HasModeBit;
  // The immediate is turned into a command index by JumpIndex while compiling.
  bool JumpTarget;
};

// Indexed by the decoded operation. A leading 0 bit gives a 4-bit opcode 0..7; a leading 1 bit
// gives a 6-bit code 32..63, which minus 24 is 8..39, so every decoded number has an entry.
// Example: bits 101100 give 44 - 24 = 20, pop.
constexpr OpcodeTraits kOpcodes[40] = {
    {2, true, false},  {2, true, false},  {2, true, false},  {2, true, false},   // mov cmp add sub
    {1, false, true},  {1, false, true},  {1, true, false},  {1, true, false},   // jz jnz inc dec
    {1, false, true},  {2, true, false},  {2, true, false},  {2, true, false},   // jmp xor and or
    {2, true, false},  {1, false, true},  {1, false, true},  {1, false, true},   // test js jns jb
    {1, false, true},  {1, false, true},  {1, false, true},  {1, false, false},  // jbe ja jae push
    {1, false, false}, {1, false, true},  {0, false, false}, {1, true, false},   // pop call ret not
    {2, true, false},  {2, true, false},  {2, true, false},  {1, true, false},   // shl shr sar neg
    {0, false, false}, {0, false, false}, {0, false, false}, {0, false, false},  // pusha popa pushf popf
    {2, false, false}, {2, false, false}, {2, true, false},  {2, true, false},   // movzx movsx xchg mul
    {2, true, false},  {2, true, false},  {2, true, false},  {0, false, false},  // div adc sbb nop
};

// memcpy lets a word be read at any byte address, aligned or not.
inline uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Set32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// In byte mode only the first byte is read, which for a register is its low byte.
inline uint32_t Load(const uint8_t* p, bool byteMode) { return byteMode ? *p : Get32(p); }
// In byte mode one byte is written and the other three keep their value.
inline void Store(uint8_t* p, bool byteMode, uint32_t v) {
  if (byteMode) {
    *p = static_cast<uint8_t>(v);
  } else {
    Set32(p, v);
  }
}

// A zero result reports kZero alone; any other result reports only its kSign bit.
inline uint32_t ZeroOrSign(uint32_t r) { return r == 0 ? FilterVm::kZero : r & FilterVm::kSign; }
// A zero result reports kZero alone even when the operation carried, as 0xFFFFFFFF + 1 does.
inline uint32_t ArithmeticFlags(uint32_t r, bool carry) {
  return r == 0 ? FilterVm::kZero : (carry ? FilterVm::kCarry : 0) | (r & FilterVm::kSign);
}

// Jump immediates are coded relative to the command for short distances and
// absolute (offset by 256) for long ones.
uint32_t JumpIndex(uint32_t v, uint32_t commandIndex) {
  // Values of 256 and above are absolute: 300 means command 44. Smaller values are distances from
  // the command. 136..255 go back (140 gives -124), 16..135 go forward by v - 8 (20 gives +12),
  // 8..15 go back by 16 - v (10 gives -6), and 0..7 go forward by v. Negative distances wrap in
  // unsigned arithmetic and come right when added to the index; a sum that stays wrapped is out of
  // range and ends the program when taken.
  if (v >= 256) return v - 256;
  if (v >= 136) {
    v -= 264;
  } else if (v >= 16) {
    v -= 8;
  } else if (v >= 8) {
    v -= 16;
  }
  return v + commandIndex;
}

// The byte is the top 8 of the 16 peeked bits.
uint32_t ReadBits8(BitReader& reader) {
  uint32_t v = reader.PeekBits16() >> 8;
  reader.SkipBits(8);
  return v;
}

}  // namespace

// The top two bits choose the form. 00 is followed by a 4-bit value (6 bits in all). 01 is
// followed by an 8-bit value (10 bits), or, when that value's top four bits are zero, gives
// 0xFFFFFF00 plus the next 8 bits (14 bits). 10 is followed by a 16-bit value, and 11 by a 32-bit
// value sent high half first. Example: 01 0000 10000000 decodes to 0xFFFFFF80.
uint32_t ReadVmNumber(BitReader& reader) {
  uint32_t v = reader.PeekBits16();
  switch (v & 0xC000) {
    case 0:
      reader.SkipBits(6);
      return (v >> 10) & 0xF;
    case 0x4000:
      if ((v & 0x3C00) == 0) {
        reader.SkipBits(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      reader.SkipBits(10);
      return (v >> 6) & 0xFF;
    case 0x8000:
      reader.SkipBits(2);
      v = reader.PeekBits16();
      reader.SkipBits(16);
      return v;
    default: {
      reader.SkipBits(2);
      uint32_t high = reader.PeekBits16();
      reader.SkipBits(16);
      uint32_t low = reader.PeekBits16();
      reader.SkipBits(16);
      return high << 16 | low;
    }
  }
}

// The CRC is computed only when some table entry has this length. Filter numbers in the table
// start at 1, so the return of 0 for no match means ordinary bytecode.
uint32_t RecognizeStandardFilter(const uint8_t* code, uint32_t size) {
  bool lengthKnown = false;
  for (const StandardProgram& p : kStandardPrograms) lengthKnown |= p.CodeLength == size;
  if (!lengthKnown) return 0;
  uint32_t crc = ~Crc32Update(0xFFFFFFFFu, code, size);
  for (const StandardProgram& p : kStandardPrograms) {
    if (p.CodeLength == size && p.CodeCrc == crc) return p.FilterNumber;
  }
  return 0;
}

FilterVm::~FilterVm() { HeapRelease(Memory); }

// Allocates once; later calls return at once. The 4 extra bytes keep a 4-byte access at a masked
// address near the end inside the block.
void FilterVm::EnsureMemory() {
  if (Memory != nullptr) return;
  Memory = static_cast<uint8_t*>(HeapAllocate(kMemorySize + 4));
  if (Memory == nullptr) Errors.OutOfMemory();
  // Left to us: memory that no program has written reads as zeros.
  std::memset(Memory, 0, kMemorySize + 4);
}

void FilterVm::LoadMemory(uint32_t address, const uint8_t* source, uint32_t count) {
  // An address outside memory is ignored, and so is a source that is already that spot in Memory.
  if (address >= kMemorySize || source == Memory + address) return;
  if (count > kMemorySize - address) count = kMemorySize - address;
  // memmove, since source may point into Memory and overlap the target.
  if (count > 0) std::memmove(Memory + address, source, count);
}

// The address wraps through kMemoryMask, so any 32-bit value reads inside the block, with the 4
// spare bytes covering the tail.
uint32_t FilterVm::ReadWord(uint32_t address) const { return Get32(Memory + (address & kMemoryMask)); }
void FilterVm::WriteWord(uint32_t address, uint32_t value) { Set32(Memory + (address & kMemoryMask), value); }

// Operand encodings: 1rrr is a register; 00 is an immediate of 8 bits in byte mode, or a
// ReadVmNumber value otherwise; 010rrr is memory at a register; 0110rrr is memory at a register
// plus a displacement; 0111 is memory at the displacement alone. Target stays null for immediates
// and absolute addresses until CompileProgram points it at Value.
void FilterVm::ReadOperand(VmOperand& op, bool byteMode) {
  BitReader& in = CodeReader;
  uint32_t v = in.PeekBits16();
  if (v & 0x8000) {
    op.Kind = VmOperandKind::Register;
    op.Value = (v >> 12) & 7;
    op.Target = &R[op.Value];
    in.SkipBits(4);
    return;
  }
  if ((v & 0x4000) == 0) {
    op.Kind = VmOperandKind::Immediate;
    if (byteMode) {
      op.Value = (v >> 6) & 0xFF;
      in.SkipBits(10);
    } else {
      in.SkipBits(2);
      op.Value = ReadVmNumber(in);
    }
    return;
  }
  op.Kind = VmOperandKind::Memory;
  if ((v & 0x2000) == 0) {
    op.Value = (v >> 10) & 7;
    op.Target = &R[op.Value];
    in.SkipBits(6);
    return;
  }
  if ((v & 0x1000) == 0) {
    op.Value = (v >> 9) & 7;
    op.Target = &R[op.Value];
    in.SkipBits(7);
  } else {
    // No address register: the base is this operand's own (zero) value.
    op.Value = 0;
    in.SkipBits(4);
  }
  op.Displacement = ReadVmNumber(in);
}

// Rebuilds program from scratch, discarding any earlier command list and constants.
void FilterVm::CompileProgram(const uint8_t* code, uint32_t size, FilterProgram& program) {
  program.Commands.Reset();
  program.ConstantData.Reset();
  program.SharedCommands = nullptr;
  program.CommandTotal = 0;

  const VmCommand blank = {kNop, false, {VmOperandKind::None, 0, 0, nullptr}, {VmOperandKind::None, 0, 0, nullptr}};
  uint8_t check = 0;
  // The check byte is the XOR of every byte after the first: {0x03, 0x01, 0x02} passes since 1 ^ 2
  // = 3.
  for (uint32_t i = 1; i < size; i++) check ^= code[i];
  // Bytecode failing its check byte, or empty, is kept as a bare return.
  if (size > 0 && code[0] == check) {
    if (uint32_t number = RecognizeStandardFilter(code, size)) {
      VmCommand standard = blank;
      standard.Operation = kStandard;
      standard.Operand1.Value = number;
      program.Commands.Push(standard);
    } else {
      // Left to us: code beyond the bytes the reader holds is not parsed;
      // the commands end where the held bytes end.
      const int parsed = CodeReader.Load(code, int(size < kMaxParsedCode ? size : kMaxParsedCode));
      // Skips the check byte, already verified.
      CodeReader.SkipBits(8);
      const bool hasConstants = (CodeReader.PeekBits16() & 0x8000) != 0;
      CodeReader.SkipBits(1);
      if (hasConstants) {
        // The count is sent as one less than the number of constant bytes.
        uint32_t count = ReadVmNumber(CodeReader) + 1;
        for (uint32_t taken = 0; CodeReader.BytePos() < parsed && taken < count; taken++) {
          program.ConstantData.Push(static_cast<uint8_t>(ReadBits8(CodeReader)));
        }
      }
      // A command that starts before parsed may read its last bits from the zero padding after the
      // held bytes.
      while (CodeReader.BytePos() < parsed) {
        VmCommand cmd = blank;
        uint32_t v = CodeReader.PeekBits16();
        if (v & 0x8000) {
          cmd.Operation = (v >> 10) - 24;
          CodeReader.SkipBits(6);
        } else {
          cmd.Operation = v >> 12;
          CodeReader.SkipBits(4);
        }
        const OpcodeTraits& traits = kOpcodes[cmd.Operation];
        if (traits.HasModeBit) {
          cmd.ByteOperands = (CodeReader.PeekBits16() & 0x8000) != 0;
          CodeReader.SkipBits(1);
        }
        if (traits.Operands > 0) ReadOperand(cmd.Operand1, cmd.ByteOperands);
        if (traits.Operands > 1) ReadOperand(cmd.Operand2, cmd.ByteOperands);
        if (traits.Operands == 1 && traits.JumpTarget && cmd.Operand1.Kind == VmOperandKind::Immediate) {
          // The list size before this push is this command's own index, the base for relative
          // jumps.
          cmd.Operand1.Value = JumpIndex(cmd.Operand1.Value, uint32_t(program.Commands.GetSize()));
        }
        program.Commands.Push(cmd);
      }
    }
  }
  // Every list ends in a return, including the bare one kept for failed or empty bytecode.
  VmCommand ret = blank;
  ret.Operation = kRet;
  program.Commands.Push(ret);
  program.CommandTotal = uint32_t(program.Commands.GetSize());
  // The list is complete and no longer moves: operands without a register
  // now point at their own value fields.
  VmCommand* cmds = program.Commands.Data();
  for (uint32_t i = 0; i < program.CommandTotal; i++) {
    for (VmOperand* op : {&cmds[i].Operand1, &cmds[i].Operand2}) {
      if (op->Target == nullptr) op->Target = &op->Value;
    }
  }
}

// R7 is the stack pointer, set to the top of memory so the first push stores at kMemorySize - 4.
bool FilterVm::RunProgram(FilterProgram& program) {
  for (int i = 0; i < 7; i++) R[i] = program.StartRegisters[i];
  uint32_t params = uint32_t(program.Params.GetSize());
  // Parameters fill the start of the parameter area and constants follow them, both clipped to the
  // area's kParamAreaSize bytes.
  if (params > kParamAreaSize) params = kParamAreaSize;
  if (params > 0) std::memcpy(Memory + kParamArea, program.Params.Data(), params);
  uint32_t constants = uint32_t(program.ConstantData.GetSize());
  if (constants > kParamAreaSize - params) constants = kParamAreaSize - params;
  if (constants > 0) std::memcpy(Memory + kParamArea + params, program.ConstantData.Data(), constants);
  R[7] = kMemorySize;
  FlagWord = 0;

  // A shared command list, when set, is run instead of the program's own.
  VmCommand* commands = program.SharedCommands != nullptr ? program.SharedCommands : program.Commands.Data();
  bool ok = Interpret(commands, program.CommandTotal);
  // After a run that used up its budget, the first command becomes a return, so later runs of the
  // same list stop at once.
  if (!ok) commands[0].Operation = kRet;

  uint32_t offset = ReadWord(kParamArea + kOutputOffsetWord) & kMemoryMask;
  uint32_t size = ReadWord(kParamArea + kBlockLengthWord) & kMemoryMask;
  // An output window that reaches the end of memory is reported as empty.
  if (offset + size >= kMemorySize) offset = size = 0;
  program.OutputOffset = offset;
  program.OutputSize = size;
  return ok;
}

// Memory operands address base plus displacement, wrapped by the mask; register and immediate
// operands give the 32-bit slot that Target points at.
inline uint8_t* FilterVm::Locate(const VmOperand& op) const {
  if (op.Kind == VmOperandKind::Memory) return Memory + ((*op.Target + op.Displacement) & kMemoryMask);
  return reinterpret_cast<uint8_t*>(op.Target);
}

// Runs from index 0 until a return with an empty stack, or a jump or return to an index outside
// the list; both count as success. Returns false only when the step budget runs out on a jump or
// return. Straight steps only decrement the budget, since without a move back the list cannot
// repeat.
bool FilterVm::Interpret(VmCommand* commands, uint32_t count) {
  int32_t budget = kStepBudget;
  uint32_t ip = 0;
  uint8_t* const mem = Memory;
  // The stack pointer is wrapped through kMemoryMask on each access.
  auto stack = [&]() { return mem + (R[7] & kMemoryMask); };
  while (ip < count) {
    VmCommand& cmd = commands[ip];
    uint8_t* p1 = Locate(cmd.Operand1);
    uint8_t* p2 = Locate(cmd.Operand2);
    const bool bm = cmd.ByteOperands;
    bool jump = false;
    switch (cmd.Operation) {
      case kMov:
        Store(p1, bm, Load(p2, bm));
        break;
      case kCmp: {
        uint32_t a = Load(p1, bm), r = a - Load(p2, bm);
        // Carry marks a borrow: 1 - 2 gives 0xFFFFFFFF, which is greater than 1.
        FlagWord = ArithmeticFlags(r, r > a);
        break;
      }
      case kAdd: {
        uint32_t a = Load(p1, bm), r = a + Load(p2, bm);
        FlagWord = ArithmeticFlags(r, r < a);
        Store(p1, bm, r);
        break;
      }
      case kSub: {
        uint32_t a = Load(p1, bm), r = a - Load(p2, bm);
        FlagWord = ArithmeticFlags(r, r > a);
        Store(p1, bm, r);
        break;
      }
      case kJz:
        jump = (FlagWord & kZero) != 0;
        break;
      case kJnz:
        jump = (FlagWord & kZero) == 0;
        break;
      case kInc: {
        uint32_t r = Load(p1, bm) + 1;
        Store(p1, bm, r);
        FlagWord = ZeroOrSign(r);
        break;
      }
      case kDec: {
        uint32_t r = Load(p1, bm) - 1;
        Store(p1, bm, r);
        FlagWord = ZeroOrSign(r);
        break;
      }
      case kJmp:
        jump = true;
        break;
      case kXor: {
        uint32_t r = Load(p1, bm) ^ Load(p2, bm);
        FlagWord = ZeroOrSign(r);
        Store(p1, bm, r);
        break;
      }
      case kAnd: {
        uint32_t r = Load(p1, bm) & Load(p2, bm);
        FlagWord = ZeroOrSign(r);
        Store(p1, bm, r);
        break;
      }
      case kOr: {
        uint32_t r = Load(p1, bm) | Load(p2, bm);
        FlagWord = ZeroOrSign(r);
        Store(p1, bm, r);
        break;
      }
      case kTest:
        FlagWord = ZeroOrSign(Load(p1, bm) & Load(p2, bm));
        break;
      case kJs:
        jump = (FlagWord & kSign) != 0;
        break;
      case kJns:
        jump = (FlagWord & kSign) == 0;
        break;
      case kJb:
        jump = (FlagWord & kCarry) != 0;
        break;
      case kJbe:
        jump = (FlagWord & (kCarry | kZero)) != 0;
        break;
      case kJa:
        jump = (FlagWord & (kCarry | kZero)) == 0;
        break;
      case kJae:
        jump = (FlagWord & kCarry) == 0;
        break;
      case kPush:
        R[7] -= 4;
        // Push and pop move 4 bytes.
        Set32(stack(), Get32(p1));
        break;
      case kPop:
        Set32(p1, Get32(stack()));
        R[7] += 4;
        break;
      case kCall:
        R[7] -= 4;
        // The return address is the index after the call; the call target is taken below like any
        // jump.
        Set32(stack(), ip + 1);
        jump = true;
        break;
      case kRet: {
        // R7 at or above kMemorySize means nothing is on the stack, as at the start, so this
        // return ends the program.
        if (R[7] >= kMemorySize) return true;
        uint32_t target = Get32(stack());
        if (target >= count) return true;
        if (--budget <= 0) return false;
        R[7] += 4;
        ip = target;
        continue;
      }
      case kNot:
        Store(p1, bm, ~Load(p1, bm));
        break;
      case kShl: {
        uint32_t a = Load(p1, bm), b = Load(p2, bm), r = a << (b & 31);
        // Carry is the last bit shifted out: bit 31 of a shifted by one less than the count.
        bool carry = ((a << ((b - 1) & 31)) & 0x80000000u) != 0;
        FlagWord = (carry ? kCarry : 0) | ZeroOrSign(r);
        Store(p1, bm, r);
        break;
      }
      case kShr: {
        uint32_t a = Load(p1, bm), b = Load(p2, bm), r = a >> (b & 31);
        bool carry = ((a >> ((b - 1) & 31)) & 1) != 0;
        FlagWord = (carry ? kCarry : 0) | ZeroOrSign(r);
        Store(p1, bm, r);
        break;
      }
      case kSar: {
        uint32_t a = Load(p1, bm), b = Load(p2, bm);
        uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31));
        bool carry = ((a >> ((b - 1) & 31)) & 1) != 0;
        FlagWord = (carry ? kCarry : 0) | ZeroOrSign(r);
        Store(p1, bm, r);
        break;
      }
      case kNeg: {
        uint32_t r = 0u - Load(p1, bm);
        // Any nonzero operand sets carry.
        FlagWord = r == 0 ? kZero : kCarry | (r & kSign);
        Store(p1, bm, r);
        break;
      }
      case kPusha: {
        uint32_t sp = R[7];
        // R0 goes to sp - 4 and R7 last to sp - 32, which becomes the new R7.
        for (uint32_t i = 0; i < 8; i++) Set32(mem + ((sp - 4 * (i + 1)) & kMemoryMask), R[i]);
        R[7] = sp - 32;
        break;
      }
      case kPopa: {
        uint32_t sp = R[7];
        // R7 is read from the stack top, where pusha stored the old R7, so the stack pointer
        // returns to its value before pusha without adding 32.
        for (uint32_t i = 0; i < 8; i++) R[7 - i] = Get32(mem + ((sp + 4 * i) & kMemoryMask));
        break;
      }
      case kPushf:
        R[7] -= 4;
        Set32(stack(), FlagWord);
        break;
      case kPopf:
        FlagWord = Get32(stack());
        R[7] += 4;
        break;
      case kMovzx:
        // Reads one byte and writes a full 32-bit word; these two opcodes carry no mode bit.
        Set32(p1, *p2);
        break;
      case kMovsx:
        Set32(p1, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p2))));
        break;
      case kXchg: {
        uint32_t a = Load(p1, bm), b = Load(p2, bm);
        Store(p1, bm, b);
        Store(p2, bm, a);
        break;
      }
      case kMul:
        Store(p1, bm, Load(p1, bm) * Load(p2, bm));
        break;
      case kDiv: {
        uint32_t b = Load(p2, bm);
        // A zero divisor leaves the destination unchanged; div sets no flags.
        if (b != 0) Store(p1, bm, Load(p1, bm) / b);
        break;
      }
      case kAdc: {
        uint32_t c = FlagWord & kCarry;
        uint32_t a = Load(p1, bm), r = a + Load(p2, bm) + c;
        // r == a with a carry in means the added value plus the carry wrapped to zero, which also
        // carries.
        FlagWord = ArithmeticFlags(r, r < a || (r == a && c != 0));
        Store(p1, bm, r);
        break;
      }
      case kSbb: {
        uint32_t c = FlagWord & kCarry;
        uint32_t a = Load(p1, bm), r = a - Load(p2, bm) - c;
        FlagWord = ArithmeticFlags(r, r > a || (r == a && c != 0));
        Store(p1, bm, r);
        break;
      }
      case kStandard:
        // Built-in filters work directly on this machine's memory and registers.
        RunBuiltinFilter(*this, cmd.Operand1.Value);
        break;
      default:  // kNop
        break;
    }
    if (jump) {
      // The target index is the operand's 32-bit value: the converted immediate, or a register's
      // content.
      uint32_t target = Get32(p1);
      if (target >= count) return true;
      if (--budget <= 0) return false;
      ip = target;
      continue;
    }
    budget--;
    ip++;
  }
  // Only a list that does not end in a return gets here.
  return true;
}

}  // namespace tav
