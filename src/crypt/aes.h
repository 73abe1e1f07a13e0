// AES-128 (FIPS 197): the key schedule, CBC decryption for archives, and one
// block encryption for the writer's CBC chain. The tables are computed once
// from arithmetic in GF(2^8) (polynomial 0x11B, affine constant 0x63), so the
// module carries no table data. AES-NI is used when the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kAesBlock = 16;
constexpr int kAesRounds = 10;

// One decryption stream. Every key byte it holds is zeroed when it goes away.
struct AesContext {
  // The CBC chaining value: the derived IV, then the last ciphertext block.
  uint8_t ChainIv[16];
  // Round keys in the order the equivalent inverse cipher applies them: the
  // last encryption round key first, InvMixColumns applied to rounds 1 to 9.
  uint8_t RoundKeys[kAesRounds + 1][16];
  // Key and IV last derived or taken from the key cache.
  uint8_t DerivedKey[16];
  uint8_t DerivedIv[16];

  AesContext();
  ~AesContext();
  AesContext(const AesContext&) = delete;
  AesContext& operator=(const AesContext&) = delete;
  // All key material back to zero.
  void Wipe();
};

// Builds the tables when they are not built yet (their S-box entry 0 is 0).
void AesInit();

// ChainIv := iv; the decryption round keys from `key`.
void AesSetup(AesContext& context, const uint8_t key[16], const uint8_t iv[16]);

// CBC decryption of length / 16 whole blocks in place, the chain carried on
// from the previous call; bytes after the last whole block stay as they are.
// Returns the number of bytes decrypted; 0 for a null buffer or length <= 0.
long DecryptInPlace(AesContext& context, uint8_t* buffer, long length);

// The encryption key schedule: 11 round keys of 16 bytes.
void AesExpandKey(const uint8_t key[16], uint8_t roundKeys[kAesRounds + 1][16]);
// Encrypts one block with an expanded encryption schedule (the writer's CBC).
void AesEncryptBlock(const uint8_t roundKeys[kAesRounds + 1][16], const uint8_t in[16], uint8_t out[16]);
