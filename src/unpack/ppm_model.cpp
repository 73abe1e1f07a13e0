/*
 * Builds the model's constant tables, lays out a fresh model and carries out the learning that
 * follows each byte. After a byte, LearnSymbol credits it in the parent and appends it to the text
 * area. It turns text positions into contexts through BuildSuccessorChain and adds the byte to
 * every context between TopContext and CurContext that escaped. HalveWeights rescales a context
 * once a weight passes kMaxWeight. A failed build or an exhausted arena calls Restart, which
 * rebuilds the model with the same order and counts the restart.
 */
#include "unpack/ppm_model.h"

namespace tav {

namespace {

constexpr PpmModel::Tables MakeTables() {
  PpmModel::Tables t{};
  for (int i = 0; i < 256; i++) {
    t.SingleClass[i] = uint8_t(i == 0 ? 0 : i == 1 ? 2 : i <= 10 ? 4 : 6);
    t.HighBit[i] = uint8_t(i < 64 ? 0 : 8);
  }
  // 0, 1, 2, then 3 once, 4 twice, 5 three times, ...
  t.StatesClass[0] = 0;
  t.StatesClass[1] = 1;
  t.StatesClass[2] = 2;
  // StatesClass runs 3, then 4, 4, then 5, 5, 5, and so on. It reaches 24 at index 255, which is
  // the last of the 25 SeeContexts rows.
  int value = 3, left = 1;
  for (int i = 3; i < 256; i++) {
    t.StatesClass[i] = uint8_t(value);
    if (--left == 0) {
      value++;
      left = value - 2;
    }
  }
  return t;
}

constexpr uint16_t kSingleInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

}  // namespace

const PpmModel::Tables PpmModel::kTables = MakeTables();
static_assert(MakeTables().StatesClass[255] == 24);

void PpmModel::NewModel(int order) {
  // Stamp 1 means the zeroed mask marks no symbol.
  EscapeStamp = 1;
  OrderLimit = order;
  RestartCount = 0;
  ResetModel();
  DummySee.Sum = 0;
  DummySee.Scaling = kPeriodBits;
  DummySee.StepsLeft = 64;
}

void PpmModel::ResetModel() {
  std::memset(SymbolMask, 0, sizeof SymbolMask);
  Arena.InitArena();
  // RunCount starts below zero; for example, order 6 gives -7, and a negative count adds 32 to the
  // SingleCell column.
  RunInit = -(OrderLimit < 12 ? OrderLimit : 12) - 1;

  uint32_t root = Arena.TakeContextUnit();
  CurContext = TopContext = Ctx(root);
  CurContext->Parent = 0;
  OrderDrop = OrderLimit;
  CurContext->StateCount = 256;
  // 256 weights of 1 plus an escape share of 1.
  CurContext->WeightSum = 257;
  // 256 six-byte states fill 128 twelve-byte units.
  uint32_t block = Arena.TakeUnits(128);
  CurContext->SetStateBlock(block);
  PpmState* s = StateAt(block);
  for (int i = 0; i < 256; i++) {
    s[i].Symbol = uint8_t(i);
    s[i].Weight = 1;
    s[i].SetFollow(0);
  }
  // The root's first state stands in as the previous byte so that EscapeFirst has a symbol to
  // read.
  LastState = s;
  RunCount = RunInit;
  LastHit = 0;

  // Row i is for weight i + 1; each of the eight initial values repeats across eight columns.
  for (int i = 0; i < 128; i++)
    for (int k = 0; k < 8; k++)
      for (int m = 0; m < 64; m += 8) SingleStats[i][k + m] = uint16_t(kSingleScale - kSingleInit[k] / (i + 2));
  for (int i = 0; i < 25; i++)
    for (SeeContext& see : SeeContexts[i]) {
      see.Scaling = kPeriodBits - 4;
      // With scaling 3, the first escape taken from row i is 5i + 10, which is 10 for row 0.
      see.Sum = uint16_t((5 * i + 10) << see.Scaling);
      see.StepsLeft = 4;
    }
}

void PpmModel::Restart() {
  RestartCount++;
  ResetModel();
  // After LearnSymbol returns, AfterSymbol sees stamp 0, clears the mask and sets the stamp to 1.
  EscapeStamp = 0;
}

void PpmModel::HalveWeights() {
  PpmContext* c = CurContext;
  PpmState* s = States(c);
  uint32_t n = c->StateCount;

  // The state just coded goes to the front.
  PpmState found = *LastState;
  // States ahead of the coded one move back one slot.
  for (PpmState* p = LastState; p != s; p--) p[0] = p[-1];
  s[0] = found;
  s[0].Weight += 4;
  c->WeightSum += 4;

  // What the sum holds beyond the state weights is the escape share; the loop takes each weight
  // out before halving it.
  uint32_t esc = c->WeightSum - s[0].Weight;
  uint32_t adder = OrderDrop != 0 ? 1 : 0;
  s[0].Weight = uint8_t((s[0].Weight + adder) >> 1);
  uint32_t sum = s[0].Weight;
  for (uint32_t i = 1; i < n; i++) {
    esc -= s[i].Weight;
    s[i].Weight = uint8_t((s[i].Weight + adder) >> 1);
    sum += s[i].Weight;
    // Insertion keeps the weights in descending order, so states halved to zero collect at the
    // tail.
    if (s[i].Weight > s[i - 1].Weight) {
      PpmState moved = s[i];
      uint32_t j = i;
      do {
        s[j] = s[j - 1];
      } while (--j > 0 && moved.Weight > s[j - 1].Weight);
      s[j] = moved;
    }
  }
  c->WeightSum = uint16_t(sum);

  if (s[n - 1].Weight == 0) {
    uint32_t zeros = 0;
    while (zeros < n && s[n - 1 - zeros].Weight == 0) zeros++;
    esc += zeros;
    uint32_t left = n - zeros;
    c->StateCount = uint16_t(left);
    if (left == 1) {
      PpmState t = s[0];
      do {
        // The weight is halved, rounding up, while the escape halves. For example, weight 9 with
        // escape 6 gives weight 5 with escape 3, then weight 3 with escape 1.
        t.Weight = uint8_t(t.Weight - (t.Weight >> 1));
        esc >>= 1;
      } while (esc > 1);
      // The block is released before the sole state is written, because that state overlays the
      // weight sum and the block offset. It is copied out first because the free list stores its
      // link in the block's first bytes.
      Arena.ReleaseBlock(c->StateBlock(), (n + 1) / 2);
      *c->SoleState() = t;
      LastState = c->SoleState();
      return;
    }
    // The escape share is halved rounding up, so 7 adds 4.
    c->WeightSum = uint16_t(c->WeightSum + esc - (esc >> 1));
    // Two states share a unit, so 6 states cut to 5 keep 3 units and no shrink is needed.
    if ((n + 1) / 2 != (left + 1) / 2)
      c->SetStateBlock(Arena.ShrinkBlock(c->StateBlock(), (n + 1) / 2, (left + 1) / 2));
  } else {
    c->WeightSum = uint16_t(c->WeightSum + esc - (esc >> 1));
  }
  LastState = States(c);
}

PpmContext* PpmModel::BuildSuccessorChain(bool skip, PpmState* p1) {
  PpmContext* c = CurContext;
  uint32_t up = LastState->Follow();
  uint8_t symbol = LastState->Symbol;
  PpmState* chain[kMaxOrder];
  int count = 0;

  // Without skipping, the coded state itself also gets a new context.
  if (!skip) chain[count++] = LastState;
  // A sound model never climbs from the root when skipping (the root is
  // never at the order limit); the test keeps a damaged one inside.
  bool climb = c->Parent != 0;
  // The first climb reuses the parent state LearnSymbol already found.
  bool entry = p1 != nullptr;
  while (climb) {
    PpmState* p;
    if (entry) {
      p = p1;
      c = Ctx(c->Parent);
      entry = false;
    } else {
      c = Ctx(c->Parent);
      if (c->StateCount != 1) {
        p = States(c);
        uint32_t i = 0, n = c->StateCount;
        while (i < n && p->Symbol != symbol) {
          p++;
          i++;
        }
        if (i == n) return nullptr;  // a damaged model: start afresh
      } else {
        p = c->SoleState();
      }
    }
    // A parent state leading elsewhere ends the climb, and its successor becomes the base for the
    // new contexts.
    if (p->Follow() != up) {
      c = Ctx(p->Follow());
      break;
    }
    if (count == kMaxOrder) return nullptr;
    chain[count++] = p;
    climb = c->Parent != 0;
  }
  // No state needed a context, so the existing successor is used as it stands.
  if (count == 0) return c;

  PpmState fresh;
  // Each new context predicts the byte recorded at the text position, and its state follows the
  // next position.
  fresh.Symbol = *Arena.At(up);
  fresh.SetFollow(up + 1);
  if (c->StateCount != 1) {
    if (OffsetOf(c) <= Arena.TextTop) return nullptr;
    PpmState* p = States(c);
    uint32_t i = 0, n = c->StateCount;
    while (i < n && p->Symbol != fresh.Symbol) {
      p++;
      i++;
    }
    if (i == n) return nullptr;
    uint32_t k = p->Weight - 1u;
    uint32_t s0 = c->WeightSum - c->StateCount - k;
    // Left to us: an empty escape share would divide by zero; the chain is
    // refused, which restarts the model.
    if (2 * k > s0 && s0 == 0) return nullptr;
    // The new weight comes from the symbol's share in the base context against its escape share.
    // For example, k=3 and s0=10 give 2; k=10 and s0=4 give 1 + 31/8 = 4.
    fresh.Weight = uint8_t(1 + (2 * k <= s0 ? (5 * k > s0 ? 1 : 0) : (2 * k + 3 * s0 - 1) / (2 * s0)));
  } else {
    fresh.Weight = c->SoleState()->Weight;
  }

  // The contexts are made from the state nearest the root downwards, each one a parent of the
  // next, and the deepest is returned.
  while (count > 0) {
    uint32_t unit = Arena.TakeContextUnit();
    if (unit == 0) return nullptr;
    PpmContext* made = Ctx(unit);
    made->StateCount = 1;
    *made->SoleState() = fresh;
    made->Parent = OffsetOf(c);
    chain[--count]->SetFollow(unit);
    c = made;
  }
  return c;
}

void PpmModel::LearnSymbol() {
  PpmState fs = *LastState;
  PpmState* p = nullptr;
  // A rarely seen symbol (weight below 31) is credited in the parent too, moving one place forward
  // when it ties or passes its neighbour.
  if (fs.Weight < kMaxWeight / 4 && CurContext->Parent != 0) {
    PpmContext* c = Ctx(CurContext->Parent);
    if (c->StateCount != 1) {
      p = States(c);
      uint32_t i = 0, n = c->StateCount;
      while (i < n && p->Symbol != fs.Symbol) {
        p++;
        i++;
      }
      if (i == n) return Restart();  // a damaged model: start afresh
      if (i > 0 && p[0].Weight >= p[-1].Weight) {
        PpmState t = p[0];
        p[0] = p[-1];
        p[-1] = t;
        p--;
      }
      if (p->Weight < kMaxWeight - 9) {
        p->Weight += 2;
        c->WeightSum += 2;
      }
    } else {
      p = c->SoleState();
      if (p->Weight < 32) p->Weight++;
    }
  }

  // At the order limit, the byte's text position is replaced by contexts and nothing is written to
  // the text.
  if (OrderDrop == 0) {
    PpmContext* next = BuildSuccessorChain(true, p);
    if (next == nullptr) return Restart();
    CurContext = TopContext = next;
    LastState->SetFollow(OffsetOf(next));
    return;
  }

  *Arena.At(Arena.TextTop) = fs.Symbol;
  Arena.TextTop++;
  uint32_t successor = Arena.TextTop;
  // The text reaching its limit ends the model.
  if (Arena.TextTop >= Arena.TextLimit) return Restart();

  uint32_t fsFollow = fs.Follow();
  if (fsFollow != 0) {
    // A follow at or below TextTop is a text position, so it must become real contexts first.
    if (fsFollow <= Arena.TextTop) {
      PpmContext* built = BuildSuccessorChain(false, p);
      if (built == nullptr) return Restart();
      fsFollow = OffsetOf(built);
    }
    // Once back at the order limit, the new states lead straight to the context.
    if (--OrderDrop == 0) {
      successor = fsFollow;
      if (TopContext != CurContext) Arena.TextTop--;
    }
  } else {
    LastState->SetFollow(successor);
    fsFollow = OffsetOf(CurContext);
  }

  uint32_t ns = CurContext->StateCount;
  // This is CurContext's escape share: the sum minus one per state and minus the found state's
  // extra weight.
  uint32_t s0 = CurContext->WeightSum - ns - (fs.Weight - 1u);
  for (PpmContext* c = TopContext; c != CurContext; c = Ctx(c->Parent)) {
    uint32_t k = c->StateCount;
    if (k != 1) {
      // An even count fills its k/2 units, so the block grows by one unit; for example, 4 states
      // in 2 units grow to 3.
      if ((k & 1) == 0) {
        uint32_t grown = Arena.GrowBlock(c->StateBlock(), k / 2);
        if (grown == 0) return Restart();
        c->SetStateBlock(grown);
      }
      c->WeightSum = uint16_t(c->WeightSum + (2 * k < ns ? 1 : 0) +
                              2 * ((4 * k <= ns ? 1 : 0) & (c->WeightSum <= 8 * k ? 1 : 0)));
    } else {
      uint32_t block = Arena.TakeUnits(1);
      if (block == 0) return Restart();
      // The sole state is copied before SetStateBlock, which overwrites the bytes it occupies.
      PpmState sole = *c->SoleState();
      PpmState* moved = StateAt(block);
      *moved = sole;
      c->SetStateBlock(block);
      moved->Weight = uint8_t(moved->Weight < kMaxWeight / 4 - 1 ? moved->Weight * 2 : kMaxWeight - 4);
      c->WeightSum = uint16_t(moved->Weight + EscapeInit + (ns > 3 ? 1 : 0));
    }
    // The new weight compares the found state's weight with the escape shares. For example, weight
    // 1 with sum 10 and s0 20 gives cf 32 against sf 30, so the weight is 2 and the sum grows by
    // 3.
    uint32_t cf = 2 * fs.Weight * (c->WeightSum + 6u);
    uint32_t sf = s0 + c->WeightSum;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      c->WeightSum += 3;
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      c->WeightSum = uint16_t(c->WeightSum + cf);
    }
    PpmState* added = States(c) + k;
    added->Symbol = fs.Symbol;
    added->Weight = uint8_t(cf);
    added->SetFollow(successor);
    c->StateCount = uint16_t(k + 1);
  }
  CurContext = TopContext = Ctx(fsFollow);
}

}  // namespace tav
