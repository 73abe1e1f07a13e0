#include "crypt/key_derivation.h"

#include <cstring>

#include "crypt_test_support.h"

namespace {

const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

struct Derived {
  std::string Key, Iv;
};

Derived Compute(const char* password, const uint8_t* salt, bool keepInput) {
  uint8_t key[16], iv[16];
  ComputeKey(password, salt, keepInput, key, iv);
  return {ToHex(key, 16), ToHex(iv, 16)};
}

class KeyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearKeyCache(); }
  void TearDown() override { ClearKeyCache(); }
};

}  // namespace

using KeyDerivation = BothPaths;

// Expected values computed independently, straight from the definition, with
// python3's hashlib:
//   data = password.encode('utf-16-le') + salt; h = sha1()
//   for i in range(0x40000):
//     h.update(data + bytes([i & 255, i >> 8 & 255, i >> 16 & 255]))
//     if i % 0x4000 == 0: iv[i // 0x4000] = h.copy().digest()[19]
//   d = h.digest(); key = each 4-byte group of d[0:16] reversed
TEST_P(KeyDerivation, MatchesAnIndependentComputation) {
  Derived salted = Compute("pw", kSalt, true);
  EXPECT_EQ(salted.Key, "adc656b4c46db39ec1e1c42ad624d361");
  EXPECT_EQ(salted.Iv, "23861b043f89dcddcda950c493f547c7");
  Derived plain = Compute("secret", nullptr, true);
  EXPECT_EQ(plain.Key, "5ed5386d4f34a94c10b0e46a4b9be66e");
  EXPECT_EQ(plain.Iv, "c1650ef375d38658e713dc1f71ebc42f");
  // Inputs of at most 64 bytes never hash a block out of the input buffer.
  EXPECT_EQ(Compute("pw", kSalt, false).Key, salted.Key);
}

// From 33 characters without a salt (66 bytes) a block is hashed directly out
// of the input buffer, so the flag changes the key.
TEST_P(KeyDerivation, InputKeepingMattersForLongPasswords) {
  const char* shortest = "0123456789abcdef0123456789abcdef";  // 32: 64 bytes
  EXPECT_EQ(Compute(shortest, nullptr, true).Key, Compute(shortest, nullptr, false).Key);
  const char* longer = "0123456789abcdef0123456789abcdefg";  // 33: 66 bytes
  EXPECT_NE(Compute(longer, nullptr, true).Key, Compute(longer, nullptr, false).Key);
}

// The input-clearing derivation of a 33-character password (66 bytes, so a
// block is hashed straight out of the input buffer and overwritten with its
// schedule), checked against a model of the same rules written in python3 from
// their description: a plain SHA-1 whose transform, when the input is not
// kept, stores W64..W79 little-endian over the block it hashed in the caller's
// buffer, with updates that copy the head into the context's buffer, hash
// further whole blocks in place and keep the tail, driven by the same loop as
// above (the counter bytes always through the context's buffer).
TEST_P(KeyDerivation, ClearedInputKeepingMatchesAModelOfTheOverwrite) {
  Derived d = Compute("abcdefghijklmnopqrstuvwxyz0123456", nullptr, false);
  EXPECT_EQ(d.Key, "9fc4e6f9decb0b56205dc077db1a256a");
  EXPECT_EQ(d.Iv, "63f50cbcd2315b361e3ed6e4fd64f28c");
}

INSTANTIATE_TEST_SUITE_P(Crypt, KeyDerivation, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Accelerated" : "Portable"; });

TEST_F(KeyCacheTest, EmptyPasswordOrSkipChangesNothing) {
  AesContext context;
  std::memset(context.DerivedKey, 0x5A, 16);
  DeriveKey(context, "", kSalt, true, false);
  DeriveKey(context, nullptr, kSalt, true, false);
  DeriveKey(context, "pw", kSalt, true, true);
  EXPECT_EQ(context.DerivedKey[0], 0x5A);
  EXPECT_EQ(TheKeyCache.NextSlot, 0);
  EXPECT_EQ(TheKeyCache.Entries[0].Password[0], 0);
}

TEST_F(KeyCacheTest, KeyedContextDecryptsAndLandsInTheCache) {
  AesContext context;
  DeriveKey(context, "pw", kSalt, true, false);
  EXPECT_EQ(ToHex(context.DerivedKey, 16), "adc656b4c46db39ec1e1c42ad624d361");
  EXPECT_EQ(ToHex(context.ChainIv, 16), "23861b043f89dcddcda950c493f547c7");
  EXPECT_STREQ(TheKeyCache.Entries[0].Password, "pw");
  EXPECT_EQ(TheKeyCache.NextSlot, 1);
  // A second derivation of the same triple is a hit: no new slot.
  AesContext again;
  DeriveKey(again, "pw", kSalt, true, false);
  EXPECT_EQ(TheKeyCache.NextSlot, 1);
  EXPECT_EQ(std::memcmp(again.RoundKeys, context.RoundKeys, sizeof context.RoundKeys), 0);
}

// Salt, no salt, another salt and the input-keeping flag each make their own
// entry; two entries with different salts never share a key.
TEST_F(KeyCacheTest, SaltAndFlagAreAllPartOfTheLookup) {
  const uint8_t otherSalt[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  AesContext a, b, c, d;
  DeriveKey(a, "pw", kSalt, true, false);
  DeriveKey(b, "pw", otherSalt, true, false);
  DeriveKey(c, "pw", nullptr, true, false);
  DeriveKey(d, "pw", kSalt, false, false);
  EXPECT_EQ(TheKeyCache.NextSlot, 0) << "four distinct derivations filled the four slots";
  EXPECT_NE(std::memcmp(a.DerivedKey, b.DerivedKey, 16), 0);
  EXPECT_NE(std::memcmp(a.DerivedKey, c.DerivedKey, 16), 0);
  EXPECT_EQ(std::memcmp(a.DerivedKey, d.DerivedKey, 16), 0) << "short input: same key, own entry";
  EXPECT_EQ(ToHex(b.DerivedKey, 16), Compute("pw", otherSalt, true).Key);
}

TEST_F(KeyCacheTest, FifthPasswordReplacesTheOldest) {
  const char* passwords[] = {"one", "two", "three", "four", "five"};
  AesContext context;
  for (const char* p : passwords) DeriveKey(context, p, kSalt, true, false);
  EXPECT_STREQ(TheKeyCache.Entries[0].Password, "five");
  EXPECT_STREQ(TheKeyCache.Entries[1].Password, "two");
  DeriveKey(context, "one", kSalt, true, false);
  EXPECT_STREQ(TheKeyCache.Entries[1].Password, "one");
  EXPECT_EQ(TheKeyCache.NextSlot, 2);
  ClearKeyCache();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&TheKeyCache);
  for (size_t i = 0; i < sizeof TheKeyCache; i++) ASSERT_EQ(bytes[i], 0);
}
