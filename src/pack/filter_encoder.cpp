/*
 * Implements the writer's forward filter transforms, the division of entry ranges into filter
 * blocks and the records that request them. PlanFilterBlocks makes FilterBlock values,
 * EncodeFilterBlock transforms each block's bytes by its kind, and FilterRecordWriter::Record
 * turns each block into a record. The writer keeps per-kind filter numbers and per-number last
 * lengths across calls, so records must be made in the order the decoder reads them.
 */
#include "pack/filter_encoder.h"

#include <algorithm>
#include <cstring>

#include "pack/bit_writer.h"
#include "pack/vm_assembler.h"

namespace tav {

namespace {

constexpr int64_t kFileSizeConstant = 0x1000000;  // the decoding step's 2^24
// Call blocks leave a little room below the limit.
constexpr uint32_t kCallBlockLength = kCallBlockLimit - 16;

// Flag bits of a record.
constexpr uint8_t kNumberFlag = 0x80;
constexpr uint8_t kOffset258Flag = 0x40;
constexpr uint8_t kLengthFlag = 0x20;
constexpr uint8_t kRegistersFlag = 0x10;

uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The stored form of relative target x for a field at entry offset q: the
// inverse of the decoding step's three cases.
int64_t AbsoluteTarget(int64_t x, int64_t q) {
  // Example with q = 100: x = -50 lies in the first case and is stored as 50; x = 2^24 - 60 lies
  // in the second and is stored as -60, which the decoder, seeing a negative value with a + q = 40
  // >= 0, turns back into -60 + 2^24.
  if (x >= -q && x < kFileSizeConstant - q) return x + q;
  if (x >= kFileSizeConstant - q && x < kFileSizeConstant) return x - kFileSizeConstant;
  return x;
}

}  // namespace

void EncodeCallAddresses(uint8_t* block, uint32_t size, uint32_t position, bool withE9) {
  // Without this check, size - 4 would wrap around as an unsigned value; the loop bound keeps all
  // four field bytes inside the block.
  if (size < 5) return;
  for (uint32_t p = 0; p < size - 4;) {
    if (block[p] != 0xE8 && !(withE9 && block[p] == 0xE9)) {
      ++p;
      continue;
    }
    int64_t q = int64_t{p} + 1 + position;
    int64_t x = static_cast<int32_t>(Load32(block + p + 1));
    Store32(block + p + 1, static_cast<uint32_t>(AbsoluteTarget(x, q)));
    // Skipping the field keeps its bytes from being read as markers, as the decoding program's
    // `add r0, 5` does.
    p += 5;
  }
}

void EncodeByteDelta(const uint8_t* in, uint32_t size, uint32_t channels, uint8_t* out) {
  // Output is channel-major: for channels = 2, inputs a0 a1 a2 a3 become -a0, a0-a2, -a1, a1-a3.
  // The `c < size` test stops channels beyond the block from adding output.
  for (uint32_t c = 0; c < channels && c < size; ++c) {
    uint8_t prev = 0;
    for (uint32_t i = c; i < size; i += channels) {
      *out++ = static_cast<uint8_t>(prev - in[i]);
      prev = in[i];
    }
  }
}

void EncodeFilterBlock(const FilterBlock& block, const uint8_t* in, uint8_t* out) {
  if (block.kind == FilterKind::ByteDelta) {
    EncodeByteDelta(in, block.length, block.channels, out);
    return;
  }
  // memmove tolerates `in` and `out` overlapping; the call transform then works in place on `out`.
  std::memmove(out, in, block.length);
  EncodeCallAddresses(out, block.length, static_cast<uint32_t>(block.offset),
                      block.kind == FilterKind::CallJumpAddress);
}

std::vector<FilterBlock> PlanFilterBlocks(FilterKind kind, uint64_t size, uint32_t channels) {
  std::vector<FilterBlock> blocks;
  PlanFilterBlocks(kind, 0, size, channels, blocks);
  return blocks;
}

void PlanFilterBlocks(FilterKind kind, uint64_t begin, uint64_t end, uint32_t channels,
                      std::vector<FilterBlock>& blocks) {
  const bool delta = kind == FilterKind::ByteDelta;
  // Zero channels would divide by zero below, and channels at or above the limit leave no whole
  // frame.
  if (delta && (channels == 0 || channels >= kDeltaBlockLimit)) return;
  // For 3 channels, step = 0x1DFFF / 3 * 3 = 122877 bytes, a whole number of frames below the
  // limit.
  const uint32_t step = delta ? (kDeltaBlockLimit - 1) / channels * channels : kCallBlockLength;
  if (!delta) end = std::min(end, kCallFilterEnd);
  // A call block shorter than 5 bytes holds no marker with its field.
  const uint64_t shortest = delta ? 1 : 5;
  // A call-filter tail shorter than 5 bytes is dropped. The `at < end` test also covers a begin
  // beyond the clamped end.
  for (uint64_t at = begin; at < end && end - at >= shortest; at += step) {
    FilterBlock b;
    b.kind = kind;
    b.offset = at;
    b.length = static_cast<uint32_t>(std::min<uint64_t>(step, end - at));
    b.channels = delta ? channels : 0;
    blocks.push_back(b);
  }
}

void FilterRecordWriter::Reset() {
  // -1 marks a kind whose program has not been sent yet.
  std::fill(std::begin(number_), std::end(number_), -1);
  lastLengths_.clear();
  lastNumber_ = 0;
}

std::vector<uint8_t> FilterRecordWriter::Record(const FilterBlock& block, uint32_t startOffset) {
  const int kindIndex = static_cast<int>(block.kind);
  const bool fresh = number_[kindIndex] < 0;
  // A new program takes the next free number, which equals the count of numbers handed out so far.
  const uint32_t number = fresh ? static_cast<uint32_t>(lastLengths_.size()) : uint32_t(number_[kindIndex]);
  uint8_t flags = 0;
  BitWriter body;
  // Without a number the decoder takes the last one used; a fresh decoder
  // starts with 0, which is then also the number of its first program.
  if (number != lastNumber_) {
    flags |= kNumberFlag;
    PutVmNumber(body, number + 1);
  }
  if (startOffset >= 258) {
    flags |= kOffset258Flag;
    startOffset -= 258;
  }
  PutVmNumber(body, startOffset);
  if (fresh || lastLengths_[number] != block.length) {
    flags |= kLengthFlag;
    PutVmNumber(body, block.length);
  }
  if (block.kind == FilterKind::ByteDelta) {
    flags |= kRegistersFlag;
    body.Put(1, 7);  // R0 only
    PutVmNumber(body, block.channels);
  }
  if (fresh) {
    const std::vector<uint8_t>& code = FilterProgramCode(block.kind);
    PutVmNumber(body, static_cast<uint32_t>(code.size()));
    for (uint8_t b : code) body.Put(b, 8);
    number_[kindIndex] = static_cast<int>(number);
    // The placeholder slot is overwritten below with the block's length.
    lastLengths_.push_back(0);
  }
  lastLengths_[number] = block.length;
  lastNumber_ = number;
  ++records_;

  std::vector<uint8_t> bytes;
  body.FinishTo(bytes);
  const size_t length = bytes.size();
  std::vector<uint8_t> record;
  // Body lengths 1 to 6 go in the flag byte as length - 1. For example, 10 becomes flags | 6
  // followed by 3, and 300 becomes flags | 7, 0x01, 0x2C.
  if (length <= 6) {
    record.push_back(static_cast<uint8_t>(flags | (length - 1)));
  } else if (length <= 262) {
    record.push_back(static_cast<uint8_t>(flags | 6));
    record.push_back(static_cast<uint8_t>(length - 7));
  } else {
    record.push_back(static_cast<uint8_t>(flags | 7));
    record.push_back(static_cast<uint8_t>(length >> 8));
    record.push_back(static_cast<uint8_t>(length));
  }
  record.insert(record.end(), bytes.begin(), bytes.end());
  return record;
}

}  // namespace tav
