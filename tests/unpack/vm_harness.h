// Runs filter programs on a FilterVm the way the scheduler does: compile,
// block at address 0, start registers and a parameter block, run.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "support/crc_forge.h"
#include "unpack/filter_vm.h"

namespace vmtest {

using Bytes = std::vector<uint8_t>;

// The known programs by standard filter number, as length and CRC-32.
struct KnownProgram {
  uint32_t number, length, crc;
};
constexpr KnownProgram kKnownPrograms[] = {
    {1, 53, 0xAD576887u}, {2, 57, 0x3CD7E57Eu}, {3, 120, 0x3769893Fu}, {4, 149, 0x1C2C5DC8u},
    {5, 216, 0xBC85E701u}, {6, 29, 0x0E06077Du}, {7, 40, 0x46B9C560u},
};

// Bytecode that the machine takes for standard filter `number`.
inline const Bytes& StandardCode(uint32_t number) {
  static std::map<uint32_t, Bytes> cache;
  Bytes& code = cache[number];
  if (code.empty()) {
    for (const KnownProgram& k : kKnownPrograms) {
      if (k.number == number) code = tavtest::ForgedCode(k.length, k.crc, number);
    }
  }
  return code;
}

struct VmRun {
  std::unique_ptr<tav::FilterVm> vm = std::make_unique<tav::FilterVm>();
  tav::FilterProgram program;

  VmRun() { vm->EnsureMemory(); }
  explicit VmRun(const Bytes& code) : VmRun() { Compile(code); }

  void Compile(const Bytes& code) { vm->CompileProgram(code.data(), uint32_t(code.size()), program); }

  // Start registers R0..R6 (R3, R4 as the scheduler sets them unless given),
  // a parameter block announcing `blockLength`, and the run.
  bool Run(std::array<uint32_t, 7> regs = {}, uint32_t blockLength = 0, const Bytes& userData = {}) {
    for (int i = 0; i < 7; i++) program.StartRegisters[i] = regs[size_t(i)];
    program.Params.SetSize(int32_t(tav::FilterVm::kParamBlockSize + userData.size()));
    uint8_t* p = program.Params.Data();
    std::memset(p, 0, size_t(program.Params.GetSize()));
    for (int i = 0; i < 7; i++) std::memcpy(p + 4 * i, &regs[size_t(i)], 4);
    std::memcpy(p + tav::FilterVm::kBlockLengthWord, &blockLength, 4);
    if (!userData.empty()) std::memcpy(p + tav::FilterVm::kParamBlockSize, userData.data(), userData.size());
    return vm->RunProgram(program);
  }

  void Load(const Bytes& block, uint32_t address = 0) {
    vm->LoadMemory(address, block.data(), uint32_t(block.size()));
  }
  Bytes Output() const {
    const uint8_t* m = vm->Memory + program.OutputOffset;
    return Bytes(m, m + program.OutputSize);
  }
  Bytes MemoryAt(uint32_t address, uint32_t count) const {
    return Bytes(vm->Memory + address, vm->Memory + address + count);
  }
};

// Standard filter `number` on `block` with R0, R1 and R6 as given (R4 is the
// block size): the output range afterwards.
inline Bytes RunStandard(uint32_t number, const Bytes& block, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r6 = 0) {
  VmRun run(StandardCode(number));
  run.Load(block);
  uint32_t size = uint32_t(block.size());
  run.Run({r0, r1, 0, tav::FilterVm::kParamArea, size, 0, r6}, size);
  return run.Output();
}

}  // namespace vmtest
