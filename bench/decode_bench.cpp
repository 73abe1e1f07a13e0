// LZ decoder throughput on real data: the corpus is packed once with the
// writer's encoder at level 5, then decoded from memory over and over. The
// output goes to a pipe that only counts (kernel speed) or also keeps the
// CRC-32 (what `tav test` does per byte).
//
// Corpus: the file named by TAV_BENCH_FILE, else the headers below
// /usr/include in sorted order, up to 24 MiB.
//
// Also, for the record: the filter machine running the writer's call/jump
// program over 1 MiB of machine code (this program's own image), in the
// writer's block size, interpreted and as the built-in it is recognised as.
//
// PPM: encoding and decoding at order 6 with a 64 MiB model, on the file
// named by TAV_BENCH_TEXT, else the texts below /usr/share/common-licenses
// in sorted order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/filter_programs.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "support/memory_pipe.h"
#include "unpack/filter_vm.h"
#include "unpack/lz_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes LoadCorpus() {
  if (const char* file = std::getenv("TAV_BENCH_FILE")) return ReadFile(file);
  std::vector<std::filesystem::path> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) names.push_back(it->path());
  }
  std::sort(names.begin(), names.end());
  Bytes corpus;
  for (const auto& n : names) {
    Bytes b = ReadFile(n);
    corpus.insert(corpus.end(), b.begin(), b.end());
    if (corpus.size() > (24u << 20)) break;
  }
  return corpus;
}

struct Packed {
  Bytes raw;
  Bytes packed;
};

const Packed& Data() {
  static const Packed data = [] {
    Packed d;
    d.raw = LoadCorpus();
    tav::LzEncoder encoder(5);
    if (!encoder.EncodeEntry(d.raw.data(), d.raw.size(), false, d.packed)) d.packed.clear();
    std::fprintf(stderr, "corpus %zu bytes, packed %zu bytes\n", d.raw.size(), d.packed.size());
    return d;
  }();
  return data;
}

// Serves the packed bytes; counts the output and, when asked, keeps its CRC.
class BenchPipe : public tavtest::MemoryPipe {
 public:
  explicit BenchPipe(bool crc) : WithCrc(crc) {}
  void WriteUnpacked(const uint8_t* bytes, size_t count) override {
    Count += count;
    if (WithCrc) Crc = Crc32Update(Crc, bytes, count);
  }
  bool WithCrc;
  uint64_t Count = 0;
  uint32_t Crc = 0xFFFFFFFFu;
};

// Decodes one packed entry again and again: LZ or PPM, the decoder tells them
// apart by the stream itself.
void Decode(benchmark::State& state, const Packed& d, bool crc) {
  if (d.packed.empty()) {
    state.SkipWithError("the encoder did not pack the input");
    return;
  }
  BenchPipe pipe(crc);
  pipe.Packed = d.packed;
  tav::LzDecoder decoder(pipe);
  for (auto _ : state) {
    pipe.ReadPos = 0;
    pipe.Count = 0;
    pipe.Crc = 0xFFFFFFFFu;
    decoder.TargetSize = d.raw.size();
    decoder.Decode(29, false);
    if (pipe.Count != d.raw.size()) {
      state.SkipWithError("decoded size differs from the input");
      return;
    }
    benchmark::DoNotOptimize(pipe.Crc);
  }
  if (crc && ~pipe.Crc != ~Crc32Update(0xFFFFFFFFu, d.raw.data(), d.raw.size())) state.SkipWithError("CRC mismatch");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.raw.size()));
  state.counters["ratio"] = double(d.packed.size()) / double(d.raw.size());
}

void BM_Decode(benchmark::State& state) { Decode(state, Data(), false); }
void BM_DecodeWithCrc(benchmark::State& state) { Decode(state, Data(), true); }

BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWithCrc)->Unit(benchmark::kMillisecond);

void RunCallProgram(benchmark::State& state, bool interpreted) {
  static const Bytes image = [] {
    Bytes self = ReadFile("/proc/self/exe"), b;
    while (!self.empty() && b.size() < (1u << 20)) b.insert(b.end(), self.begin(), self.end());
    b.resize(1u << 20);
    return b;
  }();
  // A zero byte after the code keeps its check byte but defeats recognition.
  Bytes code = tav::FilterProgramCode(tav::FilterKind::CallJumpAddress);
  if (interpreted) code.push_back(0);
  tav::FilterVm vm;
  vm.EnsureMemory();
  tav::FilterProgram stored, use;
  vm.CompileProgram(code.data(), uint32_t(code.size()), stored);
  use.SharedCommands = stored.Commands.Data();
  use.CommandTotal = stored.CommandTotal;
  use.Params.SetSize(tav::FilterVm::kParamBlockSize);
  const uint32_t step = tav::kCallBlockLimit - 16;
  for (auto _ : state) {
    for (uint32_t at = 0; at < image.size(); at += step) {
      const uint32_t length = std::min<uint32_t>(step, uint32_t(image.size()) - at);
      vm.LoadMemory(0, image.data() + at, length);
      const uint32_t regs[7] = {0, 0, 0, tav::FilterVm::kParamArea, length, 0, at};
      std::memcpy(use.StartRegisters, regs, sizeof regs);
      std::memset(use.Params.Data(), 0, tav::FilterVm::kParamBlockSize);
      std::memcpy(use.Params.Data(), regs, sizeof regs);
      std::memcpy(use.Params.Data() + tav::FilterVm::kBlockLengthWord, &length, 4);
      if (!vm.RunProgram(use)) state.SkipWithError("the program ran out of steps");
    }
    benchmark::DoNotOptimize(vm.Memory[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

void BM_CallProgramInterpreted(benchmark::State& state) { RunCallProgram(state, true); }
void BM_CallProgramBuiltin(benchmark::State& state) { RunCallProgram(state, false); }

BENCHMARK(BM_CallProgramInterpreted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallProgramBuiltin)->Unit(benchmark::kMillisecond);
Bytes LoadText() {
  if (const char* file = std::getenv("TAV_BENCH_TEXT")) return ReadFile(file);
  std::vector<std::filesystem::path> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses", ec))
    if (e.is_regular_file(ec)) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  Bytes text;
  for (const auto& n : names) {
    Bytes b = ReadFile(n);
    text.insert(text.end(), b.begin(), b.end());
  }
  return text;
}

constexpr int kPpmOrder = 6;
constexpr int kPpmMegabytes = 64;

const Packed& PpmData() {
  static const Packed data = [] {
    Packed d;
    d.raw = LoadText();
    tav::LzEncoder lz(3);
    tav::PpmEncoder ppm(kPpmOrder, kPpmMegabytes);
    if (!ppm.EncodeEntry(d.raw.data(), d.raw.size(), false, lz, d.packed)) d.packed.clear();
    std::fprintf(stderr, "text %zu bytes, PPM packed %zu bytes\n", d.raw.size(), d.packed.size());
    return d;
  }();
  return data;
}

void BM_PpmDecode(benchmark::State& state) { Decode(state, PpmData(), false); }

void BM_PpmEncode(benchmark::State& state) {
  const Packed& d = PpmData();
  tav::LzEncoder lz(3);
  tav::PpmEncoder ppm(kPpmOrder, kPpmMegabytes);
  Bytes out;
  for (auto _ : state) {
    ppm.EncodeEntry(d.raw.data(), d.raw.size(), false, lz, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.raw.size()));
}

BENCHMARK(BM_PpmDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PpmEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
