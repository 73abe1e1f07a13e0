/*
 * Computes SHA-1 with a portable compression function or, on x86 processors that report SHA
 * extensions, a SHA-NI one chosen at run time. Sha1Update keeps a partial block in the context's
 * Buffer and compresses later whole blocks straight out of the caller's data. With keepInput
 * clear, every compressed block is overwritten with the last 16 words of its message schedule.
 * Sha1Final pads, copies out the five state words and zeroes the context, so Sha1Init must run
 * again before the context is reused.
 */
#include "crypt/sha1.h"

#include <cstring>
#include <utility>

#include "crypt/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAV_X86 1
#endif

namespace {

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The 16-word circular message schedule: W0..W15 from the block (big-endian),
// then W16..W79 each written over the word it replaces.
inline uint32_t NextWord(uint32_t* w, int t) {
  // Masking with 15 maps t+13, t+8 and t+2 to t-3, t-8 and t-14, and the slot being replaced holds
  // W(t-16). For t = 20 the words read are W17, W12, W6 and W4.
  uint32_t v = Rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
  w[t & 15] = v;
  return v;
}

void CompressPortable(uint32_t state[5], uint32_t* w) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; t++) {
    uint32_t wt = t < 16 ? w[t] : NextWord(w, t);
    uint32_t f, k;
    if (t < 20) {
      // Shorter form of (b AND c) OR (NOT b AND d).
      f = d ^ (b & (c ^ d));
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      // The majority of b, c and d.
      f = (b & c) | (d & (b | c));
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t next = Rotl(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

#ifdef TAV_X86
// The state of one block's compression between groups of four rounds.
struct NiRounds {
  __m128i abcd, e, saved;
  __m128i m[4];
};

// Group G runs rounds 4G..4G+3 on m[G & 3]; the schedule words of later
// groups are built in the same registers as their predecessors retire.
template <int G>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void Group(NiRounds& s) {
  if constexpr (G > 0) {
    s.e = _mm_sha1nexte_epu32(s.saved, s.m[G & 3]);
    s.saved = s.abcd;
  }
  if constexpr (G >= 3 && G <= 18) s.m[(G + 1) & 3] = _mm_sha1msg2_epu32(s.m[(G + 1) & 3], s.m[G & 3]);
  // G / 5 gives the round function and constant for rounds 20G/5 onward: G = 7 (rounds 28 to 31)
  // uses function 1.
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, s.e, G / 5);
  if constexpr (G >= 1 && G <= 16) s.m[(G - 1) & 3] = _mm_sha1msg1_epu32(s.m[(G - 1) & 3], s.m[G & 3]);
  if constexpr (G >= 2 && G <= 17) s.m[(G - 2) & 3] = _mm_xor_si128(s.m[(G - 2) & 3], s.m[G & 3]);
}

template <int... G>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void AllGroups(NiRounds& s,
                                                                                 std::integer_sequence<int, G...>) {
  (Group<G>(s), ...);
}

// Compresses `count` consecutive blocks, the chaining value kept in
// registers from one to the next.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaNi(uint32_t state[5], const uint8_t* block, size_t count) {
  // Reverses all 16 bytes, so each word becomes big-endian and W0 lands in the high lane, where
  // sha1rnds4 expects it.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // Shuffle 0x1B reverses the four words, putting A in the high lane.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (; count > 0; count--, block += 64) {
    NiRounds s;
    for (int i = 0; i < 4; i++)
      s.m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteSwap);
    s.abcd = abcd;
    s.saved = abcd;
    // The first group needs E plus W0 in the high lane. Later groups get this from sha1nexte.
    s.e = _mm_add_epi32(e0, s.m[0]);
    AllGroups(s, std::make_integer_sequence<int, 20>());
    // Adds the rotated final E to the block's starting E, which is the feed-forward for E.
    e0 = _mm_sha1nexte_epu32(s.saved, e0);
    abcd = _mm_add_epi32(s.abcd, abcd);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}
#endif

void LoadSchedule(uint32_t w[16], const uint8_t* block) {
  for (int i = 0; i < 16; i++) w[i] = LoadBe32(block + 4 * i);
}

}  // namespace

void Sha1Init(Sha1Context& context) {
  context.State[0] = 0x67452301;
  context.State[1] = 0xEFCDAB89;
  context.State[2] = 0x98BADCFE;
  context.State[3] = 0x10325476;
  context.State[4] = 0xC3D2E1F0;
  context.BitCount = 0;
}

void Sha1Transform(Sha1Context& context, uint8_t* block, bool keepInput) {
  uint32_t w[16];
#ifdef TAV_X86
  if (crypt_cpu::HasShaNi()) {
    CompressShaNi(context.State, block, 1);
    // The registers never expose the schedule, so it is recomputed when the block must be
    // overwritten.
    if (keepInput) return;
    // The block must still end up holding its schedule's last 16 words.
    LoadSchedule(w, block);
    for (int t = 16; t < 80; t++) NextWord(w, t);
    // Native byte order: since 64 + k is congruent to k mod 16, slot k holds W(64 + k).
    std::memcpy(block, w, sizeof w);
    return;
  }
#endif
  LoadSchedule(w, block);
  CompressPortable(context.State, w);
  if (!keepInput) std::memcpy(block, w, sizeof w);
}

void Sha1Update(Sha1Context& context, uint8_t* data, size_t length, bool keepInput) {
  // BitCount counts bits, so the bytes waiting in Buffer are (BitCount / 8) mod 64.
  size_t pending = size_t(context.BitCount >> 3) & 63;
  context.BitCount += uint64_t(length) << 3;
  // For example, 10 pending bytes plus 53 new ones make 63, which is only buffered.
  if (pending + length < 64) {
    if (length > 0) std::memcpy(context.Buffer + pending, data, length);
    return;
  }
  size_t first = 64 - pending;
  // The first block always goes through Buffer, even with nothing pending. So the caller's first
  // 64 bytes are never overwritten.
  std::memcpy(context.Buffer + pending, data, first);
  Sha1Transform(context, context.Buffer, keepInput);
  size_t i = first;
#ifdef TAV_X86
  // Only with keepInput set: the batch path writes no schedule back into the data.
  if (keepInput && crypt_cpu::HasShaNi() && i + 64 <= length) {
    const size_t blocks = (length - i) / 64;
    CompressShaNi(context.State, data + i, blocks);
    i += blocks * 64;
  }
#endif
  // With 10 pending and length 200, Buffer takes 54 bytes, blocks start at 54 and 118, and 18
  // bytes stay buffered.
  for (; i + 64 <= length; i += 64) Sha1Transform(context, data + i, keepInput);
  if (i < length) std::memcpy(context.Buffer, data + i, length - i);
}

void Sha1Update(Sha1Context& context, const void* data, size_t length) {
  // With keepInput set nothing is written to `data`.
  Sha1Update(context, static_cast<uint8_t*>(const_cast<void*>(data)), length, true);
}

void Sha1Final(Sha1Context& context, uint32_t digest[5], bool keepInput) {
  uint8_t length[8];
  const uint64_t bits = context.BitCount;
  // The message length in bits, big-endian.
  for (int i = 0; i < 8; i++) length[i] = uint8_t(bits >> (56 - 8 * i));
  uint8_t pad[64] = {0x80};
  const size_t pending = size_t(bits >> 3) & 63;
  // Brings the data to 56 mod 64 before the 8 length bytes. With 60 pending, 60 pad bytes are
  // added, then 8 more, ending on a block boundary.
  const size_t padSize = pending < 56 ? 56 - pending : 120 - pending;
  Sha1Update(context, pad, padSize, keepInput);
  Sha1Update(context, length, 8, keepInput);
  std::memcpy(digest, context.State, 20);
  std::memset(&context, 0, sizeof context);
}

void Sha1Digest(const void* data, size_t length, uint8_t digest[20]) {
  Sha1Context context;
  Sha1Init(context);
  Sha1Update(context, data, length);
  uint32_t words[5];
  Sha1Final(context, words, true);
  // The state words are turned into big-endian bytes here.
  for (int i = 0; i < 20; i++) digest[i] = uint8_t(words[i / 4] >> (24 - 8 * (i % 4)));
}
