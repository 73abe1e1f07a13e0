#include "pack/huffman_builder.h"

#include <algorithm>
#include <cstring>

namespace tav {

namespace {

constexpr int kMaxSymbols = 512;

// Optimal (unlimited) code lengths of `count` leaves whose weights are sorted
// ascending, by the two-queue method: leaves and merged nodes are both taken
// in non-decreasing weight order, so no heap is needed. depth[i] receives the
// length of leaf i.
void HuffmanDepths(const uint32_t* weight, int count, int* depth) {
  uint64_t nodeWeight[kMaxSymbols];
  int parent[2 * kMaxSymbols];
  int leaf = 0, node = 0, made = 0;
  auto takeSmallest = [&](int& id) {
    if (leaf < count && (node >= made || weight[leaf] <= nodeWeight[node])) {
      id = leaf;
      return static_cast<uint64_t>(weight[leaf++]);
    }
    id = count + node;
    return nodeWeight[node++];
  };
  while (made < count - 1) {
    int a, b;
    uint64_t wa = takeSmallest(a);
    uint64_t wb = takeSmallest(b);
    parent[a] = parent[b] = count + made;
    nodeWeight[made++] = wa + wb;
  }
  // Internal nodes were made in order, so a node's parent comes after it:
  // walking down from the root gives every depth in one pass.
  int nodeDepth[kMaxSymbols];
  nodeDepth[count - 2] = 0;
  for (int i = count - 3; i >= 0; --i) nodeDepth[i] = nodeDepth[parent[count + i] - count] + 1;
  for (int i = 0; i < count; ++i) depth[i] = nodeDepth[parent[i] - count] + 1;
}

}  // namespace

void BuildCodeLengths(const uint32_t* freq, int n, int maxLength, uint8_t* lengths) {
  std::memset(lengths, 0, static_cast<size_t>(n));
  int order[kMaxSymbols];
  int count = 0;
  for (int s = 0; s < n; ++s)
    if (freq[s] != 0) order[count++] = s;
  if (count == 0) return;
  if (count == 1) {
    lengths[order[0]] = 1;
    return;
  }
  std::stable_sort(order, order + count, [&](int a, int b) { return freq[a] < freq[b]; });
  uint32_t weight[kMaxSymbols];
  for (int i = 0; i < count; ++i) weight[i] = freq[order[i]];
  int depth[kMaxSymbols];
  HuffmanDepths(weight, count, depth);

  // Clamp to maxLength, then restore the Kraft inequality by lengthening the
  // deepest codes that are still short enough. The sum is kept in units of
  // 2^-maxLength, so every step is exact.
  int perLength[kMaxCodeLength + 1] = {};
  for (int i = 0; i < count; ++i) ++perLength[std::min(depth[i], maxLength)];
  uint64_t kraft = 0;
  for (int l = 1; l <= maxLength; ++l) kraft += static_cast<uint64_t>(perLength[l]) << (maxLength - l);
  const uint64_t full = uint64_t{1} << maxLength;
  while (kraft > full) {
    int l = maxLength - 1;
    while (perLength[l] == 0) --l;
    --perLength[l];
    ++perLength[l + 1];
    kraft -= uint64_t{1} << (maxLength - l - 1);
  }
  // Lengthening can overshoot; shortening the longest codes where the sum
  // still allows it makes the code complete again.
  for (int l = maxLength; l >= 2; --l)
    while (perLength[l] > 0 && kraft + (uint64_t{1} << (maxLength - l)) <= full) {
      --perLength[l];
      ++perLength[l - 1];
      kraft += uint64_t{1} << (maxLength - l);
    }
  // The rarest symbols take the longest codes.
  int i = 0;
  for (int l = maxLength; l >= 1; --l)
    for (int k = 0; k < perLength[l]; ++k) lengths[order[i++]] = static_cast<uint8_t>(l);
}

void BuildCanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  int perLength[kMaxCodeLength + 1] = {};
  for (int s = 0; s < n; ++s) ++perLength[lengths[s] & 15];
  perLength[0] = 0;
  uint32_t next[kMaxCodeLength + 2] = {};
  uint32_t code = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l) {
    code = (code + static_cast<uint32_t>(perLength[l - 1])) << 1;
    next[l] = code;
  }
  for (int s = 0; s < n; ++s) {
    int l = lengths[s] & 15;
    codes[s] = l ? static_cast<uint16_t>(next[l]++) : 0;
  }
}

}  // namespace tav
