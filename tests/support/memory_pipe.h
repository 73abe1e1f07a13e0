// A PackedDataPipe that serves packed bytes from memory and collects the
// unpacked bytes, for driving the decoders without an archive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "extract/packed_data_pipe.h"

namespace tavtest {

class MemoryPipe : public tav::PackedDataPipe {
 public:
  explicit MemoryPipe(std::vector<uint8_t> packed = {}) : Packed(std::move(packed)) {}

  // The next entry's packed bytes (the output is kept).
  void SetInput(std::vector<uint8_t> packed) {
    Packed = std::move(packed);
    ReadPos = 0;
  }

  int ReadPacked(uint8_t* buffer, int count) override {
    ReadCalls++;
    if (FailAfterBytes >= 0 && ReadPos >= size_t(FailAfterBytes)) return -1;
    size_t n = std::min(Packed.size() - ReadPos, size_t(count));
    if (MaxChunk > 0) n = std::min(n, MaxChunk);
    if (n > 0) std::memcpy(buffer, Packed.data() + ReadPos, n);
    ReadPos += n;
    return static_cast<int>(n);
  }

  void WriteUnpacked(const uint8_t* bytes, size_t count) override {
    WriteCalls++;
    WriteSizes.push_back(count);
    Output.insert(Output.end(), bytes, bytes + count);
  }

  std::vector<uint8_t> Packed;
  size_t ReadPos = 0;
  // Hands out at most this many bytes per read (0: no limit).
  size_t MaxChunk = 0;
  // Reports a read error once this many bytes were handed out (-1: never).
  long FailAfterBytes = -1;

  std::vector<uint8_t> Output;
  std::vector<size_t> WriteSizes;
  int ReadCalls = 0;
  int WriteCalls = 0;
};

}  // namespace tavtest
