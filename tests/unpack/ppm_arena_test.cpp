// The PPM arena's accounting, checked directly: size classes, the layout of
// a fresh arena, splitting, growing and shrinking blocks, merging free
// neighbours, and taking units from the text area's end.
#include <gtest/gtest.h>

#include <vector>

#include "unpack/ppm_arena.h"

namespace {

using tav::PpmArena;
constexpr uint32_t kUnit = PpmArena::kUnitSize;

TEST(PpmArena, SizeClasses) {
  const auto& t = PpmArena::kClasses;
  struct Case {
    uint32_t units;
    int sizeClass;
  } cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 4}, {7, 5}, {12, 7},
               {13, 8}, {15, 8}, {16, 9}, {24, 11}, {25, 12}, {28, 12}, {29, 13}, {128, 37}};
  for (const Case& c : cases) EXPECT_EQ(t.ClassOf[c.units - 1], c.sizeClass) << c.units;
  const uint8_t units[] = {1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32};
  for (int i = 0; i < 14; i++) EXPECT_EQ(t.Units[i], units[i]) << i;
  EXPECT_EQ(t.Units[37], 128);
}

TEST(PpmArena, FreshLayoutOfOneMegabyte) {
  PpmArena a;
  a.StartArena(1);
  EXPECT_EQ(a.ArenaSize, 1u << 20);
  EXPECT_EQ(a.ArenaEnd, (1u << 20) / kUnit * kUnit);
  EXPECT_EQ(a.TextTop, 0u);
  EXPECT_EQ(a.UnitsBottom, 131128u);
  EXPECT_EQ(a.TextLimit, 131128u);
  EXPECT_EQ(a.FreeLow, 131128u);
  EXPECT_EQ((a.FreeHigh - a.FreeLow) / kUnit, 76454u);

  // Contexts come from the top, lists from the bottom.
  uint32_t top = a.FreeHigh;
  EXPECT_EQ(a.TakeContextUnit(), top - kUnit);
  EXPECT_EQ(a.TakeUnits(5), 131128u);  // 6 units: class 4
  EXPECT_EQ(a.FreeLow, 131128u + 6 * kUnit);

  // The same size keeps the block and its content; another replaces it.
  uint8_t* base = a.Base;
  a.Base[100] = 0x5A;
  a.StartArena(1);
  EXPECT_EQ(a.Base, base);
  EXPECT_EQ(a.Base[100], 0x5A);
  a.StartArena(2);
  EXPECT_EQ(a.ArenaSize, 2u << 20);
  a.FreeArena();
  EXPECT_FALSE(a.HasMemory());
}

TEST(PpmArena, SplittingALargerBlockKeepsTheSurplus) {
  // A released 15-unit block serves a 6-unit request when nothing else is
  // left; its 9-unit rest goes back as 8 units (class 5) and 1 unit (class 0).
  PpmArena a;
  a.StartArena(1);
  uint32_t block = a.TakeUnits(15);
  a.ReleaseBlock(block, 15);
  a.FreeHigh = a.FreeLow;  // the untouched area is used up
  a.MergeCountdown = 1;    // no merging on this request
  EXPECT_EQ(a.TakeUnits(6), block);
  EXPECT_EQ(a.FreeCount(5), 1u);
  EXPECT_EQ(a.FreeCount(0), 1u);
  EXPECT_EQ(a.TakeUnits(8), block + 6 * kUnit);
  EXPECT_EQ(a.TakeUnits(1), block + 14 * kUnit);
}

TEST(PpmArena, MergingJoinsFreeNeighbours) {
  PpmArena a;
  a.StartArena(1);
  uint32_t b1 = a.TakeUnits(1), b2 = a.TakeUnits(1), b3 = a.TakeUnits(1), guard = a.TakeUnits(1);
  ASSERT_EQ(b2, b1 + kUnit);
  ASSERT_EQ(b3, b2 + kUnit);
  ASSERT_EQ(guard, b3 + kUnit);
  a.ReleaseBlock(b2, 1);
  a.ReleaseBlock(b1, 1);
  a.ReleaseBlock(b3, 1);
  a.FreeHigh = a.FreeLow;
  // A 3-unit request finds list 2 empty; the countdown is 0, so the three
  // neighbours merge into one 3-unit block, which is the answer.
  EXPECT_EQ(a.TakeUnits(3), b1);
  EXPECT_EQ(a.MergeCountdown, 255);
  for (int c = 0; c < PpmArena::kClassCount; c++) EXPECT_EQ(a.FreeCount(c), 0u) << c;

  // A 7-unit run merges to class 5 (8) less one: 6 units (class 4) and a
  // 1-unit tail (class 0).
  PpmArena b;
  b.StartArena(1);
  std::vector<uint32_t> run;
  for (int i = 0; i < 7; i++) run.push_back(b.TakeUnits(1));
  b.TakeUnits(1);  // in use behind the run
  for (uint32_t u : run) b.ReleaseBlock(u, 1);
  b.FreeHigh = b.FreeLow;
  EXPECT_EQ(b.TakeUnits(12), 0u + b.UnitsBottom - 12 * kUnit);  // nothing fits: from the text end
  EXPECT_EQ(b.FreeCount(4), 1u);
  EXPECT_EQ(b.FreeCount(0), 1u);
  EXPECT_EQ(b.TakeUnits(6), run[0]);
  EXPECT_EQ(b.TakeUnits(1), run[6]);
}

TEST(PpmArena, UnitsFromTheTextEndUntilTheTextReachesThem) {
  PpmArena a;
  a.StartArena(1);
  a.FreeHigh = a.FreeLow;
  a.MergeCountdown = 1;
  uint32_t bottom = a.UnitsBottom;
  EXPECT_EQ(a.TakeContextUnit(), bottom - kUnit);
  EXPECT_EQ(a.UnitsBottom, bottom - kUnit);
  EXPECT_EQ(a.TextLimit, bottom - kUnit);
  EXPECT_EQ(a.MergeCountdown, 0);
  // With the text grown up to 12 bytes below the units nothing is left.
  a.TextTop = a.TextLimit - kUnit;
  a.MergeCountdown = 5;
  EXPECT_EQ(a.TakeContextUnit(), 0u);
  a.TextTop = a.TextLimit - kUnit - 1;
  EXPECT_NE(a.TakeContextUnit(), 0u);
}

TEST(PpmArena, GrowAndShrinkMoveOnlyAcrossClasses) {
  PpmArena a;
  a.StartArena(1);
  uint32_t b = a.TakeUnits(5);  // class 4 (6 units)
  EXPECT_EQ(a.GrowBlock(b, 5), b);  // 6 units still fit
  for (uint32_t i = 0; i < 6 * kUnit; i++) a.Base[b + i] = uint8_t(i);
  uint32_t grown = a.GrowBlock(b, 6);
  EXPECT_NE(grown, b);
  for (uint32_t i = 0; i < 6 * kUnit; i++) ASSERT_EQ(a.Base[grown + i], uint8_t(i));
  EXPECT_EQ(a.FreeCount(4), 1u);  // the old block

  // Shrinking 7 units to 3 takes a free 3-unit block when there is one,
  // otherwise splits in place.
  uint32_t three = a.TakeUnits(3);
  a.ReleaseBlock(three, 3);
  EXPECT_EQ(a.ShrinkBlock(grown, 7, 3), three);
  for (uint32_t i = 0; i < 3 * kUnit; i++) ASSERT_EQ(a.Base[three + i], uint8_t(i));
  uint32_t other = a.TakeUnits(7);
  ASSERT_EQ(a.FreeCount(3), 0u);
  ASSERT_EQ(a.FreeCount(0), 0u);
  EXPECT_EQ(a.ShrinkBlock(other, 7, 3), other);
  // The surplus of 8 - 3 = 5 units: 4 units (class 3), then 1 unit.
  EXPECT_EQ(a.FreeCount(3), 1u);
  EXPECT_EQ(a.FreeCount(0), 1u);
}

}  // namespace
