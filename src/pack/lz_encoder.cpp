#include "pack/lz_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pack/bit_writer.h"
#include "pack/huffman_builder.h"
#include "pack/match_finder.h"

namespace tav {

namespace {

// Alphabets of the five code tables and where their lengths sit in the 404.
constexpr int kMainSize = 299;
constexpr int kDistSize = 60;
constexpr int kLowSize = 17;
constexpr int kRepSize = 28;
constexpr int kDistOffset = kMainSize;
constexpr int kLowOffset = kDistOffset + kDistSize;
constexpr int kRepOffset = kLowOffset + kLowSize;
constexpr int kTableSize = kRepOffset + kRepSize;  // 404
constexpr int kCodeLengthSize = 20;

// Main symbols.
constexpr int kEndOfBlock = 256;
constexpr int kFilterRecord = 257;
constexpr int kRepeatLast = 258;
constexpr int kFirstRecent = 259;
constexpr int kFirstShort = 263;
constexpr int kFirstLong = 271;

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceSlots {
  uint32_t base[kDistSize];
  uint8_t bits[kDistSize];
  constexpr DistanceSlots() : base(), bits() {
    for (int i = 0; i < kDistSize; ++i)
      bits[i] = i < 4 ? 0 : i < 34 ? static_cast<uint8_t>((i - 2) / 2) : i < 48 ? 16 : 18;
    for (int i = 1; i < kDistSize; ++i) base[i] = base[i - 1] + (uint32_t{1} << bits[i - 1]);
  }
};
constexpr DistanceSlots kDist;
static_assert(kDist.base[59] + (uint32_t{1} << kDist.bits[59]) == MatchFinder::kWindow);

// Symbol of a length value 0..255 (length - 3 for long matches, length - 2
// for matches at a recent distance).
struct LengthSlots {
  uint8_t slot[256];
  constexpr LengthSlots() : slot() {
    for (int v = 0, k = 0; v < 256; ++v) {
      while (k < 27 && kLengthBase[k + 1] <= v) ++k;
      slot[v] = static_cast<uint8_t>(k);
    }
  }
};
constexpr LengthSlots kLengthSlot;

// Distance slot of x = distance - 1 (0 .. 0x3FFFFF).
inline int DistanceSlot(uint32_t x) {
  if (x < 4) return static_cast<int>(x);
  if (x < 0x20000) {
    int hb = 31 - __builtin_clz(x);
    return 2 * hb + static_cast<int>((x >> (hb - 1)) & 1);
  }
  if (x < 0x100000) return 34 + static_cast<int>((x - 0x20000) >> 16);
  return 48 + static_cast<int>((x - 0x100000) >> 18);
}

inline int ShortSlot(uint32_t x) {
  int k = 0;
  while (k < 7 && kShortBase[k + 1] <= x) ++k;
  return k;
}

// Bytes the decoder adds to a long match's coded length at this distance.
inline uint32_t LengthBonus(uint32_t distance) { return (distance >= 0x2000) + (distance >= 0x40000); }

// One parsed symbol. Literals use `main` only.
struct Op {
  uint16_t main;
  uint8_t sub;        // long: distance slot; recent: length symbol
  uint8_t low;        // long with slot >= 10: low 4 bits, 16 (repeat), kImplicitLow
  uint8_t lengthExtra;
  uint8_t pad;
  uint16_t distExtra;  // extra distance bits (above the low 4 for slots >= 10)
};
constexpr uint8_t kImplicitLow = 0xFF;  // covered by an earlier symbol 16
constexpr int kLowRepeat = 16;
constexpr int kLowRepeatRun = 15;

// What the decoder holds between symbols and entries; the encoder keeps the
// same values so that its symbol choices mean the same on both sides.
struct DecoderMirror {
  uint32_t recent[4];
  uint32_t prevLength;
  bool tablesValid;
  uint8_t lengths[kTableSize];  // PreviousLengths: the tables in force
  void Reset() { std::memset(this, 0, sizeof(*this)); }
};

// Estimated symbol costs in 1/16 bit, taken from the last tables written.
struct CostModel {
  uint16_t main[kMainSize];
  uint16_t dist[kDistSize];
  uint16_t rep[kRepSize];
  uint32_t low;      // average cost of the low 4 bits
  uint32_t literal;  // average literal cost
  void Reset() {
    for (int s = 0; s < kMainSize; ++s) main[s] = s < 256 ? 8 * 16 : 7 * 16;
    main[kRepeatLast] = 6 * 16;
    main[kFirstRecent] = 6 * 16;
    for (auto& c : dist) c = 5 * 16;
    for (auto& c : rep) c = 4 * 16;
    low = 4 * 16;
    literal = 8 * 16;
  }
};

struct LevelParams {
  int chainDepth;  // candidates searched (chain links; tree nodes when optimal)
  uint32_t good;  // a match this long cuts the rest of the search to a quarter
  uint32_t nice;  // a match this long ends the search
  int lazySteps;
  bool lengthThree;    // look for 3-byte matches through their own table
  uint32_t insertAll;  // longest match whose every position is hashed
  bool optimal;        // parse by least cost instead of greedily (lazily)
  bool reprice;        // parse small new streams twice (see Encode)
};
constexpr LevelParams kLevels[5] = {
    {4, 16, 24, 0, false, 16, false, false},
    {12, 24, 48, 1, true, 260, false, false},
    {48, 32, 128, 1, true, 260, false, false},
    {8, 0, 64, 0, true, 260, true, false},
    {32, 0, 96, 0, true, 260, true, true},
};

// Entries up to this size that start a stream are parsed twice (see Encode).
constexpr size_t kRepriceLimit = size_t{1} << 20;

// The least-cost parse works on windows of this many positions.
constexpr int kOptWindow = 2048;
constexpr uint32_t kInfinitePrice = 0xFFFFFFFFu;

// A position of the least-cost parse: the cheapest way found to reach it
// (the last step: a literal when length is 0, else a match) and, once it is
// final, the recent distances after that step.
struct OptNode {
  uint32_t price;
  uint16_t length;
  uint8_t kind;   // ChoiceKind
  uint8_t index;  // recent-distance index
  uint32_t distance;
  uint32_t recent[4];
};

// A block closes after this many symbols: large enough that the table header
// is a small part of it, small enough to follow changes in the data.
constexpr size_t kBlockOps = size_t{1} << 16;

enum ChoiceKind { kNone, kLong, kShort, kRecent, kRepeat };
struct Choice {
  ChoiceKind kind = kNone;
  int index = 0;  // recent-distance index
  uint32_t length = 0;
  uint32_t distance = 0;
  int32_t gain = 0;  // 1/16 bits saved against literals
};

// The 404 lengths as code-length symbols, with their counts.
struct LengthCoding {
  std::vector<std::pair<uint8_t, uint8_t>> items;  // symbol, run extra
  uint32_t freq[kCodeLengthSize] = {};
  uint8_t lengths[kCodeLengthSize] = {};
  uint64_t bits = 0;
};

}  // namespace

class LzEncoderImpl {
 public:
  explicit LzEncoderImpl(int level)
      : level_(level), params_(kLevels[level - 1]), finder_(params_.optimal) {
    finder_.SetTreeNice(params_.nice);
    mirror_.Reset();
    cost_.Reset();
    std::memset(carry_, 0, sizeof carry_);
    ops_.reserve(kBlockOps + 8);
  }

  int Level() const { return level_; }
  bool Encode(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out,
              const std::vector<FilterBlock>& filters);
  void BeginEntry(bool solid);
  void AddData(const uint8_t* data, size_t size, std::vector<uint8_t>& out, const std::vector<FilterBlock>& filters);
  void FinishEntry(std::vector<uint8_t>& out);
  uint64_t FilterRecordCount() const { return recordWriter_.RecordCount(); }
  void AppendTableClose(bool solid, std::vector<uint8_t>& out) const;
  void TakeForeign(const uint8_t* data, size_t size, bool solid);
  // A non-solid entry starts a new stream: the decoder starts afresh too.
  void ForgetStream();

 private:
  void TakeFilters(const std::vector<FilterBlock>& filters, size_t size, std::vector<FilterBlock>& taken);
  void Feed(const uint8_t* data, size_t n);
  void AppendStage();
  void Parse();
  void ParseOptimal();
  // Least-cost path over positions [pos, pos + count) of the window; returns
  // the positions covered by the ops pushed.
  uint64_t OptimalWindow(uint64_t pos, uint64_t end);
  Choice FindBest(uint64_t pos, uint64_t end) const;
  void EmitDueRecords(uint64_t pos, uint32_t length);
  void PushLiteral(uint64_t pos) {
    EmitDueRecords(pos, 1);
    ops_.push_back(Op{*finder_.At(pos), 0, 0, 0, 0, 0});
  }
  void PushMatch(const Choice& c, uint64_t pos);
  void FlushBlock(bool last);
  void ChooseLowRepeats(uint32_t* distFreq, uint32_t* lowFreq);
  void WriteHeader(const uint8_t* lengths);
  void WriteOps(const uint8_t* lengths);
  void UpdateCosts(const uint8_t* lengths, const uint32_t* mainFreq);

  int32_t LongCost(uint32_t length, uint32_t distance) const {
    uint32_t coded = length - LengthBonus(distance);
    int k = kLengthSlot.slot[coded - 3];
    uint32_t x = distance - 1;
    int slot = DistanceSlot(x);
    int b = kDist.bits[slot];
    int32_t c = cost_.main[kFirstLong + k] + kLengthBits[k] * 16 + cost_.dist[slot];
    return slot >= 10 ? c + (b - 4) * 16 + static_cast<int32_t>(cost_.low) : c + b * 16;
  }
  int32_t RecentCost(int i, uint32_t length) const {
    int k = kLengthSlot.slot[length - 2];
    return cost_.main[kFirstRecent + i] + cost_.rep[k] + kLengthBits[k] * 16;
  }
  int32_t Gain(uint32_t length, int32_t cost) const {
    return static_cast<int32_t>(length * cost_.literal) - cost;
  }

  int level_;
  LevelParams params_;
  MatchFinder finder_;
  DecoderMirror mirror_;
  CostModel cost_;
  std::vector<Op> ops_;
  std::vector<OptNode> nodes_;
  std::vector<Choice> path_;
  std::vector<uint8_t> lowRun_;
  uint32_t carry_[kTableSize] = {};  // symbol counts of earlier blocks, fading
  BitWriter bits_;
  uint64_t parsePos_ = 0;
  bool headerDue_ = true;  // the next block must start with a table header

  // Filters of the entry being encoded. Records wait in records_ for the
  // symbol 257 ops of the current block, in order.
  FilterRecordWriter recordWriter_;
  std::vector<FilterBlock> filters_;
  size_t nextFilter_ = 0;
  uint64_t entryStart_ = 0;
  uint64_t entrySize_ = 0;       // bytes of the entry given so far
  uint64_t filtersEnd_ = 0;      // entry offset where the last filter block taken ends
  std::vector<uint8_t>* out_ = nullptr;  // where finished blocks' bytes go
  std::vector<FilterBlock> pieceFilters_;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<uint8_t> stage_;    // transformed input waiting for the finder
  std::vector<uint8_t> scratch_;  // one transformed block
};

LzEncoder::LzEncoder(int level)
    : impl_(std::make_unique<LzEncoderImpl>(std::clamp(level, kMinLevel, kMaxLevel))) {}
LzEncoder::~LzEncoder() = default;

uint8_t LzEncoder::Method() const { return static_cast<uint8_t>(0x30 + impl_->Level()); }

bool LzEncoder::EncodeEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out) {
  return impl_->Encode(data, size, solid, out, {});
}

bool LzEncoder::EncodeEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out,
                            const std::vector<FilterBlock>& filters) {
  return impl_->Encode(data, size, solid, out, filters);
}

void LzEncoder::BeginEntry(bool solid) { impl_->BeginEntry(solid); }

void LzEncoder::AddData(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                        const std::vector<FilterBlock>& filters) {
  impl_->AddData(data, size, out, filters);
}

void LzEncoder::FinishEntry(std::vector<uint8_t>& out) { impl_->FinishEntry(out); }

uint64_t LzEncoder::FilterRecordCount() const { return impl_->FilterRecordCount(); }

void LzEncoder::AppendTableClose(bool solid, std::vector<uint8_t>& out) const {
  impl_->AppendTableClose(solid, out);
}

void LzEncoder::TakeForeignEntry(const uint8_t* data, size_t size, bool solid) {
  impl_->TakeForeign(data, size, solid);
}

void LzEncoderImpl::AppendTableClose(bool solid, std::vector<uint8_t>& out) const {
  if (!solid || !mirror_.tablesValid) return;
  uint16_t codes[kMainSize];
  BuildCanonicalCodes(mirror_.lengths, kMainSize, codes);
  BitWriter bits;
  bits.Put(codes[kEndOfBlock], mirror_.lengths[kEndOfBlock]);
  bits.Put(1, 1);
  bits.FinishTo(out);
}

void LzEncoderImpl::ForgetStream() {
  mirror_.Reset();
  cost_.Reset();
  std::memset(carry_, 0, sizeof carry_);
  finder_.Forget();
  recordWriter_.Reset();
}

void LzEncoderImpl::TakeForeign(const uint8_t* data, size_t size, bool solid) {
  if (!solid) ForgetStream();
  for (size_t done = 0; done < size;) {
    size_t n = std::min(size - done, MatchFinder::kChunk);
    uint64_t from = finder_.End();
    finder_.Append(data + done, n);
    for (uint64_t pos = from; pos < finder_.End(); ++pos) finder_.Insert(pos);
    done += n;
  }
  mirror_.tablesValid = false;
}

bool LzEncoderImpl::Encode(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out,
                           const std::vector<FilterBlock>& filters) {
  const DecoderMirror savedMirror = mirror_;
  const CostModel savedCost = cost_;
  uint32_t savedCarry[kTableSize];
  std::memcpy(savedCarry, carry_, sizeof carry_);
  const uint64_t savedEnd = finder_.End();
  const uint64_t savedValidStart = finder_.ValidStart();
  const FilterRecordWriter savedRecords = recordWriter_;

  auto restore = [&] {
    mirror_ = savedMirror;
    cost_ = savedCost;
    std::memcpy(carry_, savedCarry, sizeof carry_);
    finder_.Rollback(savedEnd, savedValidStart);
    recordWriter_ = savedRecords;
  };
  out.clear();
  BeginEntry(solid);
  AddData(data, size, out, filters);
  FinishEntry(out);
  // A new stream's first block is priced with guessed code lengths. A small
  // entry that starts one is parsed again, priced with the lengths of the
  // tables the first parse wrote.
  if (params_.reprice && !solid && size <= kRepriceLimit && out.size() < size) {
    const CostModel learned = cost_;
    restore();
    out.clear();
    BeginEntry(false);
    cost_ = learned;
    AddData(data, size, out, filters);
    FinishEntry(out);
  }
  if (out.size() < size) return true;
  restore();
  return false;
}

void LzEncoderImpl::BeginEntry(bool solid) {
  if (!solid) ForgetStream();
  headerDue_ = !mirror_.tablesValid;
  bits_.Clear();
  ops_.clear();
  records_.clear();
  stage_.clear();
  parsePos_ = finder_.End();
  entryStart_ = parsePos_;
  entrySize_ = 0;
  filters_.clear();
  nextFilter_ = 0;
  filtersEnd_ = 0;
}

void LzEncoderImpl::AddData(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                            const std::vector<FilterBlock>& filters) {
  out_ = &out;
  TakeFilters(filters, size, pieceFilters_);
  size_t done = 0;
  for (const FilterBlock& b : pieceFilters_) {
    const size_t at = static_cast<size_t>(b.offset - entrySize_);
    Feed(data + done, at - done);
    scratch_.resize(b.length);
    EncodeFilterBlock(b, data + at, scratch_.data());
    Feed(scratch_.data(), b.length);
    done = at + b.length;
  }
  Feed(data + done, size - done);
  entrySize_ += size;
  bits_.DrainTo(out);
  out_ = nullptr;
}

void LzEncoderImpl::FinishEntry(std::vector<uint8_t>& out) {
  out_ = &out;
  if (!stage_.empty()) AppendStage();
  FlushBlock(true);
  bits_.FinishTo(out);
  out_ = nullptr;
}

// Keeps the blocks of a piece of `size` bytes that are well formed:
// non-empty, in order, inside the piece, below their filter's size limit,
// call blocks below kCallFilterEnd (as entry offsets). Others are left out,
// so that a bad plan costs compression but never correctness. The blocks
// kept go to `taken` and to the entry's list with entry offsets.
void LzEncoderImpl::TakeFilters(const std::vector<FilterBlock>& filters, size_t size,
                                std::vector<FilterBlock>& taken) {
  taken.clear();
  for (FilterBlock b : filters) {
    const uint32_t limit = b.kind == FilterKind::ByteDelta ? kDeltaBlockLimit : kCallBlockLimit;
    if (b.length == 0 || b.length >= limit || b.offset > size || size - b.offset < b.length) continue;
    b.offset += entrySize_;
    if (b.offset < filtersEnd_) continue;
    if (b.kind == FilterKind::ByteDelta ? b.channels == 0 : b.offset + b.length > kCallFilterEnd) continue;
    taken.push_back(b);
    filters_.push_back(b);
    filtersEnd_ = b.offset + b.length;
  }
}

// The finder takes input in chunks of kChunk bytes, as without filters.
void LzEncoderImpl::Feed(const uint8_t* data, size_t n) {
  while (n > 0) {
    size_t take = std::min(n, MatchFinder::kChunk - stage_.size());
    stage_.insert(stage_.end(), data, data + take);
    data += take;
    n -= take;
    if (stage_.size() == MatchFinder::kChunk) AppendStage();
  }
}

void LzEncoderImpl::AppendStage() {
  finder_.Append(stage_.data(), stage_.size());
  stage_.clear();
  Parse();
}

// Writes the records of the blocks that start within the op about to be
// pushed at `pos`: the decoder then reads each before the block's first byte,
// with a start offset below 260 that it counts from its output position.
void LzEncoderImpl::EmitDueRecords(uint64_t pos, uint32_t length) {
  while (nextFilter_ < filters_.size()) {
    const FilterBlock& b = filters_[nextFilter_];
    const uint64_t start = entryStart_ + b.offset;
    if (start >= pos + length) return;
    records_.push_back(recordWriter_.Record(b, static_cast<uint32_t>(start - pos)));
    ops_.push_back(Op{kFilterRecord, 0, 0, 0, 0, 0});
    ++nextFilter_;
  }
}

Choice LzEncoderImpl::FindBest(uint64_t pos, uint64_t end) const {
  Choice best;
  const uint64_t left = end - pos;
  const uint32_t avail = left < MatchFinder::kMaxMatch ? static_cast<uint32_t>(left) : MatchFinder::kMaxMatch;
  if (avail < 2) return best;
  const uint8_t* cur = finder_.At(pos);
  const uint32_t maxDist = finder_.MaxDistance(pos);
  auto consider = [&](ChoiceKind kind, int index, uint32_t length, uint32_t distance, int32_t gain) {
    if (gain > best.gain) best = Choice{kind, index, length, distance, gain};
  };

  for (int i = 0; i < 4; ++i) {
    uint32_t d = mirror_.recent[i];
    if (d == 0 || d > maxDist || cur[0] != cur[-static_cast<ptrdiff_t>(d)] ||
        cur[1] != cur[1 - static_cast<ptrdiff_t>(d)])
      continue;
    uint32_t len = MatchFinder::MatchLength(cur, cur - d, avail);
    if (i == 0 && mirror_.prevLength != 0 && len >= mirror_.prevLength)
      consider(kRepeat, 0, mirror_.prevLength, d, Gain(mirror_.prevLength, cost_.main[kRepeatLast]));
    uint32_t r = std::min<uint32_t>(len, 257);
    consider(kRecent, i, r, d, Gain(r, RecentCost(i, r)));
    if (len >= params_.nice) return best;
  }

  uint32_t d = 0;
  auto minLength = [](uint32_t dist) { return 3 + LengthBonus(dist); };
  uint32_t len = finder_.FindLongest(pos, avail, params_.chainDepth, params_.good, params_.nice, minLength, &d);
  if (len != 0) {
    len = std::min(len, 258 + LengthBonus(d));
    consider(kLong, 0, len, d, Gain(len, LongCost(len, d)));
  }
  if (params_.lengthThree && best.length < 4 && avail >= 3) {
    d = finder_.Recent3(pos);
    if (d != 0 && d < 0x2000) {
      len = MatchFinder::MatchLength(cur, cur - d, std::min<uint32_t>(avail, 258));
      if (len >= 3) consider(kLong, 0, len, d, Gain(len, LongCost(len, d)));
    }
  }
  if (best.length < 3) {
    d = finder_.Recent2(pos);
    if (d != 0 && d <= 256 && cur[0] == cur[-static_cast<ptrdiff_t>(d)] && cur[1] == cur[1 - static_cast<ptrdiff_t>(d)]) {
      int k = ShortSlot(d - 1);
      consider(kShort, 0, 2, d, Gain(2, cost_.main[kFirstShort + k] + kShortBits[k] * 16));
    }
  }
  return best;
}

void LzEncoderImpl::PushMatch(const Choice& c, uint64_t pos) {
  EmitDueRecords(pos, c.length);
  Op op{};
  uint32_t* recent = mirror_.recent;
  switch (c.kind) {
    case kRepeat:
      op.main = kRepeatLast;
      break;
    case kRecent: {
      op.main = static_cast<uint16_t>(kFirstRecent + c.index);
      int k = kLengthSlot.slot[c.length - 2];
      op.sub = static_cast<uint8_t>(k);
      op.lengthExtra = static_cast<uint8_t>(c.length - 2 - kLengthBase[k]);
      for (int i = c.index; i > 0; --i) recent[i] = recent[i - 1];
      recent[0] = c.distance;
      mirror_.prevLength = c.length;
      break;
    }
    case kShort: {
      uint32_t x = c.distance - 1;
      int k = ShortSlot(x);
      op.main = static_cast<uint16_t>(kFirstShort + k);
      op.distExtra = static_cast<uint16_t>(x - kShortBase[k]);
      std::memmove(recent + 1, recent, 3 * sizeof(uint32_t));
      recent[0] = c.distance;
      mirror_.prevLength = 2;
      break;
    }
    default: {
      uint32_t coded = c.length - LengthBonus(c.distance);
      int k = kLengthSlot.slot[coded - 3];
      op.main = static_cast<uint16_t>(kFirstLong + k);
      op.lengthExtra = static_cast<uint8_t>(coded - 3 - kLengthBase[k]);
      uint32_t x = c.distance - 1;
      int slot = DistanceSlot(x);
      uint32_t extra = x - kDist.base[slot];
      op.sub = static_cast<uint8_t>(slot);
      if (slot >= 10) {
        op.distExtra = static_cast<uint16_t>(extra >> 4);
        op.low = static_cast<uint8_t>(extra & 15);
      } else {
        op.distExtra = static_cast<uint16_t>(extra);
      }
      std::memmove(recent + 1, recent, 3 * sizeof(uint32_t));
      recent[0] = c.distance;
      mirror_.prevLength = c.length;
      break;
    }
  }
  ops_.push_back(op);
}

void LzEncoderImpl::Parse() {
  if (params_.optimal) return ParseOptimal();
  const uint64_t end = finder_.End();
  uint64_t pos = parsePos_;
  while (pos < end) {
    if (ops_.size() >= kBlockOps) FlushBlock(false);
    Choice c = FindBest(pos, end);
    finder_.Insert(pos);
    if (c.kind == kNone) {
      PushLiteral(pos);
      ++pos;
      continue;
    }
    // Lazy evaluation: a literal now may uncover a better match one byte on.
    for (int step = 0; step < params_.lazySteps && c.length < params_.nice && pos + 1 < end; ++step) {
      Choice next = FindBest(pos + 1, end);
      if (next.gain <= c.gain) break;
      PushLiteral(pos);
      ++pos;
      finder_.Insert(pos);
      c = next;
    }
    PushMatch(c, pos);
    if (c.length <= params_.insertAll)
      for (uint64_t q = pos + 1; q < pos + c.length; ++q) finder_.Insert(q);
    pos += c.length;
  }
  parsePos_ = pos;
}

void LzEncoderImpl::ParseOptimal() {
  const uint64_t end = finder_.End();
  uint64_t pos = parsePos_;
  while (pos < end) pos = OptimalWindow(pos, end);
  parsePos_ = pos;
}

// Forward pass: every position of the window, in order, is final when it is
// reached (all steps into it come from earlier positions); from it, a literal,
// matches at its recent distances and the hash chain's matches of every length
// are priced with the code lengths of the tables last written. A match of
// `nice` bytes or more closes the window early and is taken as it is. Then the
// cheapest path to the window's end is pushed as ops.
uint64_t LzEncoderImpl::OptimalWindow(uint64_t start, uint64_t end) {
  const uint64_t left = end - start;
  const int count = left < kOptWindow ? static_cast<int>(left) : kOptWindow;
  if (nodes_.size() < kOptWindow + MatchFinder::kMaxMatch + 1) nodes_.resize(kOptWindow + MatchFinder::kMaxMatch + 1);
  OptNode* nodes = nodes_.data();
  for (int i = 0; i <= count; ++i) nodes[i].price = kInfinitePrice;
  nodes[0].price = 0;
  nodes[0].length = 0;
  std::memcpy(nodes[0].recent, mirror_.recent, sizeof nodes[0].recent);
  int reach = count;  // nodes up to here hold a price
  auto minLength = [](uint32_t dist) { return 3 + LengthBonus(dist); };
  auto offer = [&](int at, uint32_t price, uint32_t length, uint8_t kind, uint8_t index, uint32_t distance) {
    OptNode& n = nodes[at];
    if (at > reach) {
      for (int k = reach + 1; k <= at; ++k) nodes[k].price = kInfinitePrice;
      reach = at;
    }
    if (price < n.price) {
      n.price = price;
      n.length = static_cast<uint16_t>(length);
      n.kind = kind;
      n.index = index;
      n.distance = distance;
    }
  };
  uint32_t lengths[MatchFinder::kMaxMatch], distances[MatchFinder::kMaxMatch];
  int last = count;        // the node the path ends at
  Choice closing;          // a long match taken after it
  for (int i = 0; i < count; ++i) {
    OptNode& node = nodes[i];
    const uint64_t pos = start + i;
    if (i > 0) {
      // The recent distances after the step into this node.
      const OptNode& from = nodes[i - (node.length ? node.length : 1)];
      std::memcpy(node.recent, from.recent, sizeof node.recent);
      if (node.length != 0) {
        uint32_t* r = node.recent;
        int j = node.kind == kRecent ? node.index : 3;
        for (; j > 0; --j) r[j] = r[j - 1];
        r[0] = node.distance;
      }
    }
    const uint64_t avail64 = end - pos;
    const uint32_t avail = avail64 < MatchFinder::kMaxMatch ? static_cast<uint32_t>(avail64) : MatchFinder::kMaxMatch;
    const uint8_t* cur = finder_.At(pos);
    const uint32_t base = node.price;
    offer(i + 1, base + cost_.main[cur[0]], 0, kNone, 0, 0);
    if (avail < 4) {
      // Too close to the end for the index; recent distances may still do.
      finder_.Insert(pos);
      if (avail < 2) continue;
    }
    const uint32_t maxDist = finder_.MaxDistance(pos);
    // Recent distances.
    uint32_t longestRecent = 0;
    int longestIndex = 0;
    for (int j = 0; j < 4; ++j) {
      uint32_t d = node.recent[j];
      if (d == 0 || d > maxDist || cur[0] != cur[-static_cast<ptrdiff_t>(d)] ||
          cur[1] != cur[1 - static_cast<ptrdiff_t>(d)])
        continue;
      uint32_t len = std::min<uint32_t>(MatchFinder::MatchLength(cur, cur - d, avail), 257);
      if (len > longestRecent) {
        longestRecent = len;
        longestIndex = j;
      }
      const uint32_t head = cost_.main[kFirstRecent + j];
      for (uint32_t l = 2; l <= len; ++l) {
        int k = kLengthSlot.slot[l - 2];
        offer(i + static_cast<int>(l), base + head + cost_.rep[k] + kLengthBits[k] * 16, l, kRecent,
              static_cast<uint8_t>(j), d);
      }
    }
    if (longestRecent >= params_.nice) {
      finder_.Insert(pos);
      last = i;
      closing = Choice{kRecent, longestIndex, longestRecent, node.recent[longestIndex], 0};
      break;
    }
    // The tree's matches (searching enters the position).
    int n = finder_.SearchTree(pos, avail, params_.chainDepth, params_.nice, lengths, distances);
    // Lengths a distance cannot code are dropped.
    int kept = 0;
    for (int m = 0; m < n; ++m)
      if (lengths[m] >= minLength(distances[m])) {
        lengths[kept] = lengths[m];
        distances[kept++] = distances[m];
      }
    n = kept;
    if (n > 0 && lengths[n - 1] >= params_.nice) {
      last = i;
      uint32_t d = distances[n - 1];
      closing = Choice{kLong, 0, std::min(lengths[n - 1], 258 + LengthBonus(d)), d, 0};
      break;
    }
    uint32_t done = 2;
    if (params_.lengthThree && avail >= 3) {
      uint32_t d = finder_.Recent3(pos);
      if (d != 0 && d < 0x2000 && (n == 0 || distances[0] > d)) {
        uint32_t len = MatchFinder::MatchLength(cur, cur - d, std::min<uint32_t>(avail, 258));
        if (len >= 3) {
          uint32_t distCost = LongCost(3, d) - cost_.main[kFirstLong];
          for (uint32_t l = 3; l <= len && (n == 0 || l < lengths[0]); ++l) {
            int k = kLengthSlot.slot[l - 3];
            offer(i + static_cast<int>(l), base + distCost + cost_.main[kFirstLong + k] + kLengthBits[k] * 16, l,
                  kLong, 0, d);
            done = l;
          }
        }
      }
    }
    {
      uint32_t d = finder_.Recent2(pos);
      if (d != 0 && d <= 256 && cur[0] == cur[-static_cast<ptrdiff_t>(d)] &&
          cur[1] == cur[1 - static_cast<ptrdiff_t>(d)]) {
        int k = ShortSlot(d - 1);
        offer(i + 2, base + cost_.main[kFirstShort + k] + kShortBits[k] * 16, 2, kShort, 0, d);
      }
    }
    for (int m = 0; m < n; ++m) {
      const uint32_t d = distances[m];
      const uint32_t bonus = LengthBonus(d);
      const uint32_t top = std::min(lengths[m], 258 + bonus);
      // Distance cost: the long match cost minus its length part.
      const int32_t distCost = LongCost(3 + bonus, d) - cost_.main[kFirstLong];
      for (uint32_t l = std::max(done + 1, 3 + bonus); l <= top; ++l) {
        int k = kLengthSlot.slot[l - bonus - 3];
        offer(i + static_cast<int>(l), base + distCost + cost_.main[kFirstLong + k] + kLengthBits[k] * 16, l, kLong,
              0, d);
      }
      done = std::max(done, top);
    }
  }

  // Back from the end node to the start, then forward as ops.
  path_.clear();
  for (int at = last; at > 0;) {
    const OptNode& n = nodes[at];
    if (n.length == 0) {
      path_.push_back(Choice{kNone, 0, 1, 0, 0});
      at -= 1;
    } else {
      path_.push_back(Choice{static_cast<ChoiceKind>(n.kind), n.index, n.length, n.distance, 0});
      at -= n.length;
    }
  }
  if (closing.kind != kNone) path_.insert(path_.begin(), closing);
  uint64_t pos = start;
  for (size_t k = path_.size(); k-- > 0;) {
    Choice c = path_[k];
    if (ops_.size() >= kBlockOps) FlushBlock(false);
    if (c.kind == kNone) {
      PushLiteral(pos);
      ++pos;
      continue;
    }
    if (c.kind == kRecent && c.index == 0 && c.length == mirror_.prevLength &&
        cost_.main[kRepeatLast] < static_cast<uint32_t>(RecentCost(0, c.length)))
      c.kind = kRepeat;
    PushMatch(c, pos);
    pos += c.length;
  }
  // Positions the window's matches cover beyond it were not visited.
  for (uint64_t q = start + static_cast<uint64_t>(last) + 1; q < pos; ++q) finder_.Insert(q);
  return pos;
}

// Marks the long matches whose low distance bits are sent as symbol 16 (the
// previous value, for this and the next fifteen matches with slot >= 10) and
// counts the distance and low-bits symbols. A run is only started when all
// fifteen followers are in this block, so no block leaves a repeat pending.
void LzEncoderImpl::ChooseLowRepeats(uint32_t* distFreq, uint32_t* lowFreq) {
  const size_t n = ops_.size();
  lowRun_.assign(n, 0);
  // lowRun_[i]: how many of the following long matches with slot >= 10 (up to
  // fifteen) repeat op i's low bits without a break.
  size_t nextLong = n;
  for (size_t i = n; i-- > 0;) {
    const Op& op = ops_[i];
    if (op.main < kFirstLong || op.sub < 10) continue;
    if (nextLong < n && ops_[nextLong].low == op.low)
      lowRun_[i] = static_cast<uint8_t>(std::min(lowRun_[nextLong] + 1, kLowRepeatRun));
    nextLong = i;
  }
  bool known = false;
  uint8_t value = 0;
  int implicitLeft = 0;
  for (size_t i = 0; i < n; ++i) {
    Op& op = ops_[i];
    if (op.main < kFirstLong) continue;
    ++distFreq[op.sub];
    if (op.sub < 10) continue;
    if (implicitLeft > 0) {
      op.low = kImplicitLow;
      --implicitLeft;
    } else if (known && op.low == value && lowRun_[i] >= kLowRepeatRun) {
      op.low = kLowRepeat;
      ++lowFreq[kLowRepeat];
      implicitLeft = kLowRepeatRun;
    } else {
      ++lowFreq[op.low];
      value = op.low;
      known = true;
    }
  }
}

namespace {

// Code-length symbols for `target`, as changes to `prev` (all zero for fresh
// tables): runs of zeros (18, 19) and of the previous length (16, 17) where
// they are three or longer, a single change (0..15) elsewhere.
void PlanLengths(const uint8_t* target, const uint8_t* prev, LengthCoding& lc) {
  for (int i = 0; i < kTableSize;) {
    int run = 1;
    if (target[i] == 0) {
      while (i + run < kTableSize && run < 138 && target[i + run] == 0) ++run;
      if (run >= 3) {
        lc.items.emplace_back(run <= 10 ? 18 : 19, run <= 10 ? run - 3 : run - 11);
        i += run;
        continue;
      }
    } else if (i > 0) {
      run = 0;
      while (i + run < kTableSize && run < 138 && target[i + run] == target[i - 1]) ++run;
      // A change of zero is a cheap symbol too: short runs of unchanged
      // lengths stay with it.
      bool unchanged = true;
      for (int k = 0; k < run && unchanged; ++k) unchanged = target[i + k] == prev[i + k];
      if (run >= (unchanged ? 12 : 3)) {
        lc.items.emplace_back(run <= 10 ? 16 : 17, run <= 10 ? run - 3 : run - 11);
        i += run;
        continue;
      }
    }
    lc.items.emplace_back(static_cast<uint8_t>((target[i] - prev[i]) & 15), 0);
    ++i;
  }
  for (auto& it : lc.items) ++lc.freq[it.first];
  BuildCodeLengths(lc.freq, kCodeLengthSize, kMaxCodeLength, lc.lengths);
  uint64_t bits = 2;
  for (int i = 0; i < kCodeLengthSize;) {
    if (lc.lengths[i] == 0) {
      int run = 1;
      while (i + run < kCodeLengthSize && run < 17 && lc.lengths[i + run] == 0) ++run;
      bits += run >= 3 ? 8 : 4;
      i += run >= 3 ? run : 1;
      continue;
    }
    bits += lc.lengths[i] == 15 ? 8 : 4;
    ++i;
  }
  for (int s = 0; s < kCodeLengthSize; ++s) bits += static_cast<uint64_t>(lc.freq[s]) * lc.lengths[s];
  for (auto& it : lc.items)
    if (it.first >= 16) bits += (it.first & 1) ? 7 : 3;
  lc.bits = bits;
}

uint64_t SymbolBits(const uint32_t* freq, const uint8_t* lengths, int n) {
  uint64_t bits = 0;
  for (int s = 0; s < n; ++s) bits += static_cast<uint64_t>(freq[s]) * lengths[s];
  return bits;
}

bool Covers(const uint32_t* freq, const uint8_t* lengths, int n) {
  for (int s = 0; s < n; ++s)
    if (freq[s] != 0 && lengths[s] == 0) return false;
  return true;
}

}  // namespace

void LzEncoderImpl::WriteHeader(const uint8_t* lengths) {
  LengthCoding fresh, delta;
  static constexpr uint8_t kZero[kTableSize] = {};
  PlanLengths(lengths, kZero, fresh);
  PlanLengths(lengths, mirror_.lengths, delta);
  const bool useDelta = delta.bits < fresh.bits;
  const LengthCoding& lc = useDelta ? delta : fresh;

  bits_.AlignToByte();
  bits_.Put(useDelta ? 1 : 0, 2);  // bit 15 clear: an LZ block
  for (int i = 0; i < kCodeLengthSize;) {
    int l = lc.lengths[i];
    if (l == 0) {
      int run = 1;
      while (i + run < kCodeLengthSize && run < 17 && lc.lengths[i + run] == 0) ++run;
      if (run >= 3) {
        bits_.Put(15, 4);
        bits_.Put(static_cast<uint32_t>(run - 2), 4);
        i += run;
        continue;
      }
    }
    bits_.Put(static_cast<uint32_t>(l), 4);
    if (l == 15) bits_.Put(0, 4);
    ++i;
  }
  uint16_t codes[kCodeLengthSize];
  BuildCanonicalCodes(lc.lengths, kCodeLengthSize, codes);
  for (auto& it : lc.items) {
    bits_.Put(codes[it.first], lc.lengths[it.first]);
    if (it.first >= 16) bits_.Put(it.second, (it.first & 1) ? 7 : 3);
  }
  std::memcpy(mirror_.lengths, lengths, kTableSize);
  mirror_.tablesValid = true;
}

void LzEncoderImpl::WriteOps(const uint8_t* lengths) {
  uint16_t codes[kTableSize];
  BuildCanonicalCodes(lengths, kMainSize, codes);
  BuildCanonicalCodes(lengths + kDistOffset, kDistSize, codes + kDistOffset);
  BuildCanonicalCodes(lengths + kLowOffset, kLowSize, codes + kLowOffset);
  BuildCanonicalCodes(lengths + kRepOffset, kRepSize, codes + kRepOffset);
  const uint16_t* distCodes = codes + kDistOffset;
  const uint8_t* distLengths = lengths + kDistOffset;
  const uint16_t* lowCodes = codes + kLowOffset;
  const uint8_t* lowLengths = lengths + kLowOffset;
  const uint16_t* repCodes = codes + kRepOffset;
  const uint8_t* repLengths = lengths + kRepOffset;
  BitWriter& w = bits_;
  size_t record = 0;
  for (const Op& op : ops_) {
    w.Put(codes[op.main], lengths[op.main]);
    if (op.main < 256) continue;
    if (op.main == kFilterRecord) {
      for (uint8_t b : records_[record++]) w.Put(b, 8);
      continue;
    }
    if (op.main >= kFirstLong) {
      int k = op.main - kFirstLong;
      if (kLengthBits[k]) w.Put(op.lengthExtra, kLengthBits[k]);
      w.Put(distCodes[op.sub], distLengths[op.sub]);
      int b = kDist.bits[op.sub];
      if (op.sub < 10) {
        if (b) w.Put(op.distExtra, static_cast<unsigned>(b));
      } else {
        if (b > 4) w.Put(op.distExtra, static_cast<unsigned>(b - 4));
        if (op.low != kImplicitLow) w.Put(lowCodes[op.low], lowLengths[op.low]);
      }
    } else if (op.main >= kFirstShort) {
      w.Put(op.distExtra, kShortBits[op.main - kFirstShort]);
    } else if (op.main >= kFirstRecent) {
      w.Put(repCodes[op.sub], repLengths[op.sub]);
      if (kLengthBits[op.sub]) w.Put(op.lengthExtra, kLengthBits[op.sub]);
    }
  }
  w.Put(codes[kEndOfBlock], lengths[kEndOfBlock]);
}

void LzEncoderImpl::UpdateCosts(const uint8_t* lengths, const uint32_t* mainFreq) {
  auto bitCost = [](uint8_t l) { return static_cast<uint16_t>((l ? l : 11) * 16); };
  for (int s = 0; s < kMainSize; ++s) cost_.main[s] = bitCost(lengths[s]);
  for (int s = 0; s < kDistSize; ++s) cost_.dist[s] = bitCost(lengths[kDistOffset + s]);
  for (int s = 0; s < kRepSize; ++s) cost_.rep[s] = bitCost(lengths[kRepOffset + s]);
  uint64_t lowSum = 0, lowCount = 0, litSum = 0, litCount = 0;
  for (int s = 0; s < 16; ++s)
    if (lengths[kLowOffset + s]) {
      lowSum += lengths[kLowOffset + s];
      ++lowCount;
    }
  if (lowCount) cost_.low = static_cast<uint32_t>(lowSum * 16 / lowCount);
  for (int s = 0; s < 256; ++s) {
    litSum += static_cast<uint64_t>(mainFreq[s]) * cost_.main[s];
    litCount += mainFreq[s];
  }
  if (litCount) cost_.literal = static_cast<uint32_t>(litSum / litCount);
}

void LzEncoderImpl::FlushBlock(bool last) {
  uint32_t mainFreq[kMainSize] = {}, distFreq[kDistSize] = {}, lowFreq[kLowSize] = {}, repFreq[kRepSize] = {};
  for (const Op& op : ops_) {
    ++mainFreq[op.main];
    if (op.main >= kFirstRecent && op.main < kFirstShort) ++repFreq[op.sub];
  }
  ++mainFreq[kEndOfBlock];
  ChooseLowRepeats(distFreq, lowFreq);

  // The tables follow the block's counts plus a fading memory of earlier
  // blocks: a short solid entry then gets tables that suit its successors
  // too, which can go on with them instead of paying for a header each.
  uint32_t blend[kTableSize];
  const uint32_t* counts[4] = {mainFreq, distFreq, lowFreq, repFreq};
  const int offsets[4] = {0, kDistOffset, kLowOffset, kRepOffset};
  const int sizes[4] = {kMainSize, kDistSize, kLowSize, kRepSize};
  uint8_t lengths[kTableSize];
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < sizes[t]; ++k) {
      uint32_t& carry = carry_[offsets[t] + k];
      blend[offsets[t] + k] = counts[t][k] + carry / 2;
      carry = carry - carry / 4 + counts[t][k];
    }
    BuildCodeLengths(blend + offsets[t], sizes[t], kMaxCodeLength, lengths + offsets[t]);
  }

  bool newTables = true;
  if (!headerDue_) {
    // A solid entry whose predecessor left its tables in force: keep them
    // when they code this block for less than an escape and a new header.
    const uint8_t* old = mirror_.lengths;
    if (Covers(mainFreq, old, kMainSize) && Covers(distFreq, old + kDistOffset, kDistSize) &&
        Covers(lowFreq, old + kLowOffset, kLowSize) && Covers(repFreq, old + kRepOffset, kRepSize)) {
      uint64_t oldBits = SymbolBits(mainFreq, old, kMainSize) +
                         SymbolBits(distFreq, old + kDistOffset, kDistSize) +
                         SymbolBits(lowFreq, old + kLowOffset, kLowSize) + SymbolBits(repFreq, old + kRepOffset, kRepSize);
      LengthCoding header;
      PlanLengths(lengths, old, header);
      uint64_t newBits = old[kEndOfBlock] + 1 + 4 + header.bits + SymbolBits(mainFreq, lengths, kMainSize) +
                         SymbolBits(distFreq, lengths + kDistOffset, kDistSize) +
                         SymbolBits(lowFreq, lengths + kLowOffset, kLowSize) +
                         SymbolBits(repFreq, lengths + kRepOffset, kRepSize);
      newTables = newBits < oldBits;
    }
    if (newTables) {
      // End of block with bit 15 set: a table header follows.
      uint16_t codes[kMainSize];
      BuildCanonicalCodes(old, kMainSize, codes);
      bits_.Put(codes[kEndOfBlock], old[kEndOfBlock]);
      bits_.Put(1, 1);
    }
  }
  if (newTables) {
    WriteHeader(lengths);
    UpdateCosts(lengths, mainFreq);
  }
  WriteOps(mirror_.lengths);
  // After the end-of-block symbol: bit 15 set when another block follows;
  // otherwise the entry ends, with bit 14 clear so that a solid successor may
  // go on with these tables.
  if (last)
    bits_.Put(0, 2);
  else
    bits_.Put(1, 1);
  headerDue_ = !last;
  ops_.clear();
  records_.clear();
  if (out_ && !last) bits_.DrainTo(*out_);
}

}  // namespace tav
