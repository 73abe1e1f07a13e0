// The writer's filter choice on arbitrary file contents. The section tables
// of PE and ELF images are read from the data, so damaged ones must be read
// within bounds; the ranges named must lie inside the data, and whatever
// blocks are chosen, the entry must come back byte-exact through the
// decoder.
//
// Input: the file's bytes (up to 64 KiB, so that the trial compressions of
// the choice stay quick).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pack/filter_choice.h"
#include "pack/lz_encoder.h"
#include "unpack/lz_decoder.h"

namespace {

class MemoryIo : public tav::UnpackIo {
 public:
  explicit MemoryIo(const std::vector<uint8_t>& packed) : packed_(packed) {}
  int ReadPacked(uint8_t* buffer, int count) override {
    size_t n = packed_.size() - at_ < size_t(count) ? packed_.size() - at_ : size_t(count);
    if (n > 0) std::memcpy(buffer, packed_.data() + at_, n);
    at_ += n;
    return int(n);
  }
  void WriteUnpacked(const uint8_t* bytes, size_t count) override { output.insert(output.end(), bytes, bytes + count); }
  std::vector<uint8_t> output;

 private:
  const std::vector<uint8_t>& packed_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  uint64_t last = 0;
  for (const tav::ByteRange& r : tav::X86CodeRanges(data, size)) {
    if (r.begin < last || r.begin >= r.end || r.end > size) __builtin_trap();
    last = r.end;
  }
  const std::vector<tav::FilterBlock> blocks = tav::ChooseFilterBlocks(data, size);
  last = 0;
  for (const tav::FilterBlock& b : blocks) {
    if (b.offset < last || b.length == 0 || b.offset + b.length > size) __builtin_trap();
    last = b.offset + b.length;
  }
  tav::LzEncoder encoder(1);
  std::vector<uint8_t> packed;
  if (!encoder.EncodeEntry(data, size, false, packed, blocks)) return 0;
  if (encoder.FilterRecordCount() != blocks.size()) __builtin_trap();
  MemoryIo io(packed);
  tav::LzDecoder decoder(io);
  decoder.TargetSize = size;
  decoder.Decode(tav::LzEncoder::kUnpackVersion, false);
  if (io.output.size() != size || std::memcmp(io.output.data(), data, size) != 0) __builtin_trap();
  return 0;
}
