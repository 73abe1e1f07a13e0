// SHA-1 (FIPS 180) with one twist the key derivation depends on: with
// `keepInput` clear, a complete 64-byte block hashed directly out of the
// caller's buffer is left holding the last 16 words of its message schedule.
// The digest of that call is standard either way; only a buffer that is hashed
// again afterwards sees the difference. Archives of unpack version 36 and later
// derive their keys with `keepInput` set, older ones with it clear.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context {
  uint32_t State[5];
  uint64_t BitCount;
  uint8_t Buffer[64];
};

void Sha1Init(Sha1Context& context);
// Compresses one block. With `keepInput` clear the block's word k (native
// byte order) afterwards holds schedule word W(64 + k).
void Sha1Transform(Sha1Context& context, uint8_t* block, bool keepInput);
// Complete blocks that lie wholly in `data` are compressed in place there, so
// with `keepInput` clear `data` may change.
void Sha1Update(Sha1Context& context, uint8_t* data, size_t length, bool keepInput);
// For data that must not change.
void Sha1Update(Sha1Context& context, const void* data, size_t length);
// Pads, gives the five chaining words and clears the context.
void Sha1Final(Sha1Context& context, uint32_t digest[5], bool keepInput);

// The 20-byte digest of `data` in its standard (big-endian) form.
void Sha1Digest(const void* data, size_t length, uint8_t digest[20]);
