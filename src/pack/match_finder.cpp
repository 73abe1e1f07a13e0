#include "pack/match_finder.h"

#include <bit>
#include <cstring>

namespace tav {

static_assert(std::endian::native == std::endian::little, "MatchLength counts equal bytes from the low end");

MatchFinder::MatchFinder(bool trees)
    : buf_(kWindow + kChunk + 16),
      head4_(size_t{1} << kHash4Bits),
      head3_(size_t{1} << kHash3Bits),
      head2_(size_t{1} << 16),
      prev_(trees ? 0 : kWindow),
      son_(trees ? 2 * kCyclic : 0) {}

// The tree of the position's hash is searched from its root (the newest
// earlier position with that hash) towards older ones. Every node visited is
// hung into the new position's left subtree (its bytes compare lower) or
// right subtree; `len0`/`len1` are the lengths known common with everything
// still to be met on either side, so comparisons start there. A stale or
// out-of-reach node ends both subtrees, as does the depth limit; a match of
// `limit` bytes adopts the node's own subtrees. Matches are only reported
// after all their bytes compared equal, so a damaged tree costs compression
// and never correctness.
int MatchFinder::TreeStep(uint64_t pos, uint32_t limit, int depth, uint32_t* lengths, uint32_t* distances) {
  const uint8_t* cur = At(pos);
  const uint32_t v = Load32(cur);
  const uint32_t h4 = (v * 2654435761u) >> (32 - kHash4Bits);
  const uint32_t p32 = static_cast<uint32_t>(pos);
  uint32_t cand = head4_[h4];
  head4_[h4] = p32;
  InsertShort(pos, v);
  const uint32_t reach = MaxDistance(pos);
  uint32_t* son = son_.data();
  const size_t slot = static_cast<size_t>(pos % kCyclic);
  uint32_t* ptr0 = son + 2 * slot + 1;  // where the next greater node goes
  uint32_t* ptr1 = son + 2 * slot;      // where the next lower node goes
  uint32_t len0 = 0, len1 = 0, best = 3;
  uint32_t lastDist = 0;
  int n = 0;
  for (;;) {
    const uint32_t d = p32 - cand;
    if (depth-- <= 0 || d <= lastDist || d > reach) {
      *ptr0 = *ptr1 = p32;  // empty: a self link is never believed
      break;
    }
    lastDist = d;
    uint32_t* pair = son + 2 * static_cast<size_t>((pos - d) % kCyclic);
    const uint8_t* m = cur - d;
    uint32_t len = len0 < len1 ? len0 : len1;
    if (m[len] == cur[len]) {
      len = len + 1 + MatchLength(cur + len + 1, m + len + 1, limit - len - 1 > limit ? 0 : limit - len - 1);
      if (len > limit) len = limit;
      if (len > best && lengths) {
        // The prefix the tree vouches for is only trusted for ordering: a
        // position entered near the end of the data then known compared
        // fewer bytes than later ones see. Reported lengths are counted.
        const uint32_t real = MatchLength(cur, m, limit);
        if (real > best) {
          best = real;
          lengths[n] = real;
          distances[n] = d;
          ++n;
        }
      }
      if (len >= limit) {
        *ptr1 = pair[0];
        *ptr0 = pair[1];
        break;
      }
    }
    if (m[len] < cur[len]) {
      *ptr1 = cand;
      ptr1 = pair + 1;
      cand = *ptr1;
      len1 = len;
    } else {
      *ptr0 = cand;
      ptr0 = pair;
      cand = *ptr0;
      len0 = len;
    }
  }
  return n;
}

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
