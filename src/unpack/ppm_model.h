// PpmModel: the context model of the PPM coder, shared by the decoder
// (ppm_decoder.cpp) and the writer's encoder. It holds contexts of order up
// to 64 in a PpmArena, predicts each byte from the longest context seen
// before, escapes to shorter contexts when the byte is not there, and learns
// after each byte. The model does no coding itself: a coder finds the state
// of a byte (by symbol when encoding, by count when decoding) and reports
// the outcome through the Take*/Escape* operations below, which apply the
// updates both sides must make identically.
//
// Records in the arena, all links 32-bit offsets (0 = none):
//   state   (6 bytes)  symbol, weight, follow (a context, or a text position)
//   context (12 bytes) state count; weight sum and state block, or, with one
//                      state, that state in their place; parent context.
#pragma once

#include <cstdint>
#include <cstring>

#include "unpack/ppm_arena.h"

namespace tav {

struct PpmState {
  uint8_t Symbol;
  uint8_t Weight;
  uint8_t FollowBytes[4];

  uint32_t Follow() const {
    uint32_t v;
    std::memcpy(&v, FollowBytes, 4);
    return v;
  }
  void SetFollow(uint32_t v) { std::memcpy(FollowBytes, &v, 4); }
};
static_assert(sizeof(PpmState) == 6);

// Packed: a damaged model can make a text position (any byte offset) stand
// where a context is expected; the checks that refuse it read the record
// first, and with alignment 1 that read is defined wherever it lands.
struct __attribute__((packed)) PpmContext {
  uint16_t StateCount;
  uint16_t WeightSum;
  uint8_t StateBlockBytes[4];
  uint32_t Parent;

  uint32_t StateBlock() const {
    uint32_t v;
    std::memcpy(&v, StateBlockBytes, 4);
    return v;
  }
  void SetStateBlock(uint32_t v) { std::memcpy(StateBlockBytes, &v, 4); }
  // With one state, the state sits where the weight sum and block are.
  PpmState* SoleState() { return reinterpret_cast<PpmState*>(reinterpret_cast<uint8_t*>(this) + 2); }
};
static_assert(sizeof(PpmContext) == PpmArena::kUnitSize);

// Adaptive escape estimate for contexts whose symbols were partly masked.
struct SeeContext {
  uint16_t Sum;
  uint8_t Scaling;
  uint8_t StepsLeft;

  // The escape frequency to code with; the sum gives it up as it is used.
  uint32_t TakeEscape() {
    uint32_t e = Sum >> Scaling;
    Sum = uint16_t(Sum - e);
    return e + (e == 0);
  }
  void Learn() {
    if (Scaling < 7 && --StepsLeft == 0) {
      Sum = uint16_t(Sum * 2);
      StepsLeft = uint8_t(3 << Scaling);
      Scaling++;
    }
  }
};

class PpmModel {
 public:
  static constexpr int kMaxOrder = 64;
  static constexpr uint32_t kMaxWeight = 124;
  static constexpr uint32_t kSingleScaleBits = 14;
  static constexpr uint32_t kSingleScale = 1u << kSingleScaleBits;
  static constexpr uint32_t kPeriodBits = 7;
  static constexpr uint32_t kInterval = 1u << kPeriodBits;

  struct Tables {
    uint8_t SingleClass[256];
    uint8_t StatesClass[256];
    uint8_t HighBit[256];
  };
  static const Tables kTables;

  // A fresh model of the given order (2..64) in the arena, which must hold
  // memory.
  void NewModel(int order);
  void ResetModel();
  // Frees the arena; no model exists until the next NewModel.
  void FreeModel() {
    Arena.FreeArena();
    CurContext = TopContext = nullptr;
    LastState = nullptr;
  }

  PpmContext* Ctx(uint32_t offset) const { return reinterpret_cast<PpmContext*>(Arena.At(offset)); }
  PpmState* StateAt(uint32_t offset) const { return reinterpret_cast<PpmState*>(Arena.At(offset)); }
  PpmState* States(const PpmContext* c) const { return StateAt(c->StateBlock()); }
  uint32_t OffsetOf(const void* p) const { return uint32_t(static_cast<const uint8_t*>(p) - Arena.Base); }

  // A context offset that the arena can hold: above the text, inside the units.
  bool ValidContext(uint32_t offset) const {
    return offset > Arena.TextTop && offset <= Arena.ArenaEnd;
  }
  bool ValidStates(uint32_t offset, uint32_t count) const {
    return offset > Arena.TextTop && offset <= Arena.ArenaEnd &&
           uint64_t(offset) + uint64_t(count) * sizeof(PpmState) <= uint64_t(Arena.ArenaEnd) + PpmArena::kUnitSize;
  }

  // The single-state probability cell for the current context's state.
  uint16_t& SingleCell(const PpmState* s) {
    HighBitFlag = kTables.HighBit[LastState->Symbol];
    const PpmContext* parent = Ctx(CurContext->Parent);
    // The masks keep a damaged model inside the tables; a sound one never
    // needs them (a parent has 1..256 states, a weight is 1..128).
    uint32_t k = LastHit + kTables.SingleClass[(parent->StateCount - 1) & 255] + HighBitFlag +
                 2 * kTables.HighBit[s->Symbol] + (RunCount < 0 ? 32 : 0);
    return SingleStats[(s->Weight - 1) & 127][k];
  }
  // Outcomes of a single-state context; `cell` is from SingleCell.
  void TakeSingle(PpmState* s, uint16_t& cell) {
    LastState = s;
    if (s->Weight < 128) s->Weight++;
    cell = uint16_t(cell + kInterval - ((cell + 32) >> kPeriodBits));
    LastHit = 1;
    RunCount++;
  }
  void EscapeSingle(PpmState* s, uint16_t& cell) {
    cell = uint16_t(cell - ((cell + 32) >> kPeriodBits));
    EscapeInit = kEscapeInit[cell >> 10];
    MaskedCount = 1;
    SymbolMask[s->Symbol] = EscapeStamp;
    LastHit = 0;
    LastState = nullptr;
  }

  // Outcomes of a context with several states and nothing masked.
  void TakeFirst(PpmState* s) {
    LastHit = 2u * s->Weight > CurContext->WeightSum;
    RunCount += LastHit;
    LastState = s;
    s->Weight += 4;
    CurContext->WeightSum += 4;
    if (s->Weight > kMaxWeight) HalveWeights();
  }
  void TakeLater(PpmState* s) {
    LastHit = 0;
    LastState = s;
    s->Weight += 4;
    CurContext->WeightSum += 4;
    if (s[0].Weight > s[-1].Weight) {
      PpmState t = s[0];
      s[0] = s[-1];
      s[-1] = t;
      LastState = s - 1;
      if (LastState->Weight > kMaxWeight) HalveWeights();
    }
  }
  void EscapeFirst() {
    HighBitFlag = kTables.HighBit[LastState->Symbol];
    uint32_t n = CurContext->StateCount;
    MaskedCount = n;
    PpmState* s = States(CurContext);
    for (uint32_t i = 0; i < n; i++) SymbolMask[s[i].Symbol] = EscapeStamp;
    LastState = nullptr;
  }

  // Masked contexts: the SEE entry and escape frequency for CurContext.
  SeeContext* MaskedSee(uint32_t& escape) {
    uint32_t n = CurContext->StateCount;
    if (n == 256) {
      escape = 1;
      return &DummySee;
    }
    int d = int(n) - MaskedCount;
    const PpmContext* parent = Ctx(CurContext->Parent);
    uint32_t j = (d < int(parent->StateCount) - int(n) ? 1 : 0) + (CurContext->WeightSum < 11 * n ? 2 : 0) +
                 (MaskedCount > d ? 4 : 0) + HighBitFlag;
    SeeContext* see = &SeeContexts[kTables.StatesClass[(d - 1) & 255]][j];
    escape = see->TakeEscape();
    return see;
  }
  void TakeMasked(PpmState* s, SeeContext* see) {
    see->Learn();
    LastState = s;
    s->Weight += 4;
    CurContext->WeightSum += 4;
    if (s->Weight > kMaxWeight) HalveWeights();
    EscapeStamp++;
    RunCount = RunInit;
  }
  void EscapeMasked(SeeContext* see, uint32_t total) {
    see->Sum = uint16_t(see->Sum + total);
    uint32_t n = CurContext->StateCount;
    PpmState* s = States(CurContext);
    for (uint32_t i = 0; i < n; i++) SymbolMask[s[i].Symbol] = EscapeStamp;
    MaskedCount = n;
  }

  // After an escape: moves to the first parent with unmasked states. False
  // when the chain ends or leaves the arena.
  bool NextParent() {
    do {
      OrderDrop++;
      uint32_t parent = CurContext->Parent;
      if (!ValidContext(parent)) return false;
      CurContext = Ctx(parent);
    } while (CurContext->StateCount == MaskedCount);
    return true;
  }

  // After a byte was found: moves on to the next position and learns.
  void AfterSymbol() {
    uint32_t follow = LastState->Follow();
    if (OrderDrop == 0 && follow > Arena.TextTop) {
      CurContext = TopContext = Ctx(follow);
      return;
    }
    LearnSymbol();
    if (EscapeStamp == 0) {
      EscapeStamp = 1;
      std::memset(SymbolMask, 0, sizeof SymbolMask);
    }
  }

  PpmArena Arena;
  PpmContext* CurContext = nullptr;
  PpmContext* TopContext = nullptr;
  PpmState* LastState = nullptr;
  int OrderLimit = 0;
  int OrderDrop = 0;
  int RunCount = 0;
  int RunInit = 0;
  uint8_t SymbolMask[256] = {};
  uint8_t EscapeStamp = 0;
  int MaskedCount = 0;
  uint32_t EscapeInit = 0;
  uint32_t LastHit = 0;
  uint32_t HighBitFlag = 0;
  uint16_t SingleStats[128][64] = {};
  SeeContext SeeContexts[25][16] = {};
  SeeContext DummySee = {};
  // Restarts since the last NewModel because the arena ran out (for tests
  // and diagnostics).
  uint32_t RestartCount = 0;

 private:
  static constexpr uint8_t kEscapeInit[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

  void HalveWeights();
  void LearnSymbol();
  void Restart();
  PpmContext* BuildSuccessorChain(bool skip, PpmState* p1);
};

}  // namespace tav
