// LzDecoder: turns the packed data of one entry (unpack versions 29 and 36)
// into unpacked bytes. It pulls packed bytes from a PackedDataPipe with
// ReadPacked and hands unpacked bytes back with WriteUnpacked; the pipe keeps
// the CRC and writes the output, so success is judged by the caller.
//
// One decoder serves a whole extraction run: solid entries continue the
// previous entry's window and tables. Reading a packed comment uses a
// short-lived decoder of its own.
//
// This is the first cut: the window and the calling contract are in place, but
// Decode does not produce output yet, so a compressed entry fails its CRC check.
#pragma once

#include <cstdint>

namespace tav {

class PackedDataPipe;

class LzDecoder {
 public:
  static constexpr uint32_t kWindowSize = 0x400000;  // 4 MiB
  static constexpr uint32_t kWindowMask = kWindowSize - 1;

  // Allocates the window (failure ends the run through OutOfMemory) and
  // performs a non-solid Start.
  explicit LzDecoder(PackedDataPipe& pipe);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Resets the per-entry input state; a non-solid start also forgets the
  // window positions, tables and filters of the previous entry.
  void Start(bool solid);

  // Decodes one entry. Versions other than 29 and 36 return at once and
  // produce nothing. The caller sets TargetSize first; `solid` is the entry's
  // SolidEntry flag (false for comments and service data).
  void Decode(int unpackVersion, bool solid);

  // Unpacked size of the current entry; no entry receives more bytes than this.
  uint64_t TargetSize = 0;
  // Unpacked bytes produced for the current entry.
  uint64_t WrittenSize = 0;

 private:
  PackedDataPipe& Pipe;
  uint8_t* Window = nullptr;
  uint32_t OutPos = 0;
  uint32_t FlushedPos = 0;
};

}  // namespace tav
