/*
 * Draws salts from the system's random source and encrypts with AES in CBC mode. Start derives the
 * key from the password and salt, Feed gathers input into 16-byte blocks and encrypts each one as
 * it fills, and Finish pads the last partial block with zeros and emits it. EncryptWhole runs that
 * sequence on a single buffer. Key material is wiped when the encryptor is destroyed.
 */
#include "pack/cbc_encryptor.h"

#include <algorithm>
#include <cstring>

#include "crypt/key_derivation.h"
#include "platform/strings.h"

#ifdef _WIN32
#include <windows.h>
// RtlGenRandom, exported by advapi32 as SystemFunction036.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);
#else
#include <sys/random.h>
#endif

namespace tav {

bool FreshSalt(Salt& salt) {
#ifdef _WIN32
  return SystemFunction036(salt.data(), ULONG(salt.size())) != FALSE;
#else
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps asking until the salt is full;
  // any result of zero or less is reported as failure.
  while (got < salt.size()) {
    ssize_t n = getrandom(salt.data() + got, salt.size() - got, 0);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
#endif
}

CbcEncryptor::~CbcEncryptor() {
  ZeroSecret(RoundKeys, sizeof RoundKeys);
  ZeroSecret(Chain, sizeof Chain);
  ZeroSecret(Waiting, sizeof Waiting);
}

void CbcEncryptor::Start(const std::string& password, const Salt& salt, bool keepInput) {
  uint8_t key[16];
  ComputeKey(password.c_str(), salt.data(), keepInput, key, Chain);
  AesExpandKey(key, RoundKeys);
  // Only the expanded round keys are kept after this, so the raw key is zeroed at once.
  ZeroSecret(key, sizeof key);
  // Bytes still waiting from an earlier stream must not be mixed into the new one.
  WaitingSize = 0;
}

void CbcEncryptor::EncryptWaiting(std::vector<uint8_t>& out) {
  // XORs the plaintext with the previous ciphertext block, or with the starting chain for the
  // first block. The ciphertext then becomes the next chain.
  for (int i = 0; i < 16; i++) Waiting[i] ^= Chain[i];
  AesEncryptBlock(RoundKeys, Waiting, Chain);
  out.insert(out.end(), Chain, Chain + 16);
  WaitingSize = 0;
}

void CbcEncryptor::Feed(const void* data, size_t size, std::vector<uint8_t>& out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.reserve(out.size() + size + 16);
  while (size > 0) {
    // With 10 bytes waiting and 20 fed, 6 bytes complete a block that is encrypted, then 14 bytes
    // wait.
    size_t take = std::min(size, 16 - WaitingSize);
    std::memcpy(Waiting + WaitingSize, p, take);
    WaitingSize += take;
    p += take;
    size -= take;
    if (WaitingSize == 16) EncryptWaiting(out);
  }
}

void CbcEncryptor::Finish(std::vector<uint8_t>& out) {
  // With nothing waiting, nothing is added, so the output is always PaddedSize of the input: 20
  // bytes give 32, and 32 give 32.
  if (WaitingSize == 0) return;
  std::memset(Waiting + WaitingSize, 0, 16 - WaitingSize);
  EncryptWaiting(out);
}

std::vector<uint8_t> EncryptWhole(const std::string& password, const Salt& salt, bool keepInput, const void* data,
                                  size_t size) {
  CbcEncryptor encryptor;
  encryptor.Start(password, salt, keepInput);
  std::vector<uint8_t> out;
  encryptor.Feed(data, size, out);
  encryptor.Finish(out);
  return out;
}

}  // namespace tav
