// PpmArena: the memory of the PPM model. One block of 1..256 MiB is split
// into a text area at the bottom, which records the symbols of the current
// run, and a unit area above it, carved into 12-byte units for contexts and
// state lists. Every link is a 32-bit offset from the block's start, so the
// records keep the same sizes on every system. Offset 0 is never a unit and
// serves as "none".
//
// The accounting is part of the stream format: the model restarts when the
// arena runs out, so encoder and decoder must allocate identically. That is
// why the size classes, the free lists, the merging countdown and the order
// in which merged blocks are handed back are exactly as they are here.
#pragma once

#include <cstdint>
#include <cstring>

namespace tav {

class PpmArena {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kClassCount = 38;
  static constexpr uint32_t kMaxUnits = 128;
  static constexpr uint32_t kMaxMegabytes = 256;

  struct ClassTables {
    uint8_t Units[kClassCount];        // units of each class
    uint8_t ClassOf[kMaxUnits];        // smallest class holding n units, at n - 1
  };
  static const ClassTables kClasses;

  PpmArena() = default;
  ~PpmArena();
  PpmArena(const PpmArena&) = delete;
  PpmArena& operator=(const PpmArena&) = delete;

  // Keeps the block when its size is unchanged, else (re)allocates it.
  // `megabytes` must be 1..kMaxMegabytes (callers check sizes read from a
  // stream first). A failed allocation ends the run through OutOfMemory.
  void StartArena(uint32_t megabytes);
  void FreeArena();
  bool HasMemory() const { return ArenaSize != 0; }

  // Empties the free lists and lays out the text and unit areas afresh.
  void InitArena();

  // Each returns an offset, or 0 when the arena is exhausted.
  uint32_t TakeContextUnit();
  uint32_t TakeUnits(uint32_t units);
  uint32_t GrowBlock(uint32_t block, uint32_t units);
  uint32_t ShrinkBlock(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
  void ReleaseBlock(uint32_t block, uint32_t units) { Push(block, kClasses.ClassOf[units - 1]); }

  uint8_t* At(uint32_t offset) const { return Base + offset; }

  // Number of free blocks in one list (for tests and diagnostics).
  uint32_t FreeCount(int sizeClass) const;

  uint8_t* Base = nullptr;
  uint32_t ArenaSize = 0;
  uint32_t ArenaEnd = 0;  // ArenaSize rounded down to whole units
  uint32_t TextTop = 0;
  uint32_t UnitsBottom = 0;
  uint32_t TextLimit = 0;
  uint32_t FreeLow = 0;
  uint32_t FreeHigh = 0;
  uint8_t MergeCountdown = 0;

 private:
  uint32_t Load32(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, Base + offset, 4);
    return v;
  }
  void Store32(uint32_t offset, uint32_t v) { std::memcpy(Base + offset, &v, 4); }
  uint16_t Load16(uint32_t offset) const {
    uint16_t v;
    std::memcpy(&v, Base + offset, 2);
    return v;
  }
  void Store16(uint32_t offset, uint16_t v) { std::memcpy(Base + offset, &v, 2); }

  void Push(uint32_t block, int sizeClass) {
    Store32(block, FreeLists[sizeClass]);
    FreeLists[sizeClass] = block;
  }
  uint32_t Pop(int sizeClass) {
    uint32_t block = FreeLists[sizeClass];
    FreeLists[sizeClass] = Load32(block);
    return block;
  }
  uint32_t TakeUnitsSlow(int sizeClass);
  void ReturnSurplus(uint32_t block, int fromClass, int toClass);
  void MergeFreeBlocks();

  uint32_t FreeLists[kClassCount] = {};
};

}  // namespace tav
