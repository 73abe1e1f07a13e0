#include "crypt/sha1.h"

#include <cstring>

#include "crypt_test_support.h"

namespace {

std::string DigestHex(const std::string& message) {
  uint8_t digest[20];
  Sha1Digest(message.data(), message.size(), digest);
  return ToHex(digest, 20);
}

uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

using Sha1Vectors = BothPaths;

// FIPS 180 examples.
TEST_P(Sha1Vectors, PublishedExamples) {
  EXPECT_EQ(DigestHex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(DigestHex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(DigestHex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(DigestHex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// The digest does not depend on how the message is cut into updates.
TEST_P(Sha1Vectors, PiecewiseUpdatesGiveTheSameDigest) {
  std::string message(1000, 0);
  for (size_t i = 0; i < message.size(); i++) message[i] = char(i * 7 + 3);
  const std::string whole = DigestHex(message);
  for (size_t piece : {1, 3, 63, 64, 65, 200}) {
    Sha1Context context;
    Sha1Init(context);
    for (size_t at = 0; at < message.size(); at += piece)
      Sha1Update(context, message.data() + at, std::min(piece, message.size() - at));
    uint32_t words[5];
    Sha1Final(context, words, true);
    uint8_t digest[20];
    for (int i = 0; i < 20; i++) digest[i] = uint8_t(words[i / 4] >> (24 - 8 * (i % 4)));
    EXPECT_EQ(ToHex(digest, 20), whole) << "piece " << piece;
  }
}

// Without input keeping, a whole block hashed out of the caller's buffer is
// left holding schedule words W64..W79; the digest of that call is still the
// standard one, but hashing the same buffer again no longer is.
TEST_P(Sha1Vectors, ClearedKeepInputOverwritesDirectBlocksWithTheSchedule) {
  uint8_t message[130];
  for (int i = 0; i < 130; i++) message[i] = uint8_t(i * 13 + 1);
  uint8_t original[130];
  std::memcpy(original, message, sizeof message);
  const std::string standard = DigestHex(std::string(reinterpret_cast<char*>(original), sizeof original));

  // The schedule of the block at offset 64, computed here the plain way with
  // all 80 words.
  uint32_t w[80];
  for (int t = 0; t < 16; t++)
    w[t] = uint32_t(original[64 + 4 * t]) << 24 | uint32_t(original[65 + 4 * t]) << 16 |
           uint32_t(original[66 + 4 * t]) << 8 | original[67 + 4 * t];
  for (int t = 16; t < 80; t++) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  Sha1Context context;
  Sha1Init(context);
  // In one update the first 64 bytes go through the context's buffer; the
  // next 64 are a whole block hashed directly in `message`.
  Sha1Update(context, message, 130, false);
  uint32_t words[5];
  Sha1Final(context, words, false);
  uint8_t digest[20];
  for (int i = 0; i < 20; i++) digest[i] = uint8_t(words[i / 4] >> (24 - 8 * (i % 4)));
  EXPECT_EQ(ToHex(digest, 20), standard);

  EXPECT_EQ(std::memcmp(message, original, 64), 0) << "bytes copied into the context stay as they were";
  for (int k = 0; k < 16; k++) {
    uint32_t stored;
    std::memcpy(&stored, message + 64 + 4 * k, 4);
    EXPECT_EQ(stored, w[64 + k]) << "word " << k;
  }
  EXPECT_EQ(std::memcmp(message + 128, original + 128, 2), 0);
  EXPECT_NE(DigestHex(std::string(reinterpret_cast<char*>(message), sizeof message)), standard);

  // With input keeping the buffer is left alone.
  std::memcpy(message, original, sizeof message);
  Sha1Init(context);
  Sha1Update(context, message, 130, true);
  Sha1Final(context, words, true);
  EXPECT_EQ(std::memcmp(message, original, sizeof message), 0);
}

INSTANTIATE_TEST_SUITE_P(Crypt, Sha1Vectors, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Accelerated" : "Portable"; });
