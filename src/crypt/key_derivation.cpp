#include "crypt/key_derivation.h"

#include <cstring>

#include "crypt/sha1.h"
#include "platform/codepage.h"
#include "platform/strings.h"

KeyCache TheKeyCache;

namespace {

// The password's UTF-16 form holds at most this many characters.
constexpr int kWidePasswordChars = 127;
constexpr int kHashInputCapacity = 2 * kWidePasswordChars + kSaltSize;

bool SameSalt(const KeyCacheEntry& entry, const uint8_t* salt) {
  if (salt == nullptr) return entry.HasSalt == 0;
  return entry.HasSalt != 0 && std::memcmp(entry.Salt, salt, kSaltSize) == 0;
}

// Compares within the cache's 128 bytes only.
bool SamePassword(const KeyCacheEntry& entry, const char* password) {
  return std::strncmp(entry.Password, password, kKeyPasswordCapacity - 1) == 0;
}

const KeyCacheEntry* FindCached(const char* password, const uint8_t* salt, bool keepInput) {
  for (const KeyCacheEntry& entry : TheKeyCache.Entries) {
    if (entry.Password[0] != 0 && SamePassword(entry, password) && SameSalt(entry, salt) &&
        entry.KeepInput == uint8_t(keepInput))
      return &entry;
  }
  return nullptr;
}

void Remember(const char* password, const uint8_t* salt, bool keepInput, const uint8_t key[16], const uint8_t iv[16]) {
  KeyCacheEntry& entry = TheKeyCache.Entries[TheKeyCache.NextSlot];
  ZeroSecret(&entry, sizeof entry);
  CopyStringSafe(entry.Password, password, sizeof entry.Password);
  entry.HasSalt = salt != nullptr;
  if (salt != nullptr) std::memcpy(entry.Salt, salt, kSaltSize);
  entry.KeepInput = keepInput;
  std::memcpy(entry.Key, key, 16);
  std::memcpy(entry.Iv, iv, 16);
  TheKeyCache.NextSlot = (TheKeyCache.NextSlot + 1) % kKeyCacheSlots;
}

// The hash input: the password as UTF-16LE without terminator, then the salt.
// Returns its length. A password whose wide form would not fit 127
// characters is cut there (the conversion fails as a whole, so the cut is
// made on the narrow side, one byte at a time, until the rest converts).
int BuildHashInput(const char* password, const uint8_t* salt, uint8_t* input) {
  char narrow[kKeyPasswordCapacity];
  CopyStringSafe(narrow, password, sizeof narrow);
  WCHAR wide[kWidePasswordChars + 1];
  size_t length = StringLength(narrow);
  while (!AnsiToWide(narrow, wide, kWidePasswordChars + 1) && length > 0) narrow[--length] = 0;
  wide[kWidePasswordChars] = 0;
  ZeroSecret(narrow, sizeof narrow);
  const int chars = int(WideLength(wide));
  WideToLeBytes(wide, input, chars);
  ZeroSecret(wide, sizeof wide);
  int size = 2 * chars;
  if (salt != nullptr) {
    std::memcpy(input + size, salt, kSaltSize);
    size += kSaltSize;
  }
  return size;
}

}  // namespace

namespace {

// Rounds hashed per step of the fast path: 64 rounds of any input length fill
// whole 64-byte blocks, so the stream can be laid out once and hashed in long
// runs with only the counter bytes changing. 16384 is a multiple of it, so
// every IV point falls on the first round of a step.
constexpr int kRoundsPerStep = 64;
constexpr int kIvSpacing = kKeyDerivationRounds / 16;

void PutCounter(uint8_t* at, int i) {
  at[0] = uint8_t(i);
  at[1] = uint8_t(i >> 8);
  at[2] = uint8_t(i >> 16);
}

// The rounds as one standard SHA-1 stream. Valid when the input is kept, and
// also when it is not but the input is at most 64 bytes: no block is then
// ever hashed straight out of the input buffer.
void StreamRounds(const uint8_t* input, int size, uint32_t digest[5], uint8_t iv[16]) {
  const size_t unit = size_t(size) + 3;
  // On the stack, not static: zero-initialised statics take room in the
  // Windows module's file.
  uint8_t steps[kRoundsPerStep * (kHashInputCapacity + 3)];
  for (int r = 0; r < kRoundsPerStep; r++) std::memcpy(steps + r * unit, input, size_t(size));
  Sha1Context context;
  Sha1Init(context);
  for (int base = 0; base < kKeyDerivationRounds; base += kRoundsPerStep) {
    for (int r = 0; r < kRoundsPerStep; r++) PutCounter(steps + r * unit + size_t(size), base + r);
    if (base % kIvSpacing == 0) {
      Sha1Context copy = context;
      Sha1Update(copy, steps, unit);
      Sha1Final(copy, digest, true);
      iv[base / kIvSpacing] = uint8_t(digest[4]);
    }
    Sha1Update(context, steps, kRoundsPerStep * unit);
  }
  Sha1Final(context, digest, true);
  ZeroSecret(steps, sizeof steps);
}

// The rounds as the format defines them, the input hashed on its own in each
// round so that a block hashed out of it may overwrite it.
void RoundByRound(uint8_t* input, int size, bool keepInput, uint32_t digest[5], uint8_t iv[16]) {
  Sha1Context context;
  Sha1Init(context);
  for (int i = 0; i < kKeyDerivationRounds; i++) {
    Sha1Update(context, input, size_t(size), keepInput);
    uint8_t counter[3];
    PutCounter(counter, i);
    Sha1Update(context, counter, 3);
    if (i % kIvSpacing == 0) {
      // A finished copy gives one IV byte; the running context goes on.
      Sha1Context copy = context;
      Sha1Final(copy, digest, keepInput);
      iv[i / kIvSpacing] = uint8_t(digest[4]);
    }
  }
  Sha1Final(context, digest, keepInput);
}

}  // namespace

void ComputeKey(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16], uint8_t iv[16]) {
  uint8_t input[kHashInputCapacity];
  const int size = BuildHashInput(password, salt, input);
  uint32_t digest[5];
  if (keepInput || size <= 64)
    StreamRounds(input, size, digest, iv);
  else
    RoundByRound(input, size, keepInput, digest, iv);
  for (int w = 0; w < 4; w++)
    for (int j = 0; j < 4; j++) key[4 * w + j] = uint8_t(digest[w] >> (8 * j));
  ZeroSecret(digest, sizeof digest);
  ZeroSecret(input, sizeof input);
}

void DeriveKey(AesContext& context, const char* password, const uint8_t* salt, bool keepInput, bool skip) {
  if (password == nullptr || password[0] == 0 || skip) return;
  if (const KeyCacheEntry* hit = FindCached(password, salt, keepInput)) {
    std::memcpy(context.DerivedKey, hit->Key, 16);
    std::memcpy(context.DerivedIv, hit->Iv, 16);
  } else {
    ComputeKey(password, salt, keepInput, context.DerivedKey, context.DerivedIv);
    Remember(password, salt, keepInput, context.DerivedKey, context.DerivedIv);
  }
  AesSetup(context, context.DerivedKey, context.DerivedIv);
}

void ClearKeyCache() { ZeroSecret(&TheKeyCache, sizeof TheKeyCache); }
