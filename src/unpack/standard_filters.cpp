#include "unpack/standard_filters.h"

#include <cstdlib>
#include <cstring>

#include "unpack/filter_vm.h"

namespace tav {

namespace {

inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Set32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

void SetOutputOffset(FilterVm& vm, uint32_t offset) {
  vm.WriteWord(FilterVm::kParamArea + FilterVm::kOutputOffsetWord, offset);
}

// Position of the first marker byte in m[p, end), or end. Markers are a
// few percent of the bytes, so the search dominates: E8 alone is memchr's
// work; E8 and E9 differ only in the low bit, so with that bit set both read
// as E9, looked for eight bytes at a time (the zero-byte test is exact about
// whether a word holds one).
uint32_t NextMarker(const uint8_t* m, uint32_t p, uint32_t end, bool jumpsToo) {
  if (p >= end) return end;
  if (!jumpsToo) {
    const void* hit = std::memchr(m + p, 0xE8, end - p);
    return hit != nullptr ? uint32_t(static_cast<const uint8_t*>(hit) - m) : end;
  }
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, m + p, 8);
    const uint64_t x = (w | kOnes) ^ (0xE9 * kOnes);
    if (((x - kOnes) & ~x & (0x80 * kOnes)) != 0) break;
  }
  for (; p < end; p++) {
    if ((m[p] | 1) == 0xE9) return p;
  }
  return end;
}

// Relative call (and jump) targets were turned into absolute ones for better
// matching; this turns them back. Addresses are taken within a 16 MiB image.
void CallAddressFilter(uint8_t* m, uint32_t size, uint32_t entryOffset, bool jumpsToo) {
  if (size >= kInPlaceFilterLimit || size < 5) return;
  constexpr uint32_t kImageSize = 0x1000000;
  for (uint32_t p = 0; p < size - 4;) {
    p = NextMarker(m, p, size - 4, jumpsToo);
    if (p >= size - 4) break;
    uint32_t q = p + 1 + entryOffset;
    uint32_t a = Get32(m + p + 1);
    if (int32_t(a) < 0) {
      if (int32_t(a + q) >= 0) Set32(m + p + 1, a + kImageSize);
    } else if (a < kImageSize) {
      Set32(m + p + 1, a - q);
    }
    p += 5;
  }
}

// Per bundle template (minus 16): the instruction slots that may hold a
// branch whose target field is to be restored.
constexpr uint8_t kBundleSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

void BranchBundleFilter(uint8_t* m, uint32_t size, uint32_t entryOffset) {
  if (size >= kInPlaceFilterLimit || size <= 21) return;
  uint32_t bundleIndex = entryOffset >> 4;
  for (uint32_t p = 0; p < size - 21; p += 16, bundleIndex++) {
    uint8_t* bundle = m + p;
    int t = (bundle[0] & 0x1F) - 16;
    if (t < 0 || kBundleSlots[t] == 0) continue;
    for (uint32_t s = 0; s < 3; s++) {
      if ((kBundleSlots[t] & (1u << s)) == 0) continue;
      uint32_t b = 41 * s + 5;
      if (GetBitField(bundle, b + 37, 4) != 5) continue;
      uint32_t v = GetBitField(bundle, b + 13, 20);
      SetBitField(bundle, (v - bundleIndex) & 0xFFFFF, b + 13, 20);
    }
  }
}

// Three colour planes one after the other become interleaved 3-byte pixels
// behind the block, each byte predicted from its left, upper and upper-left
// neighbours.
//
// Left to us: R0 (stride) and R1 (colour pass start) come unchecked from the
// stream. Both are taken as unsigned: a pixel at i predicts from above only
// when i >= R0, so its neighbours lie between out[0] and out[i + 3]; the
// colour pass runs only while i + 2 < size. Every access therefore stays
// within the block and the output range (below 2 * 0x1E000 + 3), whatever
// the registers hold; sane values give the usual result.
void ImagePredictFilter(uint8_t* m, uint32_t size, uint32_t stride, uint32_t colourStart) {
  const uint8_t* src = m;
  uint8_t* out = m + size;
  for (uint32_t c = 0; c < 3; c++) {
    int prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      int pred = prev;
      if (i >= stride) {
        int up = out[i - stride + 3];
        int upLeft = out[i - stride];
        int guess = prev + up - upLeft;
        int pa = std::abs(guess - prev), pb = std::abs(guess - up), pc = std::abs(guess - upLeft);
        pred = pa <= pb && pa <= pc ? prev : pb <= pc ? up : upLeft;
      }
      prev = (pred - *src++) & 0xFF;
      out[i] = uint8_t(prev);
    }
  }
  for (uint32_t i = colourStart; i < size && size - i > 2; i += 3) {
    uint8_t g = out[i + 1];
    out[i] = uint8_t(out[i] + g);
    out[i + 2] = uint8_t(out[i + 2] + g);
  }
}

// Sum k (1..6) was the smallest: the weight it belongs to moves one step
// (odd sums down, even sums up), within -17..16. Sum 0 changes nothing.
void AdjustWeight(int k, int& k1, int& k2, int& k3) {
  if (k == 0) return;
  int& weight = k <= 2 ? k1 : k <= 4 ? k2 : k3;
  if (k % 2 == 1) {
    if (weight >= -16) weight--;
  } else if (weight < 16) {
    weight++;
  }
}

// Channels one after the other become interleaved samples behind the block,
// each predicted by an adaptive linear predictor whose three weights follow
// the smallest of seven error sums every 32 samples.
void AudioPredictFilter(uint8_t* m, uint32_t size, uint32_t channels) {
  const uint8_t* src = m;
  uint8_t* out = m + size;
  // Channels at or past the block size have no samples.
  for (uint32_t c = 0; c < channels && c < size; c++) {
    uint32_t prevByte = 0, n = 0;
    int prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t errors[7] = {};
    for (uint64_t i = c; i < size; i += channels) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      uint32_t pred = ((8 * prevByte + uint32_t(k1 * d1 + k2 * d2 + k3 * d3)) >> 3) & 0xFF;
      uint32_t x = *src++;
      uint32_t v = pred - x;
      out[i] = uint8_t(v);
      prevDelta = int8_t(uint8_t(v - prevByte));
      prevByte = v & 0xFF;
      int d = int8_t(uint8_t(x)) * 8;
      errors[0] += uint32_t(std::abs(d));
      errors[1] += uint32_t(std::abs(d - d1));
      errors[2] += uint32_t(std::abs(d + d1));
      errors[3] += uint32_t(std::abs(d - d2));
      errors[4] += uint32_t(std::abs(d + d2));
      errors[5] += uint32_t(std::abs(d - d3));
      errors[6] += uint32_t(std::abs(d + d3));
      if (n % 32 == 0) {
        int k = 0;
        for (int e = 1; e < 7; e++) {
          if (errors[e] < errors[k]) k = e;
        }
        std::memset(errors, 0, sizeof errors);
        AdjustWeight(k, k1, k2, k3);
      }
      n++;
    }
  }
}

// Channels one after the other, each a running difference, become
// interleaved bytes behind the block.
void ByteDeltaFilter(uint8_t* m, uint32_t size, uint32_t channels) {
  const uint8_t* src = m;
  uint8_t* out = m + size;
  for (uint32_t c = 0; c < channels && c < size; c++) {
    uint8_t prev = 0;
    for (uint64_t i = c; i < size; i += channels) {
      prev = uint8_t(prev - *src++);
      out[i] = prev;
    }
  }
}

// Upper-case letters were sent as an escape (2) and the lower-case letter;
// an escape itself as two escapes. Returns the output size.
uint32_t CaseEscapeFilter(uint8_t* m, uint32_t size) {
  uint32_t src = 0, dst = size;
  while (src < size) {
    uint8_t c = m[src++];
    // A trailing escape takes the byte just behind the block (still inside
    // memory: the output starts there).
    if (c == 2) {
      c = m[src++];
      if (c != 2) c = uint8_t(c - 32);
    }
    m[dst++] = c;
  }
  return dst - size;
}

}  // namespace

uint32_t GetBitField(const uint8_t* bytes, uint32_t bitPos, uint32_t width) {
  return (Get32(bytes + bitPos / 8) >> (bitPos % 8)) & ((1u << width) - 1);
}

void SetBitField(uint8_t* bytes, uint32_t value, uint32_t bitPos, uint32_t width) {
  uint8_t* p = bytes + bitPos / 8;
  uint32_t shift = bitPos % 8;
  uint64_t mask = ((uint64_t(1) << width) - 1) << shift;
  uint64_t bits = (uint64_t(value) << shift) & mask;
  for (int i = 0; i < 4; i++) {
    uint8_t m = uint8_t(mask >> (8 * i));
    p[i] = uint8_t((p[i] & ~m) | uint8_t(bits >> (8 * i)));
  }
}

void RunBuiltinFilter(FilterVm& vm, uint32_t number) {
  uint8_t* m = vm.Memory;
  const uint32_t size = vm.R[4];
  switch (number) {
    case kCallAddressFilter:
    case kCallJumpAddressFilter:
      CallAddressFilter(m, size, vm.R[6], number == kCallJumpAddressFilter);
      return;
    case kBranchBundleFilter:
      BranchBundleFilter(m, size, vm.R[6]);
      return;
    case kImagePredictFilter:
      SetOutputOffset(vm, size);
      if (size < kPlaneFilterLimit) ImagePredictFilter(m, size, vm.R[0], vm.R[1]);
      return;
    case kAudioPredictFilter:
      SetOutputOffset(vm, size);
      if (size < kPlaneFilterLimit) AudioPredictFilter(m, size, vm.R[0]);
      return;
    case kByteDeltaFilter:
      SetOutputOffset(vm, size);
      if (size < kPlaneFilterLimit) ByteDeltaFilter(m, size, vm.R[0]);
      return;
    case kCaseEscapeFilter:
      if (size < kPlaneFilterLimit) {
        uint32_t written = CaseEscapeFilter(m, size);
        vm.WriteWord(FilterVm::kParamArea + FilterVm::kBlockLengthWord, written);
        SetOutputOffset(vm, size);
      }
      return;
    default:
      return;
  }
}

}  // namespace tav
