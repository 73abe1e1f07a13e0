// The writer's side of the archive cipher: fresh salts from the system's
// random source and AES-128-CBC encryption with a key derived from the
// password and salt exactly as readers derive it. Data is padded with zeros
// to whole 16-byte blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypt/aes.h"

namespace tav {

using Salt = std::array<uint8_t, 8>;

// 8 bytes from the system's random source (getrandom, or RtlGenRandom on
// Windows). False when the source fails: an archive is never written with a
// predictable salt.
bool FreshSalt(Salt& salt);

class CbcEncryptor {
 public:
  CbcEncryptor() = default;
  ~CbcEncryptor();
  CbcEncryptor(const CbcEncryptor&) = delete;
  CbcEncryptor& operator=(const CbcEncryptor&) = delete;

  // Keys the chain for `password` (narrow) and `salt`.
  void Start(const std::string& password, const Salt& salt, bool keepInput);
  // Encrypts the whole blocks that the bytes complete, appending them to `out`;
  // a partial block waits for more.
  void Feed(const void* data, size_t size, std::vector<uint8_t>& out);
  // Pads the waiting partial block (if any) with zeros and appends it.
  void Finish(std::vector<uint8_t>& out);

  // The size `size` bytes take once padded.
  static uint64_t PaddedSize(uint64_t size) { return (size + 15) & ~uint64_t(15); }

 private:
  void EncryptWaiting(std::vector<uint8_t>& out);

  uint8_t RoundKeys[kAesRounds + 1][16] = {};
  uint8_t Chain[16] = {};
  uint8_t Waiting[16] = {};
  size_t WaitingSize = 0;
};

// Encrypts a whole buffer (padded) in one go.
std::vector<uint8_t> EncryptWhole(const std::string& password, const Salt& salt, bool keepInput, const void* data,
                                  size_t size);

}  // namespace tav
