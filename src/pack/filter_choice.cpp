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
constexpr uint32_t kDeltaChannels[] = {1, 2, 3, 4, 6, 8, 12};
// Data sections of executables smaller than this are not tried for deltas.
constexpr uint64_t kMinDeltaSection = uint64_t{64} << 10;

// Code sections closer than this are filtered as one range.
constexpr uint64_t kRangeJoinGap = 4096;

uint64_t GetInt(const uint8_t* p, int bytes, bool little = true) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v |= uint64_t(p[little ? i : bytes - 1 - i]) << (8 * i);
  return v;
}
uint16_t Get16(const uint8_t* p, bool little = true) { return uint16_t(GetInt(p, 2, little)); }
uint32_t Get32(const uint8_t* p) { return uint32_t(GetInt(p, 4)); }

struct Piece {
  size_t offset;
  size_t length;
};

// Up to kSamplePieces pieces of kSamplePiece bytes spread evenly over the
// ranges taken one after the other; all of them when they are small.
std::vector<Piece> SamplePieces(const std::vector<ByteRange>& ranges) {
  uint64_t total = 0;
  for (const ByteRange& r : ranges) total += r.end - r.begin;
  std::vector<Piece> pieces;
  if (total <= kSamplePiece * kSamplePieces) {
    for (const ByteRange& r : ranges) pieces.push_back({size_t(r.begin), size_t(r.end - r.begin)});
    return pieces;
  }
  const uint64_t step = (total - kSamplePiece) / (kSamplePieces - 1);
  for (int i = 0; i < kSamplePieces; i++) {
    uint64_t at = step * uint64_t(i);
    for (const ByteRange& r : ranges) {
      if (at >= r.end - r.begin) {
        at -= r.end - r.begin;
        continue;
      }
      uint64_t start = r.begin + at;
      start -= std::min<uint64_t>(start % kSampleAlign, start - r.begin);
      pieces.push_back({size_t(start), size_t(std::min<uint64_t>(kSamplePiece, r.end - start))});
      break;
    }
  }
  return pieces;
}

struct ImageSection {
  ByteRange range;
  bool code = false;
};

void AddSection(std::vector<ImageSection>& sections, uint64_t offset, uint64_t length, bool code, size_t size) {
  if (offset >= size || length == 0) return;
  sections.push_back({{offset, std::min<uint64_t>(size, offset + std::min<uint64_t>(length, size))}, code});
}

// ELF section headers: the sections with data in the file (not NOBITS);
// code is what may execute.
void ElfSections(const uint8_t* data, size_t size, std::vector<ImageSection>& sections) {
  const bool wide = data[4] == 2;
  const bool little = data[5] != 2;
  if (size < (wide ? 0x40u : 0x34u)) return;
  const uint64_t table = wide ? GetInt(data + 0x28, 8, little) : GetInt(data + 0x20, 4, little);
  const uint64_t entrySize = Get16(data + (wide ? 0x3A : 0x2E), little);
  const uint64_t count = Get16(data + (wide ? 0x3C : 0x30), little);
  if (entrySize < (wide ? 0x40u : 0x28u) || table > size || count > (size - table) / entrySize) return;
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t* h = data + table + i * entrySize;
    const uint32_t type = uint32_t(GetInt(h + 4, 4, little));
    const uint64_t flags = GetInt(h + 8, wide ? 8 : 4, little);
    const uint64_t offset = wide ? GetInt(h + 0x18, 8, little) : GetInt(h + 0x10, 4, little);
    const uint64_t length = wide ? GetInt(h + 0x20, 8, little) : GetInt(h + 0x14, 4, little);
    constexpr uint32_t kNoBits = 8;
    constexpr uint64_t kExecutable = 4;
    if (type != kNoBits) AddSection(sections, offset, length, (flags & kExecutable) != 0, size);
  }
}

// PE section table: the sections' raw data; code is what holds code or may
// execute.
void PeSections(const uint8_t* data, size_t size, std::vector<ImageSection>& sections) {
  const uint64_t pe = Get32(data + 0x3C);
  if (pe + 24 > size) return;
  const uint64_t count = Get16(data + pe + 6);
  const uint64_t table = pe + 24 + Get16(data + pe + 20);
  constexpr uint64_t kEntry = 40;
  if (table > size || count > (size - table) / kEntry) return;
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t* h = data + table + i * kEntry;
    constexpr uint32_t kCode = 0x20, kExecute = 0x20000000;
    AddSection(sections, Get32(h + 20), Get32(h + 16), (Get32(h + 36) & (kCode | kExecute)) != 0, size);
  }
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

namespace {

std::vector<ImageSection> X86Sections(const uint8_t* data, size_t size) {
  std::vector<ImageSection> sections;
  if (!IsX86Executable(data, size)) return sections;
  if (data[0] == 'M')
    PeSections(data, size, sections);
  else
    ElfSections(data, size, sections);
  return sections;
}

// The delta blocks for the data sections of an image that are large enough
// and pay: tables of fixed-size records (unwind and symbol tables, sorted
// address lists) gain from differences the way samples do.
void AddSectionDeltas(const uint8_t* data, const std::vector<ImageSection>& sections,
                      const std::vector<ByteRange>& code, std::vector<FilterBlock>& blocks) {
  for (const ImageSection& s : sections) {
    if (s.code || s.range.end - s.range.begin < kMinDeltaSection) continue;
    bool overlaps = false;
    for (const ByteRange& c : code) overlaps |= s.range.begin < c.end && c.begin < s.range.end;
    if (overlaps) continue;
    const std::vector<Piece> pieces = SamplePieces({s.range});
    const uint32_t channels = DeltaCandidate(data, pieces);
    if (channels == 0) continue;
    const uint64_t plain = TrialSize(data, pieces, {});
    FilterChoice delta{true, FilterKind::ByteDelta, channels, {}};
    if (TrialSize(data, pieces, delta) < plain - plain * kRequiredGain / 1000)
      PlanFilterBlocks(FilterKind::ByteDelta, s.range.begin, s.range.end, channels, blocks);
  }
}

}  // namespace

std::vector<ByteRange> X86CodeRanges(const uint8_t* data, size_t size) {
  std::vector<ByteRange> ranges;
  for (const ImageSection& s : X86Sections(data, size))
    if (s.code) ranges.push_back(s.range);
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> joined;
  for (const ByteRange& r : ranges) {
    if (!joined.empty() && r.begin <= joined.back().end + kRangeJoinGap)
      joined.back().end = std::max(joined.back().end, r.end);
    else
      joined.push_back(r);
  }
  return joined;
}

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
  std::vector<FilterChoice> candidates;
  std::vector<ByteRange> ranges;
  if (IsX86Executable(data, size)) {
    // Code sections only: the tables and data around them gain nothing.
    ranges = X86CodeRanges(data, size);
    candidates.push_back({true, FilterKind::CallAddress, 0, ranges});
    candidates.push_back({true, FilterKind::CallJumpAddress, 0, ranges});
  }
  if (ranges.empty()) ranges.push_back({0, size});
  const std::vector<Piece> pieces = SamplePieces(ranges);
  if (candidates.empty()) {
    if (HasDenseCallTargets(data, size, pieces)) {
      candidates.push_back({true, FilterKind::CallAddress, 0, {}});
      candidates.push_back({true, FilterKind::CallJumpAddress, 0, {}});
    }
    if (uint32_t channels = DeltaCandidate(data, pieces)) candidates.push_back({true, FilterKind::ByteDelta, channels, {}});
  }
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
  std::vector<FilterBlock> blocks;
  if (c.use) {
    if (c.ranges.empty()) c.ranges.push_back({0, size});
    for (const ByteRange& r : c.ranges) PlanFilterBlocks(c.kind, r.begin, r.end, c.channels, blocks);
  }
  if (size >= kMinFilteredSize && IsX86Executable(data, size))
    AddSectionDeltas(data, X86Sections(data, size), X86CodeRanges(data, size), blocks);
  std::sort(blocks.begin(), blocks.end(), [](const FilterBlock& a, const FilterBlock& b) { return a.offset < b.offset; });
  return blocks;
}

}  // namespace tav
