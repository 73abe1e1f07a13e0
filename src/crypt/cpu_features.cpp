#include "crypt/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace crypt_cpu {

namespace {

struct Features {
  bool Aes = false;
  bool Sha = false;
};

Features Detect() {
  Features f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    const bool sse41 = (c & (1u << 19)) != 0;
    const bool ssse3 = (c & (1u << 9)) != 0;
    f.Aes = (c & (1u << 25)) != 0 && sse41;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) f.Sha = (b & (1u << 29)) != 0 && sse41 && ssse3;
  }
#endif
  return f;
}

const Features& Cpu() {
  static const Features features = Detect();
  return features;
}

bool Allowed = true;

}  // namespace

bool HasAesNi() { return Allowed && Cpu().Aes; }
bool HasShaNi() { return Allowed && Cpu().Sha; }
void AllowAcceleration(bool allowed) { Allowed = allowed; }

}  // namespace crypt_cpu
