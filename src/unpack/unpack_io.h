// UnpackIo: the two ends a decoder is connected to. Packed bytes come in with
// ReadPacked, unpacked bytes go out with WriteUnpacked. The extraction layer's
// packed-data pipe implements it over an archive and an output file; tests,
// benchmarks and fuzz targets implement it over memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav {

class UnpackIo {
 public:
  // Every ReadPacked count a decoder asks for is a multiple of this, so that an
  // implementation that decrypts (in 16-byte blocks) can do so in the caller's
  // buffer and keep its chain aligned from call to call.
  static constexpr int kReadUnit = 16;

  // Up to `count` packed bytes into `buffer`; 0 at the end of the data, -1
  // when reading failed.
  virtual int ReadPacked(uint8_t* buffer, int count) = 0;
  virtual void WriteUnpacked(const uint8_t* bytes, size_t count) = 0;

 protected:
  ~UnpackIo() = default;
};

}  // namespace tav
