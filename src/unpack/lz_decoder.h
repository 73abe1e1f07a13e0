// LzDecoder: turns the packed data of one entry (unpack versions 29 and 36)
// into unpacked bytes. It pulls packed bytes from its UnpackIo with
// ReadPacked (one call per 32 KiB refill) and hands unpacked bytes back with
// WriteUnpacked (one call per window flush); the other end keeps the CRC and
// writes the output, so success is judged by the caller.
//
// One decoder serves a whole extraction run: solid entries continue the
// previous entry's window, tables and recent distances. Reading a packed
// comment uses a short-lived decoder of its own.
//
// Damaged input is not detected here: wrong symbols give wrong bytes, and the
// entry ends at an end-of-entry symbol, when the input is used up, or once
// more than TargetSize bytes were produced; the caller's CRC check reports it.
// PPM blocks and filter records are not decoded yet: meeting one ends the
// entry, which then fails its CRC check.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/huffman_table.h"
#include "unpack/unpack_io.h"

namespace tav {

class LzDecoder {
 public:
  static constexpr uint32_t kWindowSize = 0x400000;  // 4 MiB
  static constexpr uint32_t kWindowMask = kWindowSize - 1;
  // Sizes of the five code tables, taken in this order from one set of
  // kTableLengths code lengths (the code-length table is read separately).
  static constexpr int kMainSymbols = 299;
  static constexpr int kDistanceSymbols = 60;
  static constexpr int kLowDistanceSymbols = 17;
  static constexpr int kRepeatSymbols = 28;
  static constexpr int kCodeLengthSymbols = 20;
  static constexpr int kTableLengths = kMainSymbols + kDistanceSymbols + kLowDistanceSymbols + kRepeatSymbols;

  // Allocates the input buffer and the window (failure ends the run through
  // OutOfMemory) and performs a non-solid Start.
  explicit LzDecoder(UnpackIo& pipe);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Resets the per-entry input state; a non-solid start also forgets the
  // window positions, tables, recent distances and filters of the previous
  // entry.
  void Start(bool solid);

  // Decodes one entry. Versions other than 29 and 36 return at once and
  // produce nothing. The caller sets TargetSize first; `solid` is the entry's
  // SolidEntry flag (false for comments and service data).
  void Decode(int unpackVersion, bool solid);

  // Unpacked size of the current entry; no entry receives more bytes than this.
  uint64_t TargetSize = 0;
  // Unpacked bytes produced for the current entry (may pass TargetSize on
  // damaged data; the excess is never handed on).
  uint64_t WrittenSize = 0;

  // A complete table set is held: a solid entry continues with it instead of
  // reading a block header.
  bool TablesValid = false;
  bool PpmActive = false;

 private:
  bool FillInput();
  bool ReadBlockStart();
  bool ReadPpmHeader();
  bool DecodePpmStep();
  bool ReadFilterRecord();
  // The main loop, up to the end of the entry, the end of the input or a
  // failed block header or filter record. False when it stopped because the
  // output passed TargetSize: then no final flush follows.
  bool DecodeBlocks();
  void FlushOutput();
  void WriteRange(uint32_t start, uint32_t end);
  void WriteBytes(const uint8_t* bytes, uint32_t count);
  void CopyMatchSlow(uint32_t length, uint32_t distance);

  UnpackIo& Pipe;
  BitReader Input;
  int32_t InputEnd = 0;
  int32_t InputLimit = 0;

  uint8_t* Window = nullptr;
  uint32_t OutPos = 0;
  uint32_t FlushedPos = 0;

  uint32_t RecentDistances[4] = {};
  uint32_t PrevMatchLength = 0;
  uint32_t PrevMatchDistance = 0;
  int32_t LowBitsValue = 0;
  int32_t LowBitsRepeatCount = 0;
  int32_t PpmEscape = 2;

  HuffmanTable MainTable;
  HuffmanTable DistanceTable;
  HuffmanTable LowDistanceTable;
  HuffmanTable RepeatTable;
  HuffmanTable CodeLengthTable;
  uint8_t PreviousLengths[kTableLengths] = {};
};

}  // namespace tav
