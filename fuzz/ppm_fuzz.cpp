// The LZ decoder on arbitrary bytes that start with a PPM block header, so
// that most inputs reach the PPM model, its arena and its escape commands
// (and, through them, LZ blocks and filter records).
//
// Input: byte 0 becomes the header's flag byte with the PPM and new-model
// bits forced on; byte 1's low three bits give the arena size (1..8 MiB, to
// keep runs fast); the rest follows the header as it is. Byte 1's top bit
// makes the entry solid, so that the next input continues the model when its
// header allows it. Every run must end, hand on at most the target size, and
// stay inside its memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "unpack/lz_decoder.h"
#include "unpack/unpack_io.h"

namespace {

constexpr uint64_t kTarget = 1 << 20;

class MemoryIo : public tav::UnpackIo {
 public:
  int ReadPacked(uint8_t* buffer, int count) override {
    size_t n = Size - Pos < size_t(count) ? Size - Pos : size_t(count);
    if (n > 0) std::memcpy(buffer, Data + Pos, n);
    Pos += n;
    return int(n);
  }
  void WriteUnpacked(const uint8_t* bytes, size_t count) override {
    Written += count;
    // Reads both ends, so that a range outside the window shows.
    if (count > 0) Sink = uint8_t(bytes[0] ^ bytes[count - 1]);
  }

  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Pos = 0;
  uint64_t Written = 0;
  volatile uint8_t Sink = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // One decoder for the whole run, as an extraction keeps one: its window,
  // filters and model carry over from input to input.
  static MemoryIo io;
  static tav::LzDecoder decoder(io);
  static std::vector<uint8_t> stream;
  stream.assign(data, data + size);
  stream[0] = uint8_t(data[0] | 0x80 | 0x20);
  stream[1] = uint8_t(data[1] & 7);
  bool solid = (data[1] & 0x80) != 0;
  // A solid input with its own header bit 0x20 cleared continues the model.
  if (solid && (data[0] & 0x20) == 0) stream[0] = uint8_t(stream[0] & ~0x20);

  io.Data = stream.data();
  io.Size = stream.size();
  io.Pos = 0;
  io.Written = 0;
  decoder.TargetSize = kTarget;
  decoder.Decode(29, solid);
  if (io.Written > kTarget) __builtin_trap();
  return 0;
}
