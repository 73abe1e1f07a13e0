/*
 * AES-128 with lookup tables computed at first use, plus AES-NI and VAES paths on x86 that are
 * chosen at run time through crypt_cpu. AesSetup turns a key into the decryption schedule held in
 * AesContext: round keys reversed, with InvMixColumns applied to the inner ones. Both the Td-table
 * path and the aesdec instructions need this form. DecryptInPlace then runs CBC over whole blocks
 * and carries ChainIv from one call to the next. AesExpandKey and AesEncryptBlock use the forward
 * schedule for the writer. The table-based routines call AesInit before they read Sbox, InvSbox or
 * Td; the hardware paths use no tables.
 */
#include "crypt/aes.h"

#include <cstring>

#include "crypt/cpu_features.h"
#include "platform/strings.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates every intrinsic path; other targets compile only the portable code.
#define TAV_X86 1
#endif

namespace {

// All zero until BuildTables runs; AesInit takes Sbox[0] == 0 as "not built", because the built
// entry is 0x63.
uint8_t Sbox[256];
uint8_t InvSbox[256];
// Td[x]: InvSbox[x] times column 0 of the InvMixColumns matrix, as a
// little-endian column word (row 0 in the low byte). Column r is the same word
// rotated by r bytes; one table instead of four keeps the module small (these
// tables take file room on Windows), and only processors without AES-NI use
// them.
uint32_t Td[256];

// Used here only with n of 8, 16 and 24.
inline uint32_t Rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Multiplies by x in GF(2^8): shift left, and reduce with 0x1B when the top bit falls out;
// Xtime(0x80) is 0x1B.
inline uint8_t Xtime(uint8_t v) { return uint8_t((v << 1) ^ ((v & 0x80) ? 0x1B : 0)); }

// Shift-and-add: each set bit of b adds the current a, and a doubles at every step, so Multiply(s,
// 14) is 2s ^ 4s ^ 8s.
uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1, a = Xtime(a))
    if (b & 1) product ^= a;
  return product;
}

inline uint8_t Rotl8(uint8_t v, int n) { return uint8_t((v << n) | (v >> (8 - n))); }

void BuildTables() {
  // Powers and logarithms of the generator 3 give the multiplicative inverse.
  uint8_t power[255];
  uint8_t logarithm[256] = {};
  // x ^= Xtime(x) multiplies by 3, which runs through all 255 non-zero elements, so every a other
  // than 0 gets a logarithm.
  uint8_t x = 1;
  for (int i = 0; i < 255; i++) {
    power[i] = x;
    logarithm[x] = uint8_t(i);
    x ^= Xtime(x);
  }
  for (int a = 0; a < 256; a++) {
    // a^-1 = 3^(255 - log a); the % 255 sends a = 1 (log 0) to power[0] = 1. Zero has no inverse
    // and maps to 0.
    uint8_t inverse = a == 0 ? 0 : power[(255 - logarithm[a]) % 255];
    // The affine step: the inverse XOR its rotations by 1 to 4, XOR 0x63; for a = 0 this gives
    // Sbox[0] = 0x63.
    uint8_t s = inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63;
    Sbox[a] = s;
    InvSbox[s] = uint8_t(a);
  }
  for (int a = 0; a < 256; a++) {
    uint8_t s = InvSbox[a];
    // Coefficients 14, 9, 13, 11 for rows 0 to 3. Rotating left by 8 gives 11, 14, 9, 13, which is
    // column 1.
    uint32_t column = uint32_t(Multiply(s, 14)) | uint32_t(Multiply(s, 9)) << 8 | uint32_t(Multiply(s, 13)) << 16 |
                      uint32_t(Multiply(s, 11)) << 24;
    Td[a] = column;
  }
}

// Only AesSetup uses this, on the inner round keys, so that the equivalent inverse cipher can XOR
// them after the combined lookup.
void InvMixColumns(uint8_t block[16]) {
  for (int c = 0; c < 4; c++) {
    uint8_t* col = block + 4 * c;
    uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = Multiply(a0, 14) ^ Multiply(a1, 11) ^ Multiply(a2, 13) ^ Multiply(a3, 9);
    col[1] = Multiply(a0, 9) ^ Multiply(a1, 14) ^ Multiply(a2, 11) ^ Multiply(a3, 13);
    col[2] = Multiply(a0, 13) ^ Multiply(a1, 9) ^ Multiply(a2, 14) ^ Multiply(a3, 11);
    col[3] = Multiply(a0, 11) ^ Multiply(a1, 13) ^ Multiply(a2, 9) ^ Multiply(a3, 14);
  }
}

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The equivalent inverse cipher on one block: each round takes byte r of
// output column c from input column c - r (InvShiftRows), through InvSbox and
// InvMixColumns in one lookup.
void DecryptBlockPortable(const AesContext& context, const uint8_t in[16], uint8_t out[16]) {
  uint32_t s[4], t[4];
  // RoundKeys[0] is the last encryption round key, so this undoes the final AddRoundKey.
  for (int c = 0; c < 4; c++) s[c] = LoadLe32(in + 4 * c) ^ LoadLe32(context.RoundKeys[0] + 4 * c);
  for (int round = 1; round < kAesRounds; round++) {
    for (int c = 0; c < 4; c++)
      t[c] = Td[s[c] & 0xFF] ^ Rotl32(Td[(s[(c + 3) & 3] >> 8) & 0xFF], 8) ^
             Rotl32(Td[(s[(c + 2) & 3] >> 16) & 0xFF], 16) ^ Rotl32(Td[s[(c + 1) & 3] >> 24], 24) ^
             LoadLe32(context.RoundKeys[round] + 4 * c);
    std::memcpy(s, t, sizeof s);
  }
  // The last round has no InvMixColumns, so it uses plain InvSbox with the same byte selection.
  for (int c = 0; c < 4; c++) {
    uint32_t v = uint32_t(InvSbox[s[c] & 0xFF]) | uint32_t(InvSbox[(s[(c + 3) & 3] >> 8) & 0xFF]) << 8 |
                 uint32_t(InvSbox[(s[(c + 2) & 3] >> 16) & 0xFF]) << 16 |
                 uint32_t(InvSbox[s[(c + 1) & 3] >> 24]) << 24;
    StoreLe32(out + 4 * c, v ^ LoadLe32(context.RoundKeys[kAesRounds] + 4 * c));
  }
}

long DecryptPortable(AesContext& context, uint8_t* buffer, long blocks) {
  uint8_t plain[16];
  for (long i = 0; i < blocks; i++) {
    uint8_t* block = buffer + 16 * i;
    // Decrypts into a temporary, because the ciphertext must still be read after the XOR.
    DecryptBlockPortable(context, block, plain);
    for (int k = 0; k < 16; k++) plain[k] ^= context.ChainIv[k];
    // Saved before the block is overwritten; it is the chain value for the next block, or for the
    // next call.
    std::memcpy(context.ChainIv, block, 16);
    std::memcpy(block, plain, 16);
  }
  // Bytes of a trailing partial block are not touched.
  return blocks * 16;
}

#ifdef TAV_X86
// aesdec does InvShiftRows, InvSubBytes and InvMixColumns, then XORs the key, so it needs the
// InvMixColumns-transformed keys that AesSetup stores; aesdeclast leaves out InvMixColumns.
__attribute__((target("aes,sse2"))) inline __m128i DecryptNi(__m128i v, const __m128i* k) {
  v = _mm_xor_si128(v, k[0]);
  for (int r = 1; r < kAesRounds; r++) v = _mm_aesdec_si128(v, k[r]);
  return _mm_aesdeclast_si128(v, k[kAesRounds]);
}

// CBC decryption is parallel across blocks: eight are kept in flight so that
// the latency of each round instruction is hidden.
__attribute__((target("aes,sse2"))) void DecryptBlocksNi(AesContext& context, uint8_t* buffer, long blocks) {
  __m128i k[kAesRounds + 1];
  for (int r = 0; r <= kAesRounds; r++) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(context.RoundKeys[r]));
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(context.ChainIv));
  __m128i* p = reinterpret_cast<__m128i*>(buffer);
  long i = 0;
  for (; i + 8 <= blocks; i += 8) {
    // Fully unrolled, so that the eight blocks stay in registers; the
    // ciphertext for the chain is read back from the buffer, last block
    // first, before each place is overwritten.
    __m128i v[8];
    // Block i + 7's ciphertext is the chain for the next group and is overwritten in this one, so
    // it is loaded first.
    const __m128i nextChain = _mm_loadu_si128(p + i + 7);
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) v[j] = _mm_xor_si128(_mm_loadu_si128(p + i + j), k[0]);
#pragma GCC unroll 9
    for (int r = 1; r < kAesRounds; r++) {
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) v[j] = _mm_aesdec_si128(v[j], k[r]);
    }
#pragma GCC unroll 8
    for (int j = 7; j > 0; j--)
      _mm_storeu_si128(p + i + j, _mm_xor_si128(_mm_aesdeclast_si128(v[j], k[kAesRounds]), _mm_loadu_si128(p + i + j - 1)));
    _mm_storeu_si128(p + i, _mm_xor_si128(_mm_aesdeclast_si128(v[0], k[kAesRounds]), chain));
    chain = nextChain;
  }
  // The remaining blocks, fewer than eight, one at a time.
  for (; i < blocks; i++) {
    __m128i c = _mm_loadu_si128(p + i);
    _mm_storeu_si128(p + i, _mm_xor_si128(DecryptNi(c, k), chain));
    chain = c;
  }
  // Stored back so that the next call continues the same CBC stream.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(context.ChainIv), chain);
}

// Sixteen blocks per step as eight pairs in 256-bit registers. The chain
// value of each pair is the pair one block earlier in the buffer, read before
// that place is overwritten (the pairs are stored last first).
__attribute__((target("vaes,avx2,aes"))) long DecryptBlocksVaes(AesContext& context, uint8_t* buffer, long blocks) {
  // Each round key is copied into both 128-bit halves, because the 256-bit instructions work on
  // each half separately.
  __m256i k[kAesRounds + 1];
  for (int r = 0; r <= kAesRounds; r++)
    k[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(context.RoundKeys[r])));
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(context.ChainIv));
  long i = 0;
  for (; i + 16 <= blocks; i += 16) {
    uint8_t* base = buffer + 16 * i;
    __m256i v[8];
    const __m128i nextChain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 16 * 15));
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++)
      v[j] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 32 * j)), k[0]);
#pragma GCC unroll 9
    for (int r = 1; r < kAesRounds; r++) {
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) v[j] = _mm256_aesdec_epi128(v[j], k[r]);
    }
#pragma GCC unroll 8
    for (int j = 7; j > 0; j--) {
      // Pair j holds blocks 2j and 2j+1; their chain values are blocks 2j-1 and 2j, the 32 bytes
      // that start 16 bytes earlier. Pair j-1 is stored later, so block 2j-1 is still ciphertext
      // here.
      const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 32 * j - 16));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + 32 * j),
                          _mm256_xor_si256(_mm256_aesdeclast_epi128(v[j], k[kAesRounds]), previous));
    }
    // For pair 0 the low half is the carried chain and the high half is block 0's ciphertext.
    const __m256i first = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base)), chain);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(base),
                        _mm256_xor_si256(_mm256_aesdeclast_epi128(v[0], k[kAesRounds]), first));
    chain = nextChain;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(context.ChainIv), chain);
  // Clears the upper register halves so that SSE code running afterwards does not pay the
  // AVX-to-SSE transition cost.
  _mm256_zeroupper();
  // The blocks done, a multiple of 16; DecryptInPlace hands the rest to DecryptBlocksNi.
  return i;
}

// Takes the forward schedule from AesExpandKey as it is.
__attribute__((target("aes,sse2"))) void EncryptBlockNi(const uint8_t roundKeys[kAesRounds + 1][16],
                                                         const uint8_t in[16], uint8_t out[16]) {
  __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[0])));
  for (int r = 1; r < kAesRounds; r++)
    v = _mm_aesenc_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[r])));
  v = _mm_aesenclast_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[kAesRounds])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}
#endif

// One encryption round's SubBytes, ShiftRows and (unless last) MixColumns.
void EncryptRound(uint8_t s[16], bool last) {
  uint8_t t[16];
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) t[4 * c + r] = Sbox[s[4 * ((c + r) & 3) + r]];
  if (!last) {
    for (int c = 0; c < 4; c++) {
      uint8_t* col = t + 4 * c;
      // col[0] ^ all ^ 2(col[0] ^ col[1]) works out to 2a0 ^ 3a1 ^ a2 ^ a3, the MixColumns row,
      // using only Xtime.
      uint8_t all = col[0] ^ col[1] ^ col[2] ^ col[3];
      // Kept because col[0] is rewritten before col[3] needs its old value.
      uint8_t first = col[0];
      col[0] ^= all ^ Xtime(col[0] ^ col[1]);
      col[1] ^= all ^ Xtime(col[1] ^ col[2]);
      col[2] ^= all ^ Xtime(col[2] ^ col[3]);
      col[3] ^= all ^ Xtime(col[3] ^ first);
    }
  }
  std::memcpy(s, t, 16);
}

}  // namespace

// Starts with zeroed key material.
AesContext::AesContext() { Wipe(); }

// Wipes on destruction so no key bytes stay in freed memory.
AesContext::~AesContext() { Wipe(); }

void AesContext::Wipe() { ZeroSecret(this, sizeof *this); }

void AesInit() {
  // Building twice gives the same tables; the check only skips the repeat work.
  if (Sbox[0] == 0) BuildTables();
}

void AesExpandKey(const uint8_t key[16], uint8_t roundKeys[kAesRounds + 1][16]) {
  AesInit();
  std::memcpy(roundKeys[0], key, 16);
  uint8_t rcon = 1;
  for (int r = 1; r <= kAesRounds; r++) {
    const uint8_t* prev = roundKeys[r - 1];
    uint8_t* next = roundKeys[r];
    // RotWord and SubWord on the previous key's last word (bytes 13, 14, 15, 12), with rcon XOR-ed
    // into the first byte.
    uint8_t t[4] = {uint8_t(Sbox[prev[13]] ^ rcon), Sbox[prev[14]], Sbox[prev[15]], Sbox[prev[12]]};
    // Bytes 0 to 3 take the transformed word; each later byte XORs the byte four places back in
    // the new key.
    for (int i = 0; i < 16; i++) next[i] = prev[i] ^ (i < 4 ? t[i] : next[i - 4]);
    // rcon doubles through Xtime: 1, 2, 4 up to 0x80, then 0x1B and 0x36.
    rcon = Xtime(rcon);
  }
}

void AesSetup(AesContext& context, const uint8_t key[16], const uint8_t iv[16]) {
  std::memcpy(context.ChainIv, iv, 16);
  uint8_t forward[kAesRounds + 1][16];
  AesExpandKey(key, forward);
  for (int r = 0; r <= kAesRounds; r++) {
    // Reverse order. Only rounds 1 to 9 get InvMixColumns, because no MixColumns stands next to
    // the first or last key.
    std::memcpy(context.RoundKeys[r], forward[kAesRounds - r], 16);
    if (r > 0 && r < kAesRounds) InvMixColumns(context.RoundKeys[r]);
  }
  // The forward schedule is secret too.
  ZeroSecret(forward, sizeof forward);
}

long DecryptInPlace(AesContext& context, uint8_t* buffer, long length) {
  if (buffer == nullptr || length <= 0) return 0;
  // Example: length 40 gives 2 blocks; 32 bytes are decrypted and the last 8 are left as they are.
  const long blocks = length / 16;
#ifdef TAV_X86
  if (crypt_cpu::HasAesNi()) {
    // VAES takes groups of 16 blocks and returns how many it did; the AES-NI routine finishes the
    // rest, including groups of fewer than eight.
    long done = crypt_cpu::HasVaes() ? DecryptBlocksVaes(context, buffer, blocks) : 0;
    DecryptBlocksNi(context, buffer + 16 * done, blocks - done);
    return blocks * 16;
  }
#endif
  // Only the portable path needs the tables.
  AesInit();
  return DecryptPortable(context, buffer, blocks);
}

void AesEncryptBlock(const uint8_t roundKeys[kAesRounds + 1][16], const uint8_t in[16], uint8_t out[16]) {
#ifdef TAV_X86
  if (crypt_cpu::HasAesNi()) {
    EncryptBlockNi(roundKeys, in, out);
    return;
  }
#endif
  AesInit();
  uint8_t s[16];
  for (int i = 0; i < 16; i++) s[i] = in[i] ^ roundKeys[0][i];
  for (int r = 1; r <= kAesRounds; r++) {
    EncryptRound(s, r == kAesRounds);
    for (int i = 0; i < 16; i++) s[i] ^= roundKeys[r][i];
  }
  std::memcpy(out, s, 16);
}
