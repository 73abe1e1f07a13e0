#include "unpack/lz_decoder.h"

#include <new>

#include "platform/error_state.h"

namespace tav {

LzDecoder::LzDecoder(PackedDataPipe& pipe) : Pipe(pipe) {
  // The window is zeroed once so that a damaged stream that copies from
  // never-written positions yields defined bytes.
  Window = new (std::nothrow) uint8_t[kWindowSize]();
  if (Window == nullptr) Errors.OutOfMemory();
  Start(false);
}

LzDecoder::~LzDecoder() { delete[] Window; }

void LzDecoder::Start(bool solid) {
  WrittenSize = 0;
  if (!solid) {
    OutPos = 0;
    FlushedPos = 0;
  }
}

void LzDecoder::Decode(int unpackVersion, bool solid) {
  if (unpackVersion != 29 && unpackVersion != 36) return;
  Start(solid);
  // No symbol decoding yet: nothing reaches the pipe, and the caller's CRC
  // check reports the entry as damaged.
}

}  // namespace tav
