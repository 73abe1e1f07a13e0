// Password to AES key and IV: 262144 rounds of SHA-1 over the password (as
// UTF-16LE) with the optional 8-byte salt and a 3-byte round counter. The last
// four keys derived stay in KeyCache, looked up by password, salt and the
// SHA-1 input-keeping flag, so entries that share a salt are derived once.
#pragma once

#include <cstdint>

#include "crypt/aes.h"

constexpr int kKeyCacheSlots = 4;
constexpr int kKeyPasswordCapacity = 128;
constexpr int kKeyDerivationRounds = 0x40000;
constexpr int kSaltSize = 8;

struct KeyCacheEntry {
  uint8_t Key[16];
  uint8_t Iv[16];
  char Password[kKeyPasswordCapacity];
  uint8_t HasSalt;
  uint8_t Salt[kSaltSize];
  uint8_t KeepInput;
};

struct KeyCache {
  KeyCacheEntry Entries[kKeyCacheSlots];
  int NextSlot;
};

// The process-wide cache (zero at start).
extern KeyCache TheKeyCache;

// Keys `context` for `password` (narrow, NUL-terminated; only its first 127
// bytes count) and `salt` (8 bytes, or null). Does nothing when the password
// is null or empty, or `skip` is set: the context then keeps its key.
void DeriveKey(AesContext& context, const char* password, const uint8_t* salt, bool keepInput, bool skip);

// The derivation itself, without the cache.
void ComputeKey(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16], uint8_t iv[16]);

// Zeroes every cached password and key (at the end of a run).
void ClearKeyCache();
