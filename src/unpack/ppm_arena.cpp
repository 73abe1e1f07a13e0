/*
 * Manages one heap block as the PPM model's memory, handing out blocks measured in fixed-size
 * units and addressed as offsets from Base, with 0 meaning failure. StartArena allocates the
 * block, or keeps one of the same size, and InitArena splits it into a low text area, which grows
 * up from TextTop, and an upper unit area. Plain requests take space from the bottom of the
 * untouched gap between FreeLow and FreeHigh, and context units take it from the top. Freed blocks
 * go onto per-class singly linked lists. When a class is empty, the slow path merges free
 * neighbours, splits a larger free block, or takes units from the top of the text area.
 */
#include "unpack/ppm_arena.h"

#include "platform/dyn_array.h"
#include "platform/error_state.h"

namespace tav {

namespace {

// 1, 2, 3, 4; 6, 8, 10, 12; 15, 18, 21, 24; then 28 up to 128 in steps of 4.
constexpr PpmArena::ClassTables MakeClassTables() {
  PpmArena::ClassTables t{};
  int units = 0;
  for (int i = 0; i < PpmArena::kClassCount; i++) {
    int step = i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
    units += step;
    t.Units[i] = uint8_t(units);
  }
  int c = 0;
  for (uint32_t n = 1; n <= PpmArena::kMaxUnits; n++) {
    // Classes grow by at least one unit, so c moves up at most once per n; ClassOf[n-1] is the
    // smallest class holding n units (n = 5 gives class 4, which holds 6 units).
    if (t.Units[c] < n) c++;
    t.ClassOf[n - 1] = uint8_t(c);
  }
  return t;
}

// A free block during merging: a stamp that marks it free, its unit count,
// and its two ring links.
constexpr uint16_t kFreeStamp = 0xFFFF;
constexpr uint32_t kStampAt = 0;
constexpr uint32_t kCountAt = 2;
constexpr uint32_t kNextAt = 4;
constexpr uint32_t kPrevAt = 8;
// The ring's head lives outside the arena; this offset names it.
constexpr uint32_t kRingHead = 0xFFFFFFFF;

}  // namespace

const PpmArena::ClassTables PpmArena::kClasses = MakeClassTables();
static_assert(MakeClassTables().Units[PpmArena::kClassCount - 1] == PpmArena::kMaxUnits);

PpmArena::~PpmArena() { FreeArena(); }

void PpmArena::StartArena(uint32_t megabytes) {
  uint32_t size = megabytes << 20;
  if (size == ArenaSize && Base != nullptr) return;
  FreeArena();
  // The usable end is rounded down to whole units, and one extra unit is allocated past it.
  uint32_t end = size / kUnitSize * kUnitSize;
  size_t total = size_t(end) + kUnitSize;
  Base = static_cast<uint8_t*>(HeapAllocate(total));
  if (Base == nullptr) Errors.OutOfMemory();
  // The unit after the last one is read (never written) by merging, which
  // looks for a free block behind each free block: it must read as "not
  // free". Everything else is written by the model before it is read.
  std::memset(Base + end, 0, kUnitSize);
  ArenaSize = size;
  ArenaEnd = end;
  InitArena();
}

void PpmArena::FreeArena() {
  if (Base == nullptr) return;
  HeapRelease(Base);
  Base = nullptr;
  ArenaSize = 0;
  ArenaEnd = 0;
}

void PpmArena::InitArena() {
  for (uint32_t& head : FreeLists) head = 0;
  TextTop = 0;
  // The unit area gets 84 bytes for every 8 units of arena size, rounded down to whole units; the
  // text area runs from offset 0 up to it.
  uint32_t big = 84 * (ArenaSize / 8 / kUnitSize);
  uint32_t small = ArenaSize - big;
  UnitsBottom = FreeLow = TextLimit = small;
  FreeHigh = FreeLow + big / kUnitSize * kUnitSize;
  MergeCountdown = 0;
}

uint32_t PpmArena::FreeCount(int sizeClass) const {
  uint32_t n = 0;
  // A free block's first word links to the next free block; 0 ends the list.
  for (uint32_t b = FreeLists[sizeClass]; b != 0; b = Load32(b)) n++;
  return n;
}

uint32_t PpmArena::TakeContextUnit() {
  // This takes from the top of the untouched gap while TakeUnits takes from its bottom, so the two
  // share the gap until FreeHigh meets FreeLow.
  if (FreeHigh != FreeLow) {
    FreeHigh -= kUnitSize;
    return FreeHigh;
  }
  if (FreeLists[0] != 0) return Pop(0);
  return TakeUnitsSlow(0);
}

uint32_t PpmArena::TakeUnits(uint32_t units) {
  int c = kClasses.ClassOf[units - 1];
  if (FreeLists[c] != 0) return Pop(c);
  uint32_t bytes = kClasses.Units[c] * kUnitSize;
  if (bytes <= FreeHigh - FreeLow) {
    uint32_t block = FreeLow;
    FreeLow += bytes;
    return block;
  }
  return TakeUnitsSlow(c);
}

uint32_t PpmArena::TakeUnitsSlow(int sizeClass) {
  // MergeCountdown starts at 0, so the first slow request merges; the next merge waits until 255
  // requests have fallen through to the text area.
  if (MergeCountdown == 0) {
    MergeCountdown = 255;
    MergeFreeBlocks();
    if (FreeLists[sizeClass] != 0) return Pop(sizeClass);
  }
  for (int j = sizeClass + 1; j < kClassCount; j++) {
    if (FreeLists[j] == 0) continue;
    uint32_t block = Pop(j);
    ReturnSurplus(block, j, sizeClass);
    return block;
  }
  MergeCountdown--;
  uint32_t bytes = kClasses.Units[sizeClass] * kUnitSize;
  // This returns 0 unless some gap would remain between text and units; a block taken here lowers
  // both TextLimit and UnitsBottom.
  if (bytes >= TextLimit - TextTop) return 0;
  TextLimit -= bytes;
  UnitsBottom -= bytes;
  return UnitsBottom;
}

void PpmArena::ReturnSurplus(uint32_t block, int fromClass, int toClass) {
  uint32_t rest = kClasses.Units[fromClass] - kClasses.Units[toClass];
  uint32_t surplus = block + kClasses.Units[toClass] * kUnitSize;
  int k = kClasses.ClassOf[rest - 1];
  // A remainder that is not a class size first gives up a piece of the next smaller class, leaving
  // fewer than four units: splitting 10 units down to 3 leaves 7, pushed as 6 and then 1.
  if (kClasses.Units[k] != rest) {
    Push(surplus, k - 1);
    surplus += kClasses.Units[k - 1] * kUnitSize;
    rest -= kClasses.Units[k - 1];
  }
  Push(surplus, kClasses.ClassOf[rest - 1]);
}

uint32_t PpmArena::GrowBlock(uint32_t block, uint32_t units) {
  int c0 = kClasses.ClassOf[units - 1];
  // If units + 1 falls in the same class, the block already has room for it.
  if (c0 == kClasses.ClassOf[units]) return block;
  uint32_t grown = TakeUnits(units + 1);
  if (grown == 0) return 0;
  std::memcpy(Base + grown, Base + block, units * kUnitSize);
  Push(block, c0);
  return grown;
}

uint32_t PpmArena::ShrinkBlock(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
  int c0 = kClasses.ClassOf[oldUnits - 1];
  int c1 = kClasses.ClassOf[newUnits - 1];
  if (c0 == c1) return block;
  // A free block of the smaller class is used if there is one, and the old block is freed whole;
  // otherwise the tail is split off in place.
  if (FreeLists[c1] != 0) {
    uint32_t moved = Pop(c1);
    std::memcpy(Base + moved, Base + block, newUnits * kUnitSize);
    Push(block, c0);
    return moved;
  }
  ReturnSurplus(block, c0, c1);
  return block;
}

void PpmArena::MergeFreeBlocks() {
  // Keeps the last block below the untouched area from merging into it.
  if (FreeLow != FreeHigh) Base[FreeLow] = 0;

  // Only the head's forward link is ever read.
  uint32_t headNext = kRingHead;
  auto next = [&](uint32_t n) { return n == kRingHead ? headNext : Load32(n + kNextAt); };
  auto setNext = [&](uint32_t n, uint32_t v) {
    if (n == kRingHead)
      headNext = v;
    else
      Store32(n + kNextAt, v);
  };
  auto setPrev = [&](uint32_t n, uint32_t v) {
    if (n != kRingHead) Store32(n + kPrevAt, v);
  };
  auto unlink = [&](uint32_t n) {
    uint32_t a = Load32(n + kPrevAt);
    uint32_t b = Load32(n + kNextAt);
    setNext(a, b);
    setPrev(b, a);
  };

  for (int c = 0; c < kClassCount; c++) {
    for (uint32_t block = FreeLists[c]; block != 0;) {
      // The stamp and count overwrite the list link in the first word, so the link is read first.
      uint32_t following = Load32(block);
      uint32_t first = headNext;
      Store32(block + kNextAt, first);
      Store32(block + kPrevAt, kRingHead);
      setPrev(first, block);
      headNext = block;
      Store16(block + kStampAt, kFreeStamp);
      Store16(block + kCountAt, kClasses.Units[c]);
      block = following;
    }
    FreeLists[c] = 0;
  }

  for (uint32_t p = headNext; p != kRingHead; p = next(p)) {
    for (;;) {
      uint32_t count = Load16(p + kCountAt);
      uint32_t behind = p + count * kUnitSize;
      if (Load16(behind + kStampAt) != kFreeStamp) break;
      uint32_t sum = count + Load16(behind + kCountAt);
      // Counts are 16 bits wide, so a merge that would reach 0x10000 units is not done.
      if (sum >= 0x10000) break;
      unlink(behind);
      Store16(p + kCountAt, uint16_t(sum));
    }
  }

  while (headNext != kRingHead) {
    uint32_t p = headNext;
    unlink(p);
    uint32_t n = Load16(p + kCountAt);
    // Whole kMaxUnits pieces go to the top class.
    for (; n > kMaxUnits; n -= kMaxUnits, p += kMaxUnits * kUnitSize) Push(p, kClassCount - 1);
    int c = kClasses.ClassOf[n - 1];
    // A remainder that is not a class size is split: 7 units become a 6-unit block at p and a
    // 1-unit block after it.
    if (kClasses.Units[c] != n) {
      uint32_t u = kClasses.Units[c - 1];
      Push(p + u * kUnitSize, int(n - u) - 1);
      Push(p, c - 1);
    } else {
      Push(p, c);
    }
  }
}

}  // namespace tav
