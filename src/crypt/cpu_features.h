// Instruction-set extensions the crypto code uses when the processor has them.
// Each accelerated routine is compiled for its extension alone (a target
// attribute on that function), and is only called after this check, so the
// same binary runs on processors without them.
#pragma once

namespace crypt_cpu {

bool HasAesNi();
bool HasShaNi();
// AES on 256-bit registers (VAES with AVX2, and the system saves them).
bool HasVaes();
// Carry-less multiplication (with SSE4.1): the folding CRC-32.
bool HasPclmul();
// Off: all report false, so the portable code runs (tests compare the two).
void AllowAcceleration(bool allowed);

}  // namespace crypt_cpu
