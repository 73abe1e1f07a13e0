// The LZ decoder (with its PPM mode and filter records) from memory. Input:
// one byte of options (bit 0: unpack version 36 instead of 29; bit 1: decode
// the same packed bytes again as a solid second entry), three bytes of
// unpacked size (little-endian), then the packed data.
#include "fuzz_support.h"
#include "unpack/lz_decoder.h"

namespace {

class MemoryIo : public tav::UnpackIo {
 public:
  void SetInput(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
  }
  void Rewind() { at_ = 0; }

  int ReadPacked(uint8_t* buffer, int count) override {
    if (count < 0) return -1;
    size_t n = size_ - at_ < size_t(count) ? size_ - at_ : size_t(count);
    for (size_t i = 0; i < n; i++) buffer[i] = data_[at_ + i];
    at_ += n;
    return int(n);
  }
  // The bytes are looked at, so that a write from outside the window shows.
  void WriteUnpacked(const uint8_t* bytes, size_t count) override {
    if (count > 0) checksum_ = Crc32Update(checksum_, bytes, count);
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
  uint32_t checksum_ = 0xFFFFFFFFu;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputTaker in(data, size);
  const uint8_t options = in.Byte();
  uint32_t target = in.Byte();
  target |= uint32_t(in.Byte()) << 8;
  target |= uint32_t(in.Byte()) << 16;
  // One decoder for every input, as one extraction run keeps one for all its
  // entries: a non-solid entry starts afresh. (A new decoder per input would
  // spend most of the time mapping and clearing its 4 MiB window.)
  static MemoryIo io;
  static tav::LzDecoder decoder(io);
  io.SetInput(in.Rest(), in.RestSize());
  fuzz::Guarded([&] {
    const int version = (options & 1) ? 36 : 29;
    decoder.TargetSize = target;
    decoder.Decode(version, false);
    if (options & 2) {
      io.Rewind();
      decoder.TargetSize = target;
      decoder.Decode(version, true);
    }
  });
  return 0;
}
