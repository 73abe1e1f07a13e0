/*
 * Packs one entry as a PPM block that joins the LZ stream, using a context model and a range
 * coder. EncodeEntry first closes the LZ tables, then BeginBlock writes the header byte (block
 * flag, order bits, optional new-model and new-escape flags). Then PutSymbol codes each byte,
 * escaping down through parent contexts when the current one lacks it, and EndBlock flushes the
 * coder. If the model fails or the output reaches the data's size, the model is marked dead and
 * the entry is left to be stored. Otherwise the LZ encoder takes the bytes as history.
 */
#include "pack/ppm_encoder.h"

#include <algorithm>

namespace tav {

namespace {

// Flag bits of a block's first byte; its low bits hold orderBits_.
constexpr uint8_t kPpmBlock = 0x80;
constexpr uint8_t kNewModel = 0x20;
constexpr uint8_t kNewEscape = 0x40;

// The escape byte costs two symbols wherever it appears in the data: take
// the rarest byte (the lowest of equals).
uint8_t RarestByte(const uint8_t* data, size_t size) {
  size_t counts[256] = {};
  for (size_t i = 0; i < size; i++) counts[data[i]]++;
  return uint8_t(std::min_element(counts, counts + 256) - counts);
}

}  // namespace

PpmEncoder::PpmEncoder(int order, int megabytes) {
  order = std::clamp(order, kMinOrder, kMaxOrder);
  // Orders above 16 go in steps of three, e.g. 20 becomes 19, whose orderBits_ is (19-16)/3+15 =
  // 16.
  if (order > 16) order = 16 + (order - 16) / 3 * 3;
  order_ = order;
  orderBits_ = uint8_t(order <= 16 ? order - 1 : (order - 16) / 3 + 15);
  megabytes_ = std::clamp(megabytes, kMinMegabytes, kMaxMegabytes);
}

void PpmEncoder::BeginBlock(std::vector<uint8_t>& out, bool newModel, int escape) {
  out_ = &out;
  failed_ = false;
  // A model that was dropped after a failed entry must be rebuilt even for a solid entry.
  bool fresh = newModel || !modelLive_;
  out.push_back(uint8_t(kPpmBlock | (escape >= 0 ? kNewEscape : 0) | (fresh ? kNewModel : 0) | orderBits_));
  if (fresh) {
    out.push_back(uint8_t(megabytes_ - 1));
    model_.Arena.StartArena(uint32_t(megabytes_));
    model_.NewModel(order_);
  }
  if (escape >= 0) out.push_back(uint8_t(escape));
  modelLive_ = true;
  // The range coder restarts with each block.
  low_ = 0;
  range_ = 0xFFFFFFFF;
}

void PpmEncoder::EndBlock() {
  for (int i = 0; i < 4; i++) {
    out_->push_back(uint8_t(low_ >> 24));
    low_ <<= 8;
  }
}

bool PpmEncoder::EncodeEntry(const uint8_t* data, size_t size, bool solid, LzEncoder& lz,
                             std::vector<uint8_t>& out) {
  out.clear();
  // The close bits must precede the PPM block so the decoder leaves its LZ tables.
  lz.AppendTableClose(solid, out);
  uint8_t escape = RarestByte(data, size);
  BeginBlock(out, !solid, escape);
  // Once the output is as large as the data, the entry will be stored, so coding stops early.
  for (size_t i = 0; i < size && !failed_ && out.size() < size; i++) {
    PutSymbol(data[i]);
    // A data byte equal to the escape is sent as escape then 1; escape then 2 ends the block.
    if (data[i] == escape) PutSymbol(1);
  }
  PutSymbol(escape);
  PutSymbol(2);
  EndBlock();
  if (failed_ || out.size() >= size) {
    modelLive_ = false;  // the decoder never sees this entry
    return false;
  }
  // Only an entry the decoder will see becomes LZ history.
  lz.TakeForeignEntry(data, size, solid);
  return true;
}

void PpmEncoder::PutSymbol(uint8_t c) {
  if (failed_) return;
  PpmModel& m = model_;
  PpmContext* ctx = m.CurContext;
  // A one-symbol context codes a hit as [0, p) and a miss as [p, kSingleScale).
  if (ctx->StateCount == 1) {
    PpmState* s = ctx->SoleState();
    uint16_t& cell = m.SingleCell(s);
    uint32_t p = cell;
    range_ >>= PpmModel::kSingleScaleBits;
    if (s->Symbol == c) {
      Encode(0, p);
      m.TakeSingle(s, cell);
    } else {
      Encode(p, PpmModel::kSingleScale);
      m.EscapeSingle(s, cell);
    }
  } else {
    PpmState* s = m.States(ctx);
    uint32_t total = ctx->WeightSum;
    if (!Scale(total)) return;
    if (s[0].Symbol == c) {
      Encode(0, s[0].Weight);
      m.TakeFirst(s);
    } else {
      uint32_t h = s[0].Weight;
      uint32_t n = ctx->StateCount;
      uint32_t i = 1;
      // `h` accumulates the weights before symbol i, giving its low bound.
      for (; i < n && s[i].Symbol != c; i++) h += s[i].Weight;
      if (i < n) {
        Encode(h, h + s[i].Weight);
        m.TakeLater(s + i);
      } else {
        Encode(h, total);
        m.EscapeFirst();
      }
    }
  }
  // After an escape, LastState stays null; each parent is tried with the symbols already rejected
  // masked out.
  while (m.LastState == nullptr) {
    Normalize();
    // The root holds every byte, so a sound model never runs out of parents.
    if (!m.NextParent()) {
      failed_ = true;
      return;
    }
    uint32_t escapeWeight;
    SeeContext* see = m.MaskedSee(escapeWeight);
    PpmState* s = m.States(m.CurContext);
    uint32_t n = m.CurContext->StateCount;
    uint8_t stamp = m.EscapeStamp;
    uint32_t h = 0, low = 0;
    PpmState* found = nullptr;
    for (uint32_t i = 0; i < n; i++) {
      if (m.SymbolMask[s[i].Symbol] == stamp) continue;
      if (s[i].Symbol == c) {
        found = s + i;
        low = h;
      }
      h += s[i].Weight;
    }
    // The escape's weight comes from the SEE context, not from the states.
    uint32_t total = escapeWeight + h;
    if (!Scale(total)) return;
    if (found != nullptr) {
      Encode(low, low + found->Weight);
      m.TakeMasked(found, see);
    } else {
      Encode(h, total);
      m.EscapeMasked(see, total);
    }
  }
  m.AfterSymbol();
  Normalize();
}

}  // namespace tav
