// The filter machine on arbitrary bytecode, registers and data blocks.
//
// Input: a mode byte, a 16-bit code length (little-endian), that many code
// bytes, seven 32-bit start registers, and the rest as the data block.
// Mode bit 0 makes the code's check byte valid, so that most inputs reach
// the parser instead of the check; bit 1 runs a built-in filter (number
// from the next mode bits) on the block instead of the program. The output
// range must lie inside the machine's memory, and every run must end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;

  size_t Take(size_t n) {
    if (n > size) n = size;
    data += n;
    size -= n;
    return n;
  }
  uint32_t Word(size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes && size > 0; i++) {
      v |= uint32_t(*data) << (8 * i);
      Take(1);
    }
    return v;
  }
};

tav::FilterVm& Machine() {
  // One machine for the whole run, as a decoder keeps one: memory carries
  // over from input to input, which is part of what is tested.
  static tav::FilterVm* vm = [] {
    static tav::FilterVm machine;
    machine.EnsureMemory();
    return &machine;
  }();
  return *vm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint32_t mode = in.Word(1);
  const size_t codeLength = in.Word(2);
  static uint8_t code[0x10000];
  const size_t codeSize = codeLength < in.size ? codeLength : in.size;
  std::memcpy(code, in.data, codeSize);
  in.Take(codeSize);
  if ((mode & 1) && codeSize > 0) {
    uint8_t x = 0;
    for (size_t i = 1; i < codeSize; i++) x ^= code[i];
    code[0] = x;
  }

  tav::FilterVm& vm = Machine();
  tav::FilterProgram program;
  for (uint32_t& r : program.StartRegisters) r = in.Word(4);
  const uint32_t blockSize = uint32_t(in.size < tav::FilterVm::kWorkAreaSize ? in.size : tav::FilterVm::kWorkAreaSize);
  vm.LoadMemory(0, in.data, blockSize);

  program.Params.SetSize(int32_t(tav::FilterVm::kParamBlockSize));
  uint8_t* params = program.Params.Data();
  std::memset(params, 0, tav::FilterVm::kParamBlockSize);
  for (int i = 0; i < 7; i++) std::memcpy(params + 4 * i, &program.StartRegisters[i], 4);
  std::memcpy(params + tav::FilterVm::kBlockLengthWord, &blockSize, 4);

  if (mode & 2) {
    for (int i = 0; i < 7; i++) vm.R[i] = program.StartRegisters[i];
    vm.R[7] = tav::FilterVm::kMemorySize;
    tav::RunBuiltinFilter(vm, (mode >> 2) & 7);
    return 0;
  }
  vm.CompileProgram(code, uint32_t(codeSize), program);
  vm.RunProgram(program);
  if (uint64_t(program.OutputOffset) + program.OutputSize >= tav::FilterVm::kMemorySize) __builtin_trap();
  // A second run of the same commands (as a later record reusing the
  // program would do) after whatever the first did to them.
  vm.RunProgram(program);
  return 0;
}
