#include "crypt/crc32.h"

#include <cstring>

#include "crypt/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAV_CRC_FOLDING 1
#endif

uint32_t Crc32Table[256];

namespace {

// Slice k maps a byte that still has k more zero bytes to pass through the
// register; slice 0 is Crc32Table itself. Eight slices let one step consume
// eight bytes with eight independent lookups.
uint32_t Slices[8][256];

inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

#if TAV_CRC_FOLDING
inline __m128i Load16(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// x times the two constants in k (low half by low, high by high), plus next.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folding with carry-less multiplication: four 128-bit lanes each absorb the
// next 64 bytes by multiplying their two halves by x^(512+64) and x^512
// (reduced modulo the polynomial, bit-reflected), then the lanes fold into
// one, single 16-byte steps follow, and a Barrett reduction takes the 128-bit
// remainder down to the 32-bit register. `size` is a multiple of 16 and at
// least 64; the result equals the byte rule over the same bytes.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBlocks(uint32_t crc, const uint8_t* p, size_t size) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

  __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = Load16(p + 16);
  __m128i x3 = Load16(p + 32);
  __m128i x4 = Load16(p + 48);
  p += 64;
  size -= 64;
  while (size >= 64) {
    x1 = Fold(x1, k1k2, Load16(p));
    x2 = Fold(x2, k1k2, Load16(p + 16));
    x3 = Fold(x3, k1k2, Load16(p + 32));
    x4 = Fold(x4, k1k2, Load16(p + 48));
    p += 64;
    size -= 64;
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  while (size >= 16) {
    x1 = Fold(x1, k3k4, Load16(p));
    p += 16;
    size -= 16;
  }
  // 128 bits to 64, then to the 32-bit register.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}
#endif

uint32_t TableUpdate(uint32_t crc, const uint8_t* p, size_t size) {
  // Single bytes up to 8-byte alignment, then whole groups, then the tail; the
  // grouped step equals eight applications of the byte rule.
  while (size > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = (crc >> 8) ^ Crc32Table[(crc ^ *p++) & 0xFF];
    size--;
  }
  while (size >= 8) {
    uint32_t lo = crc ^ LoadLe32(p);
    uint32_t hi = LoadLe32(p + 4);
    crc = Slices[7][lo & 0xFF] ^ Slices[6][(lo >> 8) & 0xFF] ^ Slices[5][(lo >> 16) & 0xFF] ^ Slices[4][lo >> 24] ^
          Slices[3][hi & 0xFF] ^ Slices[2][(hi >> 8) & 0xFF] ^ Slices[1][(hi >> 16) & 0xFF] ^ Slices[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  while (size > 0) {
    crc = (crc >> 8) ^ Crc32Table[(crc ^ *p++) & 0xFF];
    size--;
  }
  return crc;
}

}  // namespace

void Crc32Init() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int step = 0; step < 8; step++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    Crc32Table[i] = c;
    Slices[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++) {
    for (int k = 1; k < 8; k++) {
      uint32_t prev = Slices[k - 1][i];
      Slices[k][i] = (prev >> 8) ^ Slices[0][prev & 0xFF];
    }
  }
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  if (Slices[7][1] == 0) Crc32Init();
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if TAV_CRC_FOLDING
  if (size >= 64 && crypt_cpu::HasPclmul()) {
    const size_t whole = size & ~size_t(15);
    crc = FoldBlocks(crc, p, whole);
    p += whole;
    size -= whole;
  }
#endif
  return TableUpdate(crc, p, size);
}
