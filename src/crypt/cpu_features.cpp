/*
 * Detects once which extensions the processor offers (AES-NI, SHA, VAES, carry-less multiply) from
 * CPUID leaves 1 and 7 and the saved-state register, and caches the result. The Has* queries read
 * that cache, gated by a switch that AllowAcceleration sets.
 */
#include "crypt/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace crypt_cpu {

namespace {

struct Features {
  bool Aes = false;
  bool Sha = false;
  bool Vaes = false;
  bool Pclmul = false;
};

#if defined(__x86_64__) || defined(__i386__)
// The register state the system saves on a switch (XCR0); bits 1 and 2 are
// the XMM and YMM halves.
unsigned long long SavedState() {
  unsigned eax, edx;
  // xgetbv with ECX 0 reads XCR0.
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (unsigned long long)edx << 32 | eax;
}
#endif

Features Detect() {
  Features f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    const bool sse41 = (c & (1u << 19)) != 0;
    const bool ssse3 = (c & (1u << 9)) != 0;
    // AES and PCLMUL count only together with SSE4.1.
    f.Aes = (c & (1u << 25)) != 0 && sse41;
    f.Pclmul = (c & (1u << 1)) != 0 && sse41;
    // The OSXSAVE bit (27) is tested first; xgetbv is not executed without it.
    const bool ymmSaved = (c & (1u << 27)) != 0 && (SavedState() & 6) == 6;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
      f.Sha = (b & (1u << 29)) != 0 && sse41 && ssse3;
      // Also requires AVX2 (leaf 7 EBX bit 5), the VAES bit (ECX bit 9), AES and the YMM state
      // being saved.
      f.Vaes = f.Aes && ymmSaved && (b & (1u << 5)) != 0 && (c & (1u << 9)) != 0;
    }
  }
#endif
  return f;
}

const Features& Cpu() {
  // A function-local static, so Detect runs once, on first use.
  static const Features features = Detect();
  return features;
}

// When false, every Has* query returns false without detecting again.
bool Allowed = true;

}  // namespace

bool HasAesNi() { return Allowed && Cpu().Aes; }
bool HasShaNi() { return Allowed && Cpu().Sha; }
bool HasVaes() { return Allowed && Cpu().Vaes; }
bool HasPclmul() { return Allowed && Cpu().Pclmul; }
void AllowAcceleration(bool allowed) { Allowed = allowed; }

}  // namespace crypt_cpu
