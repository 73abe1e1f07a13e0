// Round trips through the writer's encoder: data of several shapes, every
// level, solid sequences across the window size; and, when the shared corpus
// made by other software is present, its archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "extract/extract_fixture.h"
#include "pack/lz_encoder.h"
#include "support/memory_pipe.h"
#include "unpack/lz_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Shape(int kind, size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(size);
  const char* words[] = {"window ", "decoder ", "match ", "literal ", "table ", "entry\n", "solid ", "0x2000 "};
  size_t i = 0;
  switch (kind) {
    case 0:  // text-like
      while (i < size)
        for (const char* c = words[gen() % 8]; *c && i < size; c++) b[i++] = uint8_t(*c);
      break;
    case 1:  // incompressible
      for (auto& v : b) v = uint8_t(gen());
      break;
    case 2:  // runs and far repeats
      for (; i < size; i++) b[i] = i % 65536 < 30000 ? uint8_t(i >> 12) : b[i - 30000 + (gen() % 2)];
      break;
    default:  // structured binary
      for (; i < size; i++) b[i] = uint8_t((i * 2654435761u >> 13) & (gen() % 4 ? 0x0F : 0xFF));
  }
  return b;
}

TEST(LzRoundTrip, EncoderOutputDecodesByteExact) {
  for (int level = tav::LzEncoder::kMinLevel; level <= tav::LzEncoder::kMaxLevel; level += 2) {
    for (int kind = 0; kind < 4; kind++) {
      Bytes data = Shape(kind, 300000 + size_t(kind) * 1000, uint32_t(level * 10 + kind));
      tav::LzEncoder encoder(level);
      Bytes packed;
      // Incompressible bytes are left to be stored; every other shape packs.
      const bool used = encoder.EncodeEntry(data.data(), data.size(), false, packed);
      ASSERT_EQ(used, kind != 1) << "level " << level << " kind " << kind;
      if (!used) continue;
      tavtest::MemoryPipe pipe(packed);
      tav::LzDecoder decoder(pipe);
      decoder.TargetSize = data.size();
      decoder.Decode(tav::LzEncoder::kUnpackVersion, false);
      EXPECT_TRUE(pipe.Output == data) << "level " << level << " kind " << kind;
    }
  }
}

TEST(LzRoundTrip, SolidSequenceAcrossTheWindowSize) {
  tav::LzEncoder encoder(3);
  tavtest::MemoryPipe pipe;
  tav::LzDecoder decoder(pipe);
  for (int n = 0; n < 6; n++) {
    Bytes data = Shape(n % 4 == 1 ? 0 : n % 4, 1200000, uint32_t(n));
    Bytes packed;
    const bool solid = n > 0;
    // No incompressible shape here: every entry packs and continues the one before.
    ASSERT_TRUE(encoder.EncodeEntry(data.data(), data.size(), solid, packed)) << "entry " << n;
    pipe.Output.clear();
    pipe.SetInput(packed);
    decoder.TargetSize = data.size();
    decoder.Decode(tav::LzEncoder::kUnpackVersion, solid);
    EXPECT_TRUE(pipe.Output == data) << "entry " << n;
  }
}

// Archives made by other software. Every archive there must test clean; the
// folder is absent on most machines.
class CorpusTest : public extracttest::ExtractTest {};

TEST_F(CorpusTest, SharedCorpusArchivesTestClean) {
  namespace fs = std::filesystem;
  fs::path corpus = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "shared" / "corpus";
  std::error_code ec;
  if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "no shared corpus at " << corpus.string();
  int tested = 0;
  for (const auto& e : fs::directory_iterator(corpus, ec)) {
    if (!e.is_regular_file() || e.path().extension() != ".tav") continue;
    Errors.Reset();
    EXPECT_EQ(ExtractFile(e.path(), true), 0) << e.path().filename().string();
    tested++;
  }
  if (tested == 0) GTEST_SKIP() << "no .tav archives in the shared corpus";
}

}  // namespace
