#include "crypt/crc32.h"

#include <cstring>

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
