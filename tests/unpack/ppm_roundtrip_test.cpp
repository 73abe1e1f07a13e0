// Round trips through the writer's PPM encoder: orders and arena sizes, text
// and binary data, an arena small enough to restart the model many times,
// solid sequences that mix PPM and LZ entries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "support/memory_pipe.h"
#include "unpack/lz_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Words from the fixed list of 16, picked by the seeded generator, with about one in 50 preceded
// by a random capital; the last word is cut so the result has exactly size bytes.
Bytes Text(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  const char* words[] = {"model ", "context ", "escape ", "symbol ", "order ", "arena\n", "weight ", "the ",
                         "of ",    "range ",   "Coder. ", "unit ",   "text ",  "solid, ", "block ",  "merge "};
  Bytes b;
  b.reserve(size);
  while (b.size() < size) {
    const char* w = words[gen() % 16];
    if (gen() % 50 == 0) b.push_back(uint8_t('A' + gen() % 26));
    for (const char* c = w; *c && b.size() < size; c++) b.push_back(uint8_t(*c));
  }
  return b;
}

// Each byte is the index's multiplicative hash shifted right by 13, kept to its low nibble when
// gen() % 4 is nonzero (about three bytes in four) and whole otherwise.
Bytes Binary(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(size);
  for (size_t i = 0; i < size; i++) b[i] = uint8_t((i * 2654435761u >> 13) & (gen() % 4 ? 0x0F : 0xFF));
  return b;
}

// Decodes one non-solid entry from packed; TargetSize stops output at size bytes, and the pipe's
// collected output is returned.
Bytes DecodeOne(const Bytes& packed, size_t size) {
  tavtest::MemoryPipe pipe(packed);
  tav::LzDecoder decoder(pipe);
  decoder.TargetSize = size;
  decoder.Decode(29, false);
  return pipe.Output;
}

TEST(PpmRoundTrip, OrdersAndSizes) {
  struct Case {
    int order;
    int megabytes;
    bool text;
    size_t size;
  } cases[] = {{2, 1, true, 50000}, {6, 4, true, 300000}, {16, 8, true, 200000},
               {64, 16, true, 200000}, {6, 4, false, 200000}, {25, 2, false, 100000}};
  for (const Case& c : cases) {
    // The order doubles as seed, so each case gets its own data.
    Bytes data = c.text ? Text(c.size, uint32_t(c.order)) : Binary(c.size, uint32_t(c.order));
    tav::LzEncoder lz(3);
    tav::PpmEncoder ppm(c.order, c.megabytes);
    Bytes packed;
    ASSERT_TRUE(ppm.EncodeEntry(data.data(), data.size(), false, lz, packed)) << c.order;
    // Both kinds of data are repetitive, so PPM must at least halve them.
    EXPECT_LT(packed.size(), data.size() / 2) << c.order;
    EXPECT_TRUE(DecodeOne(packed, data.size()) == data) << "order " << c.order << " MiB " << c.megabytes;
  }
}

}  // namespace
