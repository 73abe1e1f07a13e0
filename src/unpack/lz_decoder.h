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
// A block header can switch to PPM coding (ppm_decoder.h): bytes then come
// from the PPM model one at a time, with an escape byte that introduces the
// end of the entry, a new block header (which may switch back to LZ), a
// filter record or a match. Both coders write into the same window, so LZ and
// PPM blocks mix freely within an entry and across solid entries.
//
// Filter records in the stream ask for a program to be run over a coming
// range of the output (lz_filters.cpp): the programs are kept by number for
// the rest of a solid stream, each request waits as a pending filter until
// its range is decoded, and the flush runs it in the filter machine and hands
// on the machine's output instead of the window bytes.
#pragma once

#include <cstdint>

#include "platform/dyn_array.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"
#include "unpack/huffman_table.h"
#include "unpack/ppm_decoder.h"
#include "unpack/unpack_io.h"

namespace tav {

// A program sent in the stream, kept for later records that name its number.
struct StoredFilter {
  FilterProgram Program;
  // 0 when the program arrives; one more for each later record naming it.
  uint32_t UseCount = 0;
};

// One requested application of a stored program to a window range.
struct PendingFilter {
  uint32_t SpanStart = 0;
  uint32_t SpanLength = 0;
  uint32_t UseCount = 0;
  // The range starts where the window still holds older output waiting to
  // be handed on: the next flush must pass over this filter once.
  bool SkipOnce = false;
  // Shares the stored program's commands; owns its parameters.
  FilterProgram Program;
};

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
  // Left to us: how many programs and waiting filters a stream may hold. Each
  // costs memory out of proportion to the few record bytes that make it; a
  // record beyond either limit fails like a damaged one.
  static constexpr int32_t kMaxStoredFilters = 1024;
  static constexpr int32_t kMaxPendingFilters = 8192;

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

  // What the filter state holds (for tests and diagnostics).
  int32_t StoredFilterCount() const { return StoredFilters.GetSize(); }
  int32_t PendingFilterCount() const { return PendingCount; }
  // The PPM model and the escape byte in force (for tests and diagnostics).
  const PpmModel& PpmModelState() const { return Ppm.Model; }
  int32_t PpmEscapeByte() const { return PpmEscape; }

 private:
  bool FillInput();
  bool ReadBlockStart();
  bool ReadPpmHeader();
  enum class PpmEnd { BackToLz, Stop, PastTarget };
  // Decodes PPM bytes until a header switches back to LZ or the entry ends.
  PpmEnd DecodePpmBlocks();
  // A filter record whose bytes come from the PPM coder.
  bool ReadPpmFilterRecord();
  static void RefillPpmInput(void* decoder);
  // Reads a filter record from the LZ symbol stream and adds its filter.
  bool ReadFilterRecord();
  // Takes one record whose flag byte and body were read by either coder.
  // False, with the filter state unchanged, for a record that is damaged or
  // exceeds a limit.
  bool AddFilter(const uint8_t* body, uint32_t flags, uint32_t length);
  void RunFilter(PendingFilter& filter);
  // Forgets every stored and pending filter and the last block lengths.
  void DropAllFilters();
  void PlacePending(PendingFilter* filter);
  void LoadBlock(uint32_t start, uint32_t length);
  // The main loop, up to the end of the entry, the end of the input or a
  // failed block header or filter record. False when it stopped because the
  // output passed TargetSize: then no final flush follows.
  bool DecodeBlocks();
  // The steps of the fast path (lz_decoder.cpp): decodes ahead of copying;
  // false when no step could be taken.
  bool DecodeAhead(BitCursor& in, uint32_t& out, uint32_t fastOut, int64_t fastIn);
  // The rest of a match whose main symbol (258..298) was read: its length
  // and distance, with the recent distances updated. False for a repeat of
  // the previous match when there was none.
  bool ReadMatch(BitCursor& in, uint32_t symbol, uint32_t& length, uint32_t& distance);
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
  // Per quick prefix of the distance code: (slot base + 1) << 10 | extra
  // bits << 4 | code length, or 0 where the code is longer (as in Quick).
  uint32_t DistanceQuick[1 << HuffmanTable::kQuickBits] = {};
  uint8_t PreviousLengths[kTableLengths] = {};

  PpmDecoder Ppm;

  FilterVm Vm;
  DynArray<StoredFilter*> StoredFilters;
  // In request order; null is an empty slot, reused by the next request.
  DynArray<PendingFilter*> PendingFilters;
  int32_t PendingCount = 0;
  // Block length last used with each filter number.
  DynArray<uint32_t> LastLengths;
  uint32_t LastFilterNumber = 0;
  // A record's body, and its code and user data once read from it.
  DynArray<uint8_t> RecordBody;
  DynArray<uint8_t> RecordCode;
  DynArray<uint8_t> RecordData;
  BitReader BodyReader;
};

}  // namespace tav
