// One LZ decoder driven from memory for the whole life of a test, so that
// solid entries can follow each other: each Decode hands it one entry's
// packed bytes and returns the bytes that entry produced.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/memory_pipe.h"
#include "unpack/lz_decoder.h"

namespace tavtest {

struct DecodeHarness {
  std::unique_ptr<MemoryPipe> pipe = std::make_unique<MemoryPipe>();
  std::unique_ptr<tav::LzDecoder> decoder = std::make_unique<tav::LzDecoder>(*pipe);

  std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, uint64_t target = UINT64_MAX / 2,
                              bool solid = false, int version = 29) {
    size_t before = pipe->Output.size();
    pipe->SetInput(packed);
    decoder->TargetSize = target;
    decoder->Decode(version, solid);
    return std::vector<uint8_t>(pipe->Output.begin() + long(before), pipe->Output.end());
  }
};

}  // namespace tavtest
