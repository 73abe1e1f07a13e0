// MatchFinder: the history of the LZ writer and the hash chains over it.
//
// Positions are absolute 64-bit counts of every byte the encoder has taken in
// since it was made; the tables keep their low 32 bits, and a table entry is
// only believed after its distance has been checked against the usable history
// and its bytes compared, so stale entries (from forgotten or rolled-back data)
// can cost a comparison but never produce a wrong match.
//
// The buffer holds the last 4 MiB window plus one chunk of new input; when a
// chunk does not fit, the window part slides to the front.
//
// Two kinds of index: hash chains (the greedy levels: a list of earlier
// positions per hash, newest first), or, for the least-cost parser, binary
// trees: per 4-byte hash, the earlier positions ordered by the bytes that
// follow them, newest at the root. A tree search visits few candidates to
// find the matches of every length, and re-roots the tree at the new position
// as it goes, so that searching a position is also entering it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tav {

class MatchFinder {
 public:
  static constexpr uint32_t kWindow = 0x400000;  // the decoder's window: 4 MiB
  static constexpr size_t kChunk = size_t{1} << 20;
  static constexpr uint32_t kMaxMatch = 260;

  explicit MatchFinder(bool trees = false);
  bool Trees() const { return !son_.empty(); }
  // Tree mode: the longest comparison of an insertion without search.
  void SetTreeNice(uint32_t nice) { treeNice_ = nice < 4 ? 4 : nice > kMaxMatch ? kMaxMatch : nice; }

  // End of the data taken in (absolute position of the next byte).
  uint64_t End() const { return end_; }
  // Makes all data taken in so far unusable for matches (a new, non-solid
  // stream starts at End()).
  void Forget() { validStart_ = end_; }
  // Start of the usable history (absolute position).
  uint64_t ValidStart() const { return validStart_; }
  // Drops the data after absolute position `end` (which must not be beyond
  // End()), as if it had never been taken in, and restores the start of the
  // usable history that was current at that point.
  void Rollback(uint64_t end, uint64_t validStart);
  // Appends n (at most kChunk) bytes, sliding the window when needed.
  void Append(const uint8_t* data, size_t n);

  const uint8_t* At(uint64_t pos) const { return buf_.data() + (pos - base_); }
  // Longest distance a match at `pos` may use.
  uint32_t MaxDistance(uint64_t pos) const {
    uint64_t h = pos - validStart_;
    return h < kWindow ? static_cast<uint32_t>(h) : kWindow;
  }

  // Enters `pos` into the hash tables; positions with fewer than four bytes
  // after them are left out.
  void Insert(uint64_t pos) {
    if (pos + 4 > end_) return;
    if (Trees()) {
      const uint64_t left = end_ - pos;
      TreeStep(pos, left < treeNice_ ? static_cast<uint32_t>(left) : treeNice_, kTreeSkipDepth, nullptr, nullptr);
      return;
    }
    const uint8_t* p = At(pos);
    uint32_t v = Load32(p);
    uint32_t h4 = (v * 2654435761u) >> (32 - kHash4Bits);
    uint32_t p32 = static_cast<uint32_t>(pos);
    prev_[p32 & (kWindow - 1)] = head4_[h4];
    head4_[h4] = p32;
    InsertShort(pos, v);
  }

  // Tree mode: the matches at `pos` of increasing length, each at the nearest
  // distance the search met for it (among up to `depth` candidates), and
  // enters `pos`. Lengths are compared up to `nice` bytes (a match that long
  // is then extended up to maxLen). Returns how many were written (at most
  // kMaxMatch); a length below 4 is never reported. The caller checks each
  // match against the shortest length usable at its distance.
  int SearchTree(uint64_t pos, uint32_t maxLen, int depth, uint32_t nice, uint32_t* lengths, uint32_t* distances) {
    if (pos + 4 > end_) return 0;
    const uint32_t limit = nice < maxLen ? nice : maxLen;
    int n = TreeStep(pos, limit < 4 ? 4 : limit, depth, lengths, distances);
    if (n > 0 && lengths[n - 1] == limit && limit < maxLen)
      lengths[n - 1] = MatchLength(At(pos), At(pos) - distances[n - 1], maxLen);
    return n;
  }

  // Longest match at `pos` among the hash chain's candidates (up to `depth`
  // of them), at most maxLen bytes, preferring the nearest of equal length.
  // `minLenFor` gives the shortest length worth taking at a distance. Once a
  // match of `good` bytes is found only a quarter of the remaining depth is
  // searched, and the search stops at `nice` bytes. Returns the length (0:
  // none).
  template <typename MinLen>
  uint32_t FindLongest(uint64_t pos, uint32_t maxLen, int depth, uint32_t good, uint32_t nice, MinLen minLenFor,
                       uint32_t* distance) const;
  // The latest earlier position with the same three (two) bytes, as a
  // distance, or 0.
  uint32_t Recent3(uint64_t pos) const { return Recent(pos, head3_[Hash3(pos)]); }
  uint32_t Recent2(uint64_t pos) const { return Recent(pos, head2_[Load32(At(pos)) & 0xFFFF]); }

  static uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t maxLen);

 private:
  static constexpr int kHash4Bits = 20;
  static constexpr int kHash3Bits = 16;
  // Tree nodes are kept for a window of this many positions, so that the
  // oldest one a 4 MiB distance reaches still has its own slot.
  static constexpr uint64_t kCyclic = uint64_t{kWindow} + 1;
  // Candidates an insertion without search visits at most.
  static constexpr int kTreeSkipDepth = 16;

  void InsertShort(uint64_t pos, uint32_t v) {
    uint32_t p32 = static_cast<uint32_t>(pos);
    head3_[((v & 0xFFFFFF) * 506832829u) >> (32 - kHash3Bits)] = p32;
    head2_[v & 0xFFFF] = p32;
  }
  // Searches and re-roots the tree of `pos` (bytes compared up to `limit`,
  // which must not exceed the data left); records improving matches when
  // `lengths` is given.
  int TreeStep(uint64_t pos, uint32_t limit, int depth, uint32_t* lengths, uint32_t* distances);

  static uint32_t Load32(const uint8_t* p);
  uint32_t Hash3(uint64_t pos) const {
    return ((Load32(At(pos)) & 0xFFFFFF) * 506832829u) >> (32 - kHash3Bits);
  }
  uint32_t Recent(uint64_t pos, uint32_t cand) const {
    if (pos + 4 > end_) return 0;
    uint32_t d = static_cast<uint32_t>(pos) - cand;
    return d != 0 && d <= MaxDistance(pos) ? d : 0;
  }

  std::vector<uint8_t> buf_;
  uint64_t base_ = 1;  // absolute position of buf_[0]; 0 is never a position
  uint64_t end_ = 1;
  uint64_t validStart_ = 1;
  std::vector<uint32_t> head4_, head3_, head2_, prev_;
  uint32_t treeNice_ = kMaxMatch;
  std::vector<uint32_t> son_;  // tree mode: two children per position slot
};

template <typename MinLen>
uint32_t MatchFinder::FindLongest(uint64_t pos, uint32_t maxLen, int depth, uint32_t good, uint32_t nice,
                                  MinLen minLenFor, uint32_t* distance) const {
  if (pos + 4 > end_ || maxLen < 4) return 0;
  const uint8_t* cur = At(pos);
  const uint32_t p32 = static_cast<uint32_t>(pos);
  const uint32_t limit = MaxDistance(pos);
  uint32_t h4 = (Load32(cur) * 2654435761u) >> (32 - kHash4Bits);
  uint32_t cand = head4_[h4];
  uint32_t best = 0, lastDist = 0;
  while (depth-- > 0) {
    uint32_t d = p32 - cand;
    // Distances grow along a sound chain; anything else is a stale link.
    if (d <= lastDist || d > limit) break;
    lastDist = d;
    const uint8_t* m = cur - d;
    // The byte just past the current best decides most candidates at once.
    if (m[best] == cur[best]) {
      uint32_t len = MatchLength(cur, m, maxLen);
      if (len > best && len >= minLenFor(d)) {
        if (best < good && len >= good) depth >>= 2;
        best = len;
        *distance = d;
        if (len >= nice || len >= maxLen) break;
      }
    }
    cand = prev_[cand & (kWindow - 1)];
  }
  return best;
}

}  // namespace tav
