// Timings of the crypto primitives for bench/crypt.sh, best of several runs:
//   crypt_bench kdf PASSWORD      seconds of one key derivation (8-byte salt)
//   crypt_bench kdf-input PASSWORD FILE
//                                 writes the bytes the derivation hashes (all
//                                 262144 rounds) to FILE, for an outside tool
//   crypt_bench aes MIB           MB/s of CBC decryption of 16 KiB buffers
//   crypt_bench sha1 MIB          MB/s of SHA-1 over 16 KiB updates
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/key_derivation.h"
#include "crypt/sha1.h"
#include "platform/codepage.h"

namespace {

const uint8_t kSalt[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int Kdf(const char* password) {
  double best = 1e9;
  uint8_t key[16], iv[16];
  for (int run = 0; run < 7; run++) {
    double start = Now();
    ComputeKey(password, kSalt, true, key, iv);
    best = std::min(best, Now() - start);
  }
  std::printf("%.6f\n", best);
  return 0;
}

// The hash input of the derivation: password as UTF-16LE, the salt, then the
// three counter bytes, for each round.
int KdfInput(const char* password, const char* path) {
  std::vector<uint8_t> unit;
  for (const char* p = password; *p; p++) {
    unit.push_back(uint8_t(*p));
    unit.push_back(0);
  }
  unit.insert(unit.end(), kSalt, kSalt + 8);
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 1;
  for (int i = 0; i < kKeyDerivationRounds; i++) {
    std::fwrite(unit.data(), 1, unit.size(), f);
    const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    std::fwrite(counter, 1, 3, f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

int Aes(int mib) {
  std::vector<uint8_t> buffer(16384, 0x5A);
  uint8_t key[16] = {1, 2, 3}, iv[16] = {};
  AesContext context;
  AesSetup(context, key, iv);
  const long rounds = long(mib) * 64;
  double best = 1e9;
  for (int run = 0; run < 5; run++) {
    double start = Now();
    for (long i = 0; i < rounds; i++) DecryptInPlace(context, buffer.data(), long(buffer.size()));
    best = std::min(best, Now() - start);
  }
  std::printf("%.1f\n", double(rounds) * double(buffer.size()) / best / 1e6);
  return 0;
}

int Sha1(int mib) {
  std::vector<uint8_t> buffer(16384, 0xA5);
  const long rounds = long(mib) * 64;
  double best = 1e9;
  for (int run = 0; run < 5; run++) {
    double start = Now();
    Sha1Context context;
    Sha1Init(context);
    for (long i = 0; i < rounds; i++) Sha1Update(context, buffer.data(), buffer.size());
    uint32_t digest[5];
    Sha1Final(context, digest, true);
    best = std::min(best, Now() - start);
  }
  std::printf("%.1f\n", double(rounds) * double(buffer.size()) / best / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "kdf") == 0) return Kdf(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "kdf-input") == 0) return KdfInput(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "aes") == 0) return Aes(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "sha1") == 0) return Sha1(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: crypt_bench kdf PASSWORD | kdf-input PASSWORD FILE | aes MIB | sha1 MIB\n");
  return 2;
}
