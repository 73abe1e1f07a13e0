#include "pack/match_finder.h"

#include <bit>
#include <cstring>

namespace tav {

static_assert(std::endian::native == std::endian::little, "MatchLength counts equal bytes from the low end");

MatchFinder::MatchFinder()
    : buf_(kWindow + kChunk + 16),
      head4_(size_t{1} << kHash4Bits),
      head3_(size_t{1} << kHash3Bits),
      head2_(size_t{1} << 16),
      prev_(kWindow) {}

uint32_t MatchFinder::Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t MatchFinder::MatchLength(const uint8_t* a, const uint8_t* b, uint32_t maxLen) {
  uint32_t n = 0;
  while (n + 8 <= maxLen) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8;
    n += 8;
  }
  while (n < maxLen && a[n] == b[n]) ++n;
  return n;
}

void MatchFinder::Rollback(uint64_t end, uint64_t validStart) {
  validStart_ = validStart;
  if (end >= base_) {
    end_ = end;
  } else {
    // The window before `end` has slid out already: start an empty history.
    base_ = end_ = end;
  }
  if (validStart_ > end_) validStart_ = end_;
  if (validStart_ < base_) validStart_ = base_;
}

void MatchFinder::Append(const uint8_t* data, size_t n) {
  size_t used = static_cast<size_t>(end_ - base_);
  if (used + n > kWindow + kChunk) {
    size_t keep = used < kWindow ? used : kWindow;
    std::memmove(buf_.data(), buf_.data() + (used - keep), keep);
    base_ = end_ - keep;
    used = keep;
    if (validStart_ < base_) validStart_ = base_;
  }
  std::memcpy(buf_.data() + used, data, n);
  end_ += n;
}

}  // namespace tav
