#include "pack/filter_choice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pack/lz_encoder.h"

namespace tav {

namespace {

constexpr size_t kMinFilteredSize = 1024;
// Trials compress up to four pieces of this size, spread over the entry.
constexpr size_t kSamplePiece = size_t{256} << 10;
constexpr int kSamplePieces = 4;
// Pieces start at multiples of this, which every channel count tried divides,
// so that a piece's channels line up with the entry's.
constexpr size_t kSampleAlign = 48;
constexpr int kTrialLevel = 2;
// A filter must save this share of the unfiltered sample size (in 1/1000).
constexpr uint64_t kRequiredGain = 20;
constexpr uint32_t kDeltaChannels[] = {1, 2, 3, 4, 6, 8};

uint16_t Get16(const uint8_t* p, bool little) { return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Piece {
  size_t offset;
  size_t length;
};

std::vector<Piece> SamplePieces(size_t size) {
  if (size <= kSamplePiece * kSamplePieces) return {{0, size}};
  std::vector<Piece> pieces;
  const size_t room = size - kSamplePiece;
  for (int i = 0; i < kSamplePieces; i++) {
    size_t at = room / (kSamplePieces - 1) * size_t(i);
    pieces.push_back({at - at % kSampleAlign, kSamplePiece});
  }
  return pieces;
}

// Many E8/E9 fields that, read as relative targets, land inside the data:
// at least one per 512 bytes, and at least a quarter of all markers.
bool HasDenseCallTargets(const uint8_t* data, size_t size, const std::vector<Piece>& pieces) {
  uint64_t markers = 0, plausible = 0, scanned = 0;
  for (const Piece& piece : pieces) {
    const uint8_t* p = data + piece.offset;
    scanned += piece.length;
    for (size_t i = 0; i + 5 <= piece.length;) {
      if (p[i] != 0xE8 && p[i] != 0xE9) {
        i++;
        continue;
      }
      markers++;
      int64_t target = int64_t(piece.offset + i + 5) + int32_t(Get32(p + i + 1));
      if (target >= 0 && uint64_t(target) < size) plausible++;
      i += 5;
    }
  }
  return plausible * 512 >= scanned && plausible * 4 >= markers;
}

// Order-0 entropy of a byte histogram, in bits per byte.
double Entropy(const uint32_t* counts, uint64_t total) {
  double bits = 0;
  for (int i = 0; i < 256; i++)
    if (counts[i]) {
      double p = double(counts[i]) / double(total);
      bits -= p * std::log2(p);
    }
  return bits;
}

// The channel count whose differences have clearly the lowest entropy, or 0.
uint32_t DeltaCandidate(const uint8_t* data, const std::vector<Piece>& pieces) {
  uint32_t raw[256] = {};
  uint64_t total = 0;
  for (const Piece& piece : pieces)
    for (size_t i = 0; i < piece.length; i++) raw[data[piece.offset + i]]++, total++;
  const double rawBits = Entropy(raw, total);
  uint32_t best = 0;
  double bestBits = rawBits * 0.85;
  for (uint32_t channels : kDeltaChannels) {
    uint32_t counts[256] = {};
    uint64_t n = 0;
    for (const Piece& piece : pieces) {
      const uint8_t* p = data + piece.offset;
      for (size_t i = channels; i < piece.length; i++) counts[uint8_t(p[i] - p[i - channels])]++, n++;
    }
    if (n == 0) continue;
    double bits = Entropy(counts, n);
    if (bits < bestBits) {
      bestBits = bits;
      best = channels;
    }
  }
  return best;
}

// Packed size of the sample pieces with `choice` (or none) applied.
uint64_t TrialSize(const uint8_t* data, const std::vector<Piece>& pieces, const FilterChoice& choice) {
  uint64_t total = 0;
  std::vector<uint8_t> packed;
  for (const Piece& piece : pieces) {
    std::vector<FilterBlock> blocks;
    if (choice.use) blocks = PlanFilterBlocks(choice.kind, piece.length, choice.channels);
    LzEncoder encoder(kTrialLevel);
    bool compressed = encoder.EncodeEntry(data + piece.offset, piece.length, false, packed, blocks);
    total += compressed ? packed.size() : piece.length;
  }
  return total;
}

}  // namespace

bool IsX86Executable(const uint8_t* data, size_t size) {
  if (size >= 0x40 && data[0] == 'M' && data[1] == 'Z') {
    uint32_t pe = Get32(data + 0x3C);
    if (pe > size - 6 || std::memcmp(data + pe, "PE\0\0", 4) != 0) return false;
    uint16_t machine = Get16(data + pe + 4, true);
    return machine == 0x14C || machine == 0x8664;
  }
  if (size >= 20 && std::memcmp(data, "\x7F" "ELF", 4) == 0) {
    uint16_t machine = Get16(data + 18, data[5] != 2);
    return machine == 3 || machine == 62;
  }
  return false;
}

FilterChoice ChooseFilter(const uint8_t* data, size_t size) {
  if (size < kMinFilteredSize) return {};
  const std::vector<Piece> pieces = SamplePieces(size);
  std::vector<FilterChoice> candidates;
  if (IsX86Executable(data, size) || HasDenseCallTargets(data, size, pieces)) {
    candidates.push_back({true, FilterKind::CallAddress, 0});
    candidates.push_back({true, FilterKind::CallJumpAddress, 0});
  }
  if (uint32_t channels = DeltaCandidate(data, pieces)) candidates.push_back({true, FilterKind::ByteDelta, channels});
  if (candidates.empty()) return {};

  const uint64_t plain = TrialSize(data, pieces, {});
  FilterChoice best;
  uint64_t bestSize = plain - plain * kRequiredGain / 1000;
  for (const FilterChoice& c : candidates) {
    uint64_t s = TrialSize(data, pieces, c);
    if (s < bestSize) {
      bestSize = s;
      best = c;
    }
  }
  return best;
}

std::vector<FilterBlock> ChooseFilterBlocks(const uint8_t* data, size_t size) {
  FilterChoice c = ChooseFilter(data, size);
  if (!c.use) return {};
  return PlanFilterBlocks(c.kind, size, c.channels);
}

}  // namespace tav
