/*
 * Checks the AES code against published vectors: one single-block encryption, CBC decryption of
 * four blocks, and CBC encryption built by chaining AesEncryptBlock by hand. Each TEST_P runs
 * twice through BothPaths, once with acceleration allowed and once without, so both paths must
 * give the same bytes. Other tests check that the CBC chain carries across calls, that only whole
 * 16-byte blocks are decrypted and counted, and that Wipe zeroes the context.
 */
#include "crypt/aes.h"

#include <cstring>

#include "crypt_test_support.h"

namespace {

// SP 800-38A, F.2.1/F.2.2 (CBC-AES128).
const char* const kKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kIv = "000102030405060708090a0b0c0d0e0f";
const char* const kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const kCipher =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

// The FromHex temporaries live until the end of the full expression, so their pointers stay valid
// for the whole AesSetup call.
void KeyWithExample(AesContext& context) { AesSetup(context, FromHex(kKey).data(), FromHex(kIv).data()); }

}  // namespace

using AesVectors = BothPaths;

// FIPS 197, appendix C.1.
TEST_P(AesVectors, SingleBlockExample) {
  std::vector<uint8_t> key = FromHex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> plain = FromHex("00112233445566778899aabbccddeeff");
  // One 16-byte round key for each round plus the initial key addition, hence kAesRounds + 1 rows.
  uint8_t roundKeys[kAesRounds + 1][16];
  AesExpandKey(key.data(), roundKeys);
  uint8_t cipher[16];
  AesEncryptBlock(roundKeys, plain.data(), cipher);
  EXPECT_EQ(ToHex(cipher, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");

  uint8_t zeroIv[16] = {};
  AesContext context;
  // With a zero IV, decrypting one block in CBC mode is the same as plain block decryption, so the
  // result must be the FIPS plaintext.
  AesSetup(context, key.data(), zeroIv);
  EXPECT_EQ(DecryptInPlace(context, cipher, 16), 16);
  EXPECT_EQ(ToHex(cipher, 16), "00112233445566778899aabbccddeeff");
}

TEST_P(AesVectors, CbcDecryptionExample) {
  AesContext context;
  KeyWithExample(context);
  std::vector<uint8_t> data = FromHex(kCipher);
  EXPECT_EQ(DecryptInPlace(context, data.data(), long(data.size())), 64);
  EXPECT_EQ(ToHex(data.data(), data.size()), kPlain);
}

// The chain carries over from call to call, also across the eight-block
// groups of the accelerated path.
TEST_P(AesVectors, SplitCallsGiveTheSameOutput) {
  std::vector<uint8_t> stream;
  for (int copy = 0; copy < 5; copy++) {
    std::vector<uint8_t> c = FromHex(kCipher);
    stream.insert(stream.end(), c.begin(), c.end());
  }
  AesContext whole;
  KeyWithExample(whole);
  std::vector<uint8_t> once = stream;
  DecryptInPlace(whole, once.data(), long(once.size()));
  // The stream is 5 × 64 = 320 bytes; cuts of 16, 32 and 48 end on block edges, and 144 is nine
  // blocks, so each piece crosses an eight-block group.
  for (size_t cut : {16, 32, 48, 144}) {
    AesContext parts;
    KeyWithExample(parts);
    std::vector<uint8_t> split = stream;
    for (size_t at = 0; at < split.size(); at += cut)
      DecryptInPlace(parts, split.data() + at, long(std::min(cut, split.size() - at)));
    EXPECT_EQ(split, once) << "cut " << cut;
  }
  EXPECT_EQ(ToHex(once.data(), 64), kPlain);
}

TEST_P(AesVectors, TailAndEmptyInputsAreLeftAlone) {
  AesContext context;
  KeyWithExample(context);
  std::vector<uint8_t> data = FromHex(kCipher);
  data.resize(40);
  const std::vector<uint8_t> before = data;
  // Of 40 bytes only two whole blocks (32 bytes) are decrypted; the last 8 bytes must stay as they
  // were.
  EXPECT_EQ(DecryptInPlace(context, data.data(), 40), 32);
  EXPECT_EQ(ToHex(data.data(), 32), std::string(kPlain).substr(0, 64));
  EXPECT_TRUE(std::equal(data.begin() + 32, data.end(), before.begin() + 32));
  EXPECT_EQ(DecryptInPlace(context, nullptr, 16), 0);
  EXPECT_EQ(DecryptInPlace(context, data.data(), 0), 0);
  EXPECT_EQ(DecryptInPlace(context, data.data(), -16), 0);
}

// The writer's CBC chain (encrypt block by block) inverts the decryption.
TEST_P(AesVectors, CbcEncryptionExample) {
  std::vector<uint8_t> key = FromHex(kKey), chain = FromHex(kIv), plain = FromHex(kPlain);
  uint8_t roundKeys[kAesRounds + 1][16];
  AesExpandKey(key.data(), roundKeys);
  std::string out;
  for (size_t at = 0; at < plain.size(); at += 16) {
    uint8_t block[16];
    // Each plaintext block is XORed with the chain value, first the IV and then the previous
    // ciphertext block, before it is encrypted.
    for (int i = 0; i < 16; i++) block[i] = plain[at + i] ^ chain[i];
    AesEncryptBlock(roundKeys, block, chain.data());
    out += ToHex(chain.data(), 16);
  }
  EXPECT_EQ(out, kCipher);
}

TEST(AesContextLife, WipeClearsEveryKeyByte) {
  AesContext context;
  KeyWithExample(context);
  context.Wipe();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&context);
  for (size_t i = 0; i < sizeof context; i++) ASSERT_EQ(bytes[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Crypt, AesVectors, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Accelerated" : "Portable"; });
