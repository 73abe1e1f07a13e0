/*
 * Assembles filter-machine programs in two passes. Assembler::ParseLine turns each line into a
 * Command, records each label as the index of the next command and checks the operands against the
 * kOps table. Finish then turns labels into jump immediates, encodes every command into a
 * BitWriter through PutCommand, PutArg and PutVmNumber, pads the stream to a byte boundary and
 * prepends the check byte. AssembleVmProgram feeds the lines in order, numbered from 1, and stops
 * at the first line that fails. Labels may be used before they are defined because they are
 * resolved only in Finish.
 */
#include "pack/vm_assembler.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>

namespace tav {

namespace {

struct OpInfo {
  const char* name;
  int operands;
  bool modeBit;  // carries the byte-operand bit
  bool jump;     // its immediate operand is a command index
};

// Indexed by opcode.
constexpr OpInfo kOps[] = {
    {"mov", 2, true, false},    {"cmp", 2, true, false},    {"add", 2, true, false},   {"sub", 2, true, false},
    {"jz", 1, false, true},     {"jnz", 1, false, true},    {"inc", 1, true, false},   {"dec", 1, true, false},
    {"jmp", 1, false, true},    {"xor", 2, true, false},    {"and", 2, true, false},   {"or", 2, true, false},
    {"test", 2, true, false},   {"js", 1, false, true},     {"jns", 1, false, true},   {"jb", 1, false, true},
    {"jbe", 1, false, true},    {"ja", 1, false, true},     {"jae", 1, false, true},   {"push", 1, false, false},
    {"pop", 1, false, false},   {"call", 1, false, true},   {"ret", 0, false, false},  {"not", 1, true, false},
    {"shl", 2, true, false},    {"shr", 2, true, false},    {"sar", 2, true, false},   {"neg", 1, true, false},
    {"pusha", 0, false, false}, {"popa", 0, false, false},  {"pushf", 0, false, false}, {"popf", 0, false, false},
    {"movzx", 2, false, false}, {"movsx", 2, false, false}, {"xchg", 2, true, false},  {"mul", 2, true, false},
    {"div", 2, true, false},    {"adc", 2, true, false},    {"sbb", 2, true, false},   {"nop", 0, false, false},
};
// 40 entries; kTest and kNop are the table indices of "test" and "nop".
constexpr int kOpCount = sizeof kOps / sizeof kOps[0];
constexpr int kTest = 12;
constexpr int kNop = 39;

enum class ArgKind { Register, Immediate, Memory, Label };

// Immediate is the default kind, so a parsed number only needs `value`. Memory uses base,
// displaced and displacement, and Label keeps the name until Finish replaces it with an immediate.
struct Arg {
  ArgKind kind = ArgKind::Immediate;
  uint32_t value = 0;  // register number or immediate
  int base = -1;       // memory: address register, or -1 for none
  bool displaced = false;
  uint32_t displacement = 0;
  std::string label;
};

struct Command {
  int op = 0;
  bool byteMode = false;
  int operands = 0;
  Arg args[2];
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Only lowercase r0 to r7 count, so "R3" or "r8" falls through to the label check.
std::optional<int> ParseRegister(std::string_view s) {
  if (s.size() == 2 && s[0] == 'r' && s[1] >= '0' && s[1] <= '7') return s[1] - '0';
  return std::nullopt;
}

// Decimal or 0x hex, optionally negative; the result is its 32-bit form.
std::optional<uint32_t> ParseNumber(std::string_view s) {
  // The first character after an optional minus must be a digit, which rejects "+5", "--5" and
  // leading spaces. A minus allows magnitudes up to 0x80000000: "-1" gives 0 - 1 = 0xFFFFFFFF, and
  // "-2147483648" gives 0x80000000.
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
  std::string text(s);
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // `end` must reach the string's end, so trailing text such as "12h" is refused.
  if (*end != '\0' || v > (negative ? 0x80000000ull : 0xFFFFFFFFull)) return std::nullopt;
  return static_cast<uint32_t>(negative ? 0 - v : v);
}

std::optional<Arg> ParseArg(std::string_view s) {
  Arg a;
  // The order matters: r0 to r7 are always registers and are never taken as labels, and numbers
  // are tried before brackets and identifiers.
  if (auto r = ParseRegister(s)) {
    a.kind = ArgKind::Register;
    a.value = static_cast<uint32_t>(*r);
    return a;
  }
  if (auto n = ParseNumber(s)) {
    a.value = *n;
    return a;
  }
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    std::string_view inner = Trim(s.substr(1, s.size() - 2));
    a.kind = ArgKind::Memory;
    // The search starts at 1 so that the minus in "[-4]" stays part of the number. "[r2+8]" gives
    // base 2 and displacement 8; "[r2-8]" gives displacement 0 - 8 = 0xFFFFFFF8.
    size_t sign = inner.find_first_of("+-", 1);
    std::string_view head = Trim(inner.substr(0, sign));
    if (auto r = ParseRegister(head)) {
      a.base = *r;
      if (sign == std::string_view::npos) return a;
      auto d = ParseNumber(Trim(inner.substr(sign + 1)));
      if (!d) return std::nullopt;
      a.displaced = true;
      a.displacement = inner[sign] == '-' ? 0 - *d : *d;
      return a;
    }
    // With no base register the whole inside must be a number: "[0x100]" or "[-4]" (0xFFFFFFFC).
    auto d = ParseNumber(inner);
    if (!d) return std::nullopt;
    a.displaced = true;
    a.displacement = *d;
    return a;
  }
  if (IsIdentifier(s)) {
    a.kind = ArgKind::Label;
    a.label = std::string(s);
    return a;
  }
  return std::nullopt;
}

// The immediate that makes the machine jump from command `from` to command
// `to`: a relative form (0..255) when the distance allows it, else the
// absolute index plus 256.
uint32_t JumpValue(int from, int to) {
  // The four ranges fill disjoint values: 0..7 for deltas 0..7, 16..135 for 8..127, 8..15 for
  // -8..-1 and 136..255 for -128..-9. For example, from 5 to 25 gives 28, from 60 to 10 gives 214,
  // and from 0 to 300 gives 556.
  int delta = to - from;
  if (delta >= 0 && delta <= 7) return static_cast<uint32_t>(delta);
  if (delta >= 8 && delta <= 127) return static_cast<uint32_t>(delta + 8);
  if (delta >= -8 && delta <= -1) return static_cast<uint32_t>(delta + 16);
  if (delta >= -128 && delta <= -9) return static_cast<uint32_t>(delta + 264);
  return static_cast<uint32_t>(to) + 256;
}

// Opcodes 0 to 7 take 4 bits with a leading 0. Higher ones take 6 bits as op + 24 (32 to 63),
// which always start with a 1, so the two widths can be told apart: jmp (8) is 100000 and nop (39)
// is 111111.
void PutOpcode(BitWriter& out, int op) {
  if (op < 8)
    out.Put(static_cast<uint32_t>(op), 4);
  else
    out.Put(static_cast<uint32_t>(op + 24), 6);
}

// The operand tags form a prefix-free code: 1rrr for a register, 010 and a base for [rN], 0110 for
// [rN+d], 0111 for [d], and 00 for an immediate. A byte-mode immediate is a plain 8-bit field,
// which ParseLine keeps at 0xFF or below.
void PutArg(BitWriter& out, const Arg& a, bool byteMode) {
  switch (a.kind) {
    case ArgKind::Register:
      out.Put(8 | a.value, 4);
      return;
    case ArgKind::Memory:
      if (!a.displaced) {
        out.Put(2, 3);
        out.Put(static_cast<uint32_t>(a.base), 3);
      } else if (a.base >= 0) {
        out.Put(6, 4);
        out.Put(static_cast<uint32_t>(a.base), 3);
        PutVmNumber(out, a.displacement);
      } else {
        out.Put(7, 4);
        PutVmNumber(out, a.displacement);
      }
      return;
    default:
      out.Put(0, 2);
      if (byteMode)
        out.Put(a.value, 8);
      else
        PutVmNumber(out, a.value);
  }
}

void PutCommand(BitWriter& out, const Command& c) {
  PutOpcode(out, c.op);
  // Only commands with the mode bit carry it; for the others byteMode is false because ParseLine
  // refuses ".b" on them.
  if (kOps[c.op].modeBit) out.Put(c.byteMode ? 1 : 0, 1);
  for (int i = 0; i < c.operands; ++i) PutArg(out, c.args[i], c.byteMode);
}

class Assembler {
 public:
  bool ParseLine(std::string_view line, int number) {
    line_ = number;
    // Everything after ';' is cut off first, so a ':' or ',' in a comment is ignored. Trim also
    // removes a '\r' from CRLF lines.
    line = Trim(line.substr(0, line.find(';')));
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = Trim(line.substr(0, colon));
      if (!IsIdentifier(name)) return Fail("bad label");
      // A label names the next command to be added, so a label on a line of its own points at the
      // following command, and one after the last command points one past the end.
      if (!labels_.emplace(std::string(name), static_cast<int>(commands_.size())).second)
        return Fail("label defined twice");
      line = Trim(line.substr(colon + 1));
    }
    if (line.empty()) return true;
    size_t space = line.find_first_of(" \t");
    std::string_view mnemonic = line.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? std::string_view() : Trim(line.substr(space));
    Command c;
    // The size test keeps a bare ".b" from becoming an empty mnemonic.
    if (mnemonic.size() > 2 && mnemonic.substr(mnemonic.size() - 2) == ".b") {
      c.byteMode = true;
      mnemonic.remove_suffix(2);
    }
    c.op = -1;
    for (int op = 0; op < kOpCount; ++op)
      if (mnemonic == kOps[op].name) c.op = op;
    if (c.op < 0) return Fail("unknown mnemonic");
    const OpInfo& info = kOps[c.op];
    if (c.byteMode && !info.modeBit) return Fail("no byte form");
    // Operands are split at commas. A third one is refused before it is parsed, and an empty
    // `rest` leaves zero operands.
    while (!rest.empty()) {
      if (c.operands == 2) return Fail("too many operands");
      size_t comma = rest.find(',');
      auto arg = ParseArg(Trim(rest.substr(0, comma)));
      if (!arg) return Fail("bad operand");
      c.args[c.operands++] = *arg;
      rest = comma == std::string_view::npos ? std::string_view() : Trim(rest.substr(comma + 1));
    }
    if (c.operands != info.operands) return Fail("wrong number of operands");
    // Labels may appear only on jumps and call, which all take one operand, so Finish needs to
    // resolve only single-operand commands. Jumps must name a label, and byte-mode immediates must
    // fit in 8 bits.
    for (int i = 0; i < c.operands; ++i) {
      const Arg& a = c.args[i];
      if (a.kind == ArgKind::Label && !info.jump) return Fail("a label where no jump is");
      if (a.kind == ArgKind::Immediate && info.jump) return Fail("jump targets are labels");
      if (a.kind == ArgKind::Immediate && c.byteMode && a.value > 0xFF) return Fail("byte operand out of range");
    }
    // lines_ runs parallel to commands_ so that Finish can report the source line of an unknown
    // label.
    lines_.push_back(number);
    commands_.push_back(c);
    return true;
  }

  std::vector<uint8_t> Finish() {
    BitWriter bits;
    bits.Put(0, 1);  // no constant data
    for (size_t i = 0; i < commands_.size(); ++i) {
      Command c = commands_[i];
      line_ = lines_[i];
      if (c.operands == 1 && c.args[0].kind == ArgKind::Label) {
        auto target = labels_.find(c.args[0].label);
        if (target == labels_.end()) {
          Fail("unknown label");
          return {};
        }
        c.args[0].kind = ArgKind::Immediate;
        // Jumps have no mode bit, so this value is written as a VM number: a JumpValue of 28, for
        // example, takes 10 bits.
        c.args[0].value = JumpValue(static_cast<int>(i), target->second);
      }
      PutCommand(bits, c);
    }
    PadToByte(bits);
    // The first byte starts as 0 and becomes the XOR of all the bytes after it. A successful
    // result is therefore never empty, and empty can signal failure.
    std::vector<uint8_t> code(1, 0);
    bits.FinishTo(code);
    for (size_t i = 1; i < code.size(); ++i) code[0] ^= code[i];
    return code;
  }

  const std::string& Error() const { return error_; }

 private:
  // Nops (6 bits) and one "test r0, r0" (15 bits) reach every remainder
  // modulo 8; they leave all but the flags alone.
  static void PadToByte(BitWriter& bits) {
    // need is the number of bits missing to the next byte boundary. Nop is 6 bits (6-bit opcode,
    // no operands) and test is 15 bits (6 + mode bit + two 4-bit registers). Their combinations
    // give 0, 6, 4 and 2 bits without the test and 7, 5, 3 and 1 with it. For example, need 5 is
    // met by one nop and the test: 21 mod 8 = 5.
    unsigned need = static_cast<unsigned>((8 - bits.BitCount() % 8) % 8);
    for (int tests = 0; tests < 2; ++tests)
      for (int nops = 0; nops < 4; ++nops) {
        if ((6u * nops + 15u * tests) % 8 != need) continue;
        Command nop;
        nop.op = kNop;
        for (int i = 0; i < nops; ++i) PutCommand(bits, nop);
        if (tests) {
          Command test;
          test.op = kTest;
          test.operands = 2;
          test.args[0].kind = test.args[1].kind = ArgKind::Register;
          PutCommand(bits, test);
        }
        return;
      }
  }

  // line_ is the line that ParseLine or Finish was working on.
  bool Fail(const char* what) {
    error_ = "line " + std::to_string(line_) + ": " + what;
    return false;
  }

  std::vector<Command> commands_;
  std::vector<int> lines_;
  std::map<std::string, int> labels_;
  std::string error_;
  int line_ = 0;
};

}  // namespace

void PutVmNumber(BitWriter& out, uint32_t value) {
  // Tags 00, 01, 10 and 11 select 4, 8, 16 or 32 value bits.
  if (value < 16) {
    out.Put(0, 2);
    out.Put(value, 4);
  } else if (value < 256) {
    out.Put(1, 2);
    out.Put(value, 8);
  } else if (value >= 0xFFFFFF00u) {
    out.Put(1, 2);
    out.Put(0, 4);
    out.Put(value & 0xFF, 8);
  } else if (value < 0x10000) {
    out.Put(2, 2);
    out.Put(value, 16);
  } else {
    out.Put(3, 2);
    out.Put(value >> 16, 16);
    out.Put(value & 0xFFFF, 16);
  }
}

std::vector<uint8_t> AssembleVmProgram(std::string_view source, std::string* error) {
  Assembler assembler;
  int number = 0;
  bool ok = true;
  // A trailing newline ends the loop without an extra empty line, and a last line without one is
  // still parsed.
  while (ok && !source.empty()) {
    size_t end = source.find('\n');
    ok = assembler.ParseLine(source.substr(0, end), ++number);
    source = end == std::string_view::npos ? std::string_view() : source.substr(end + 1);
  }
  std::vector<uint8_t> code;
  if (ok) code = assembler.Finish();
  // `error` is written only on failure.
  if (code.empty() && error) *error = assembler.Error();
  return code;
}

}  // namespace tav
