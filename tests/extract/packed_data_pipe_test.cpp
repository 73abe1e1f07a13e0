// The pipe's output side and selection of entries by masks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "crypt/crc32.h"
#include "extract/extraction_run.h"
#include "extract/packed_data_pipe.h"
#include "support/recording_sink.h"

namespace {

TEST(PackedDataPipe, MemoryOutputTakesWhatFitsAndDropsTheRest) {
  RecordingSink sink;
  uint8_t room[8] = {};
  tav::PackedDataPipe pipe;
  // Only 5 of the 8 bytes of room are offered, so room[5..7] stay untouched.
  pipe.SetMemoryOutput(room, 5);
  const uint8_t a[4] = {1, 2, 3, 4};
  const uint8_t b[3] = {5, 6, 7};
  pipe.WriteUnpacked(a, 4);
  // After a, one byte of room is left. b's three bytes are dropped as a whole rather than partly
  // copied, so room[4] stays 0 while UnpackedBytes still counts all 7.
  pipe.WriteUnpacked(b, 3);  // does not fit the one byte left: dropped whole
  EXPECT_EQ(room[3], 4);
  EXPECT_EQ(room[4], 0);
  EXPECT_EQ(pipe.UnpackedBytes, 7u);
  // The CRC covers every byte taken, written or dropped.
  const uint8_t all[7] = {1, 2, 3, 4, 5, 6, 7};
  // Crc32Update starts from 0xFFFFFFFF and is not inverted here, which matches UnpackedCrc as a
  // running value.
  EXPECT_EQ(pipe.UnpackedCrc, Crc32Update(0xFFFFFFFFu, all, 7));
}

TEST(PackedDataPipe, SkipModeKeepsNoCrc) {
  RecordingSink sink;
  tav::PackedDataPipe pipe;
  pipe.NoOutput = true;
  // In skip mode the bytes are counted but the CRC stays at its start value 0xFFFFFFFF.
  pipe.SkipMode = true;
  const uint8_t a[2] = {1, 2};
  pipe.WriteUnpacked(a, 2);
  EXPECT_EQ(pipe.UnpackedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(pipe.UnpackedBytes, 2u);
}

TEST(PackedDataPipe, ReadWithoutSourceFails) {
  RecordingSink sink;
  tav::PackedDataPipe pipe;
  uint8_t buffer[16];
  // With no packed source set, ReadPacked returns -1 rather than a byte count.
  EXPECT_EQ(pipe.ReadPacked(buffer, 16), -1);
}

TEST(MatchEntry, MasksAndExclusions) {
  struct Case {
    const char* mask;
    const char* exclusion;
    const char* name;
    bool selected;
  };
  const Case cases[] = {
      {"*", nullptr, "a.txt", true},
      {"*", nullptr, "dir\\sub\\a.txt", true},
      {"*", nullptr, "__tav_x", false},
      {"*", nullptr, "dir\\__TAV_x", false},
      {nullptr, nullptr, "a.txt", true},  // no mask: as "*"
      {"*.txt", nullptr, "a.bin", false},
      {"*", "*.bin", "a.bin", false},
      {"*", "*.bin", "a.txt", true},
  };
  // An unset mask is never appended, so the no-mask case checks the default. The "__tav_" and
  // "__TAV_" names are refused even under "*".
  for (const Case& c : cases) {
    tav::ExtractOptions options;
    if (c.mask) options.FileMasks.AppendText(c.mask);
    if (c.exclusion) options.ExclusionMasks.AppendText(c.exclusion);
    EXPECT_EQ(tav::MatchEntry(options, c.name), c.selected) << c.mask << " " << c.name;
  }
}

}  // namespace
