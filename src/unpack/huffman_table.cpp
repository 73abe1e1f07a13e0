#include "unpack/huffman_table.h"

namespace tav {

void HuffmanTable::Build(const uint8_t* lengths, int n) {
  if (n < 0) n = 0;
  if (n > kMaxSymbols) n = kMaxSymbols;

  uint32_t count[16] = {};
  for (int s = 0; s < n; s++) count[lengths[s] & 15]++;
  for (int i = 0; i < n; i++) SymbolsByCode[i] = 0;

  count[0] = 0;
  LimitByLength[0] = 0;
  FirstIndexByLength[0] = 0;
  uint32_t next[16] = {};
  uint32_t acc = 0;
  for (int len = 1; len < 16; len++) {
    acc = (acc + count[len]) * 2;
    uint32_t limit = acc << (15 - len);
    LimitByLength[len] = limit > 65535 ? 65535 : limit;
    FirstIndexByLength[len] = FirstIndexByLength[len - 1] + count[len - 1];
    next[len] = FirstIndexByLength[len];
  }
  for (int s = 0; s < n; s++) {
    uint32_t len = lengths[s] & 15;
    if (len != 0) SymbolsByCode[next[len]++] = static_cast<uint16_t>(s);
  }
  SymbolCount = static_cast<uint32_t>(n);

  // Every 10-bit prefix: the limits only grow with the length, so the length
  // for successive prefixes is found by walking forward. A limit for L <= 10 is
  // a multiple of 2^(16-L) (or 65535, above every window), so the whole group
  // of 16-bit windows sharing a prefix decodes alike when its first one has a
  // code of at most 10 bits.
  uint32_t len = 1;
  for (uint32_t prefix = 0; prefix < (1u << kQuickBits); prefix++) {
    uint32_t window = prefix << (16 - kQuickBits);
    while (len < 15 && window >= LimitByLength[len]) len++;
    if (len > uint32_t(kQuickBits)) {
      Quick[prefix] = 0;
      continue;
    }
    uint32_t index = ((window - LimitByLength[len - 1]) >> (16 - len)) + FirstIndexByLength[len];
    if (index >= SymbolCount) index = 0;
    Quick[prefix] = static_cast<uint16_t>(SymbolsByCode[index] << 4 | len);
  }
}

uint32_t HuffmanTable::DecodeWindow(uint32_t window16, uint32_t& length) const {
  // The last of the 16 bits never takes part.
  uint32_t v = window16 & 0xFFFE;
  uint32_t len = 1;
  while (len < 15 && v >= LimitByLength[len]) len++;
  uint32_t index = ((v - LimitByLength[len - 1]) >> (16 - len)) + FirstIndexByLength[len];
  if (index >= SymbolCount) index = 0;
  length = len;
  return SymbolsByCode[index];
}

}  // namespace tav
