#include "unpack/ppm_decoder.h"

namespace tav {

void PpmDecoder::StartCoder() {
  CoderLow = 0;
  CoderCode = 0;
  CoderRange = 0xFFFFFFFF;
  // Four bytes, most significant first, fill the 32-bit code.
  for (int i = 0; i < 4; i++) CoderCode = (CoderCode << 8) | In.Take();
}

int PpmDecoder::NextPpmByte() {
  PpmModel& m = Model;
  if (m.CurContext == nullptr || !m.ValidContext(m.OffsetOf(m.CurContext))) return -1;
  if (m.CurContext->StateCount == 1) {
    if (!DecodeSingle()) return -1;
  } else {
    if (!m.ValidStates(m.CurContext->StateBlock(), m.CurContext->StateCount) || !DecodeFirst()) return -1;
  }
  while (m.LastState == nullptr) {
    Normalize();
    if (!m.NextParent() || !DecodeMasked()) return -1;
  }
  // The symbol is read first because AfterSymbol may restart the model, which repoints LastState
  // at the root's states.
  int c = m.LastState->Symbol;
  m.AfterSymbol();
  Normalize();
  return c;
}

bool PpmDecoder::DecodeSingle() {
  PpmModel& m = Model;
  PpmState* s = m.CurContext->SoleState();
  uint16_t& cell = m.SingleCell(s);
  CoderRange >>= PpmModel::kSingleScaleBits;
  // Normalising leaves at least 2^15, so a sound coder never gets here; the
  // test keeps a division by zero out of reach whatever state it is in.
  if (CoderRange == 0) return false;
  // The cell is the sole symbol's share of 2^14: a count below it picks the symbol, and the rest
  // of the scale is the escape.
  uint32_t count = (CoderCode - CoderLow) / CoderRange;
  uint32_t p = cell;
  if (count < p) {
    Decode(0, p);
    m.TakeSingle(s, cell);
  } else {
    Decode(p, PpmModel::kSingleScale);
    m.EscapeSingle(s, cell);
  }
  return true;
}

bool PpmDecoder::DecodeFirst() {
  PpmModel& m = Model;
  PpmContext* ctx = m.CurContext;
  uint32_t total = ctx->WeightSum;
  uint32_t count;
  if (!TakeCount(total, count)) return false;
  PpmState* s = m.States(ctx);
  uint32_t h = s[0].Weight;
  if (count < h) {
    Decode(0, h);
    m.TakeFirst(s);
    return true;
  }
  // The escape path reads the previous byte's state for its high-bit flag, so without one the
  // stream is refused.
  if (m.LastState == nullptr) return false;
  uint32_t n = ctx->StateCount;
  for (uint32_t i = 1; i < n; i++) {
    h += s[i].Weight;
    if (count < h) {
      Decode(h - s[i].Weight, h);
      m.TakeLater(s + i);
      return true;
    }
  }
  Decode(h, total);  // count < total, so the escape range is not empty
  m.EscapeFirst();
  return true;
}

bool PpmDecoder::DecodeMasked() {
  PpmModel& m = Model;
  PpmContext* ctx = m.CurContext;
  uint32_t n = ctx->StateCount;
  if (!m.ValidStates(ctx->StateBlock(), n)) return false;
  uint32_t escape;
  SeeContext* see = m.MaskedSee(escape);
  PpmState* open[256];
  uint32_t d = 0;
  uint32_t h = 0;
  PpmState* s = m.States(ctx);
  uint8_t stamp = m.EscapeStamp;
  for (uint32_t i = 0; i < n && d < 256; i++) {
    if (m.SymbolMask[s[i].Symbol] == stamp) continue;
    h += s[i].Weight;
    open[d++] = s + i;
  }
  uint32_t total = escape + h;
  uint32_t count;
  if (!TakeCount(total, count)) return false;
  if (count < h) {
    uint32_t sum = 0;
    uint32_t i = 0;
    while ((sum += open[i]->Weight) <= count) i++;
    Decode(sum - open[i]->Weight, sum);
    m.TakeMasked(open[i], see);
    return true;
  }
  Decode(h, total);
  m.EscapeMasked(see, total);
  return true;
}

}  // namespace tav
