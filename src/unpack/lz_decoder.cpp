#include "unpack/lz_decoder.h"

#include <cstring>

#include "platform/dyn_array.h"
#include "platform/error_state.h"

namespace tav {

namespace {

// Match lengths of main symbols 271..298; the same table gives the lengths of
// repeat-table symbols.
constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// The same per symbol as (base + 3) << 3 | extra bits, for one load.
constexpr struct LengthInfo {
  uint16_t Info[28];
  constexpr LengthInfo() : Info() {
    for (int i = 0; i < 28; i++) Info[i] = uint16_t((kLengthBase[i] + 3) << 3 | kLengthBits[i]);
  }
  constexpr uint16_t operator[](uint32_t i) const { return Info[i]; }
} kLengthInfo;
// Distances of short-match symbols 263..270.
constexpr uint8_t kShortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortDistanceBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceSlots {
  uint32_t Base[LzDecoder::kDistanceSymbols];
  uint8_t Bits[LzDecoder::kDistanceSymbols];
};

// Four slots without extra bits, two each for 1..15 bits, fourteen with 16 and
// twelve with 18; each base follows the previous slot's range, so the last
// slot reaches exactly the window size.
constexpr DistanceSlots MakeDistanceSlots() {
  DistanceSlots t{};
  int slot = 0;
  auto add = [&](uint8_t bits, int count) {
    for (int i = 0; i < count; i++, slot++) {
      t.Bits[slot] = bits;
      t.Base[slot] = slot == 0 ? 0 : t.Base[slot - 1] + (1u << t.Bits[slot - 1]);
    }
  };
  add(0, 4);
  for (uint8_t b = 1; b <= 15; b++) add(b, 2);
  add(16, 14);
  add(18, 12);
  return t;
}
constexpr DistanceSlots kDistance = MakeDistanceSlots();
static_assert(kDistance.Base[59] + (1u << 18) == LzDecoder::kWindowSize);

// No single decoding step writes more than this many bytes: an LZ match is at
// most 260 (224 + 3 + 31 + 2), a PPM match at most 287 (255 + 32). The flush
// check runs before every step with this margin, so a step can neither
// overwrite bytes not yet handed on nor land exactly on FlushedPos with a full
// window pending (which would look like an empty one).
constexpr uint32_t kFlushMargin = 288;

inline void Copy8(uint8_t* dst, const uint8_t* src) {
  uint64_t v;
  std::memcpy(&v, src, 8);
  std::memcpy(dst, &v, 8);
}

// Copies `length` (at least 2) bytes forward, a word at a time. Valid when the
// ranges do not overlap, or when src lies at least 8 bytes before dst: every
// word read then holds bytes already final, which is what the byte-by-byte
// copy would read. The last word is placed to end exactly at the match end, so
// nothing beyond the match is touched.
inline void CopyWords(uint8_t* dst, const uint8_t* src, uint32_t length) {
  if (length >= 8) {
    uint32_t i = 0;
    do {
      Copy8(dst + i, src + i);
      i += 8;
    } while (i + 8 <= length);
    if (i < length) Copy8(dst + length - 8, src + length - 8);
  } else if (length >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + length - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + length - 4, &b, 4);
  } else {
    uint16_t a, b;
    std::memcpy(&a, src, 2);
    std::memcpy(&b, src + length - 2, 2);
    std::memcpy(dst, &a, 2);
    std::memcpy(dst + length - 2, &b, 2);
  }
}

// The match copy: the result always equals copying byte by byte with
// Window[pos] = Window[(pos - distance) & mask]. `out` is below the window
// size; the returned position may equal it (the caller masks).
inline uint32_t CopyMatch(uint8_t* window, uint32_t out, uint32_t length, uint32_t distance) {
  uint32_t src = (out - distance) & LzDecoder::kWindowMask;
  if (length >= 2 && out + length <= LzDecoder::kWindowSize) {
    if (src < out) {
      uint32_t gap = out - src;
      if (gap >= 8) {
        CopyWords(window + out, window + src, length);
      } else if (gap == 1) {
        std::memset(window + out, window[src], length);
      } else {
        for (uint32_t i = 0; i < length; i++) window[out + i] = window[src + i];
      }
      return out + length;
    }
    if (src >= out + length && src + length <= LzDecoder::kWindowSize) {
      CopyWords(window + out, window + src, length);
      return out + length;
    }
  }
  for (uint32_t i = 0; i < length; i++) {
    window[out] = window[(out - distance) & LzDecoder::kWindowMask];
    out = (out + 1) & LzDecoder::kWindowMask;
  }
  return out;
}

}  // namespace

LzDecoder::LzDecoder(UnpackIo& pipe) : Pipe(pipe) {
  // Left to us: window bytes never written are zero, so a damaged stream that
  // copies from them yields defined bytes.
  Window = static_cast<uint8_t*>(HeapAllocateLarge(kWindowSize));
  if (Window == nullptr) Errors.OutOfMemory();
  std::memset(Window, 0, kWindowSize);
  Ppm.In.Buffer = Input.ReadBuffer;
  Ppm.In.Refill = &LzDecoder::RefillPpmInput;
  Ppm.In.Owner = this;
  Start(false);
}

LzDecoder::~LzDecoder() {
  DropAllFilters();
  HeapReleaseLarge(Window);
}

void LzDecoder::Start(bool solid) {
  Input.Reset();
  InputEnd = 0;
  InputLimit = 0;
  WrittenSize = 0;
  if (solid) return;
  TablesValid = false;
  for (uint32_t& d : RecentDistances) d = 0;
  PrevMatchLength = 0;
  PrevMatchDistance = 0;
  std::memset(PreviousLengths, 0, sizeof PreviousLengths);
  OutPos = 0;
  FlushedPos = 0;
  PpmEscape = 2;
  DropAllFilters();
}

bool LzDecoder::FillInput() {
  int bytePos = Input.BytePos();
  int bitPos = Input.BitPos();
  int avail = InputEnd - bytePos;
  // The decoder has run past the valid data: the stream is over.
  if (avail < 0) return false;
  uint8_t* buffer = Input.ReadBuffer;
  if (bytePos > BitReader::kBufferSize / 2) {
    if (avail > 0) std::memmove(buffer, buffer + bytePos, size_t(avail));
    bytePos = 0;
    InputEnd = avail;
  }
  // Read until the buffer is full or the pipe has nothing more, so that a pipe
  // handing out short counts cannot leave the decoder short of bytes that
  // exist. Counts stay multiples of the pipe's read unit.
  bool failed = false;
  for (;;) {
    int room = (BitReader::kBufferSize - InputEnd) & ~(UnpackIo::kReadUnit - 1);
    if (room <= 0) break;
    int got = Pipe.ReadPacked(buffer + InputEnd, room);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    InputEnd += got > room ? room : got;
  }
  // What follows the valid bytes reads as zeros.
  std::memset(buffer + InputEnd, 0, BitReader::kPadding);
  InputLimit = InputEnd - 30;
  Input.SetPosition(bytePos, bitPos);
  return !failed;
}

bool LzDecoder::ReadBlockStart() {
  if (Input.BytePos() > InputEnd - 25 && !FillInput()) return false;
  BitCursor& in = Input.Cursor;
  in.Refill();
  in.Skip(in.Count & 7);  // the header starts on a byte boundary
  uint32_t v = in.Peek16();
  if (v & 0x8000) {
    PpmActive = true;
    return ReadPpmHeader();
  }
  PpmActive = false;
  LowBitsValue = 0;
  LowBitsRepeatCount = 0;
  if ((v & 0x4000) == 0) std::memset(PreviousLengths, 0, sizeof PreviousLengths);
  in.Skip(2);

  // The code-length code: 4 bits per length, 15 escaping to either a length
  // of 15 (next nibble 0) or a run of zeros.
  uint8_t codeLengths[kCodeLengthSymbols];
  for (int i = 0; i < kCodeLengthSymbols;) {
    in.Refill();
    uint32_t x = in.Read(4);
    if (x != 15) {
      codeLengths[i++] = static_cast<uint8_t>(x);
      continue;
    }
    uint32_t zeros = in.Read(4);
    if (zeros == 0) {
      codeLengths[i++] = 15;
      continue;
    }
    for (uint32_t k = 0; k < zeros + 2 && i < kCodeLengthSymbols; k++) codeLengths[i++] = 0;
  }
  CodeLengthTable.Build(codeLengths, kCodeLengthSymbols);

  uint8_t lengths[kTableLengths];
  for (int i = 0; i < kTableLengths;) {
    if (Input.BytePos() > InputEnd - 5 && !FillInput()) return false;
    in.Refill();
    uint32_t c = DecodeSymbol(in, CodeLengthTable);
    if (c < 16) {
      lengths[i] = static_cast<uint8_t>((c + PreviousLengths[i]) & 15);
      i++;
    } else if (c < 18) {
      uint32_t run = c == 16 ? 3 + in.Read(3) : 11 + in.Read(7);
      // Left to us: a repeat of the previous length with no previous length
      // has no meaning in the format; the header is taken as damaged.
      if (i == 0) return false;
      uint8_t previous = lengths[i - 1];
      for (; run > 0 && i < kTableLengths; run--) lengths[i++] = previous;
    } else {
      uint32_t run = c == 18 ? 3 + in.Read(3) : 11 + in.Read(7);
      for (; run > 0 && i < kTableLengths; run--) lengths[i++] = 0;
    }
  }
  TablesValid = true;
  if (Input.BytePos() > InputEnd) return false;

  const uint8_t* part = lengths;
  MainTable.Build(part, kMainSymbols);
  part += kMainSymbols;
  DistanceTable.Build(part, kDistanceSymbols);
  for (uint32_t i = 0; i < (1u << HuffmanTable::kQuickBits); i++) {
    const uint32_t q = DistanceTable.Quick[i];
    const uint32_t slot = q >> 4;
    DistanceQuick[i] = (q & 15) == 0 ? 0 : (kDistance.Base[slot] + 1) << 10 | uint32_t(kDistance.Bits[slot]) << 4 | (q & 15);
  }
  part += kDistanceSymbols;
  LowDistanceTable.Build(part, kLowDistanceSymbols);
  part += kLowDistanceSymbols;
  RepeatTable.Build(part, kRepeatSymbols);
  std::memcpy(PreviousLengths, lengths, sizeof PreviousLengths);
  return true;
}

void LzDecoder::RefillPpmInput(void* decoder) {
  LzDecoder& d = *static_cast<LzDecoder*>(decoder);
  // Its result is not needed here: an input that is over leaves the position
  // where it is, and the main loop stops at its next check.
  d.Input.SetPosition(d.Ppm.In.Pos, 0);
  d.FillInput();
  d.Ppm.In.Pos = d.Input.BytePos();
}

// Layout: flag byte (0x80 marks PPM, 0x20 a new model, 0x40 a new escape
// byte, the low five bits the order), the memory size in MiB - 1 with 0x20,
// the escape byte with 0x40, then four bytes that start the range decoder.
bool LzDecoder::ReadPpmHeader() {
  PpmInput& in = Ppm.In;
  in.Pos = Input.BytePos();
  PpmModel& model = Ppm.Model;
  uint32_t flags = in.Take();
  bool newModel = (flags & 0x20) != 0;
  uint32_t megabytes = 0;
  bool ok = true;
  if (newModel) {
    megabytes = in.Take() + 1u;
  } else if (!model.Arena.HasMemory()) {
    ok = false;
  }
  if (ok) {
    if (flags & 0x40) PpmEscape = in.Take();
    Ppm.StartCoder();
  }
  Input.SetPosition(in.Pos, 0);
  if (!ok) return false;
  if (newModel) {
    int order = int(flags & 0x1F) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) {
      model.FreeModel();
      return false;
    }
    // One byte cannot ask for more than the arena's limit; the check keeps
    // that true should the field ever widen.
    if (megabytes > PpmArena::kMaxMegabytes) return false;
    model.Arena.StartArena(megabytes);
    model.NewModel(order);
  }
  return model.CurContext != nullptr;
}

bool LzDecoder::ReadPpmFilterRecord() {
  int flags = Ppm.NextPpmByte();
  if (flags < 0) return false;
  uint32_t length = (uint32_t(flags) & 7) + 1;
  if (length == 7) {
    int b = Ppm.NextPpmByte();
    if (b < 0) return false;
    length = uint32_t(b) + 7;
  } else if (length == 8) {
    int hi = Ppm.NextPpmByte();
    if (hi < 0) return false;
    int lo = Ppm.NextPpmByte();
    if (lo < 0) return false;
    length = uint32_t(hi) << 8 | uint32_t(lo);
  }
  RecordBody.SetSize(int32_t(length));
  uint8_t* body = RecordBody.Data();
  for (uint32_t i = 0; i < length; i++) {
    int b = Ppm.NextPpmByte();
    if (b < 0) return false;
    body[i] = uint8_t(b);
  }
  return AddFilter(body, uint32_t(flags), length);
}

LzDecoder::PpmEnd LzDecoder::DecodePpmBlocks() {
  PpmInput& in = Ppm.In;
  in.Pos = Input.BytePos();
  auto sync = [&] { Input.SetPosition(in.Pos, 0); };
  auto next = [&] { return Ppm.NextPpmByte(); };
  for (;;) {
    OutPos &= kWindowMask;
    if (in.Pos > InputLimit) {
      sync();
      if (!FillInput()) return PpmEnd::Stop;
      in.Pos = Input.BytePos();
    }
    if (((FlushedPos - OutPos) & kWindowMask) < kFlushMargin && FlushedPos != OutPos) {
      FlushOutput();
      if (WrittenSize > TargetSize) {
        sync();
        return PpmEnd::PastTarget;
      }
    }
    int c = next();
    if (c < 0) break;
    if (c != PpmEscape) {
      Window[OutPos++] = uint8_t(c);
      continue;
    }
    int e = next();
    if (e < 0 || e == 2) break;
    if (e == 0) {
      sync();
      if (!ReadBlockStart()) return PpmEnd::Stop;
      if (!PpmActive) return PpmEnd::BackToLz;
      in.Pos = Input.BytePos();
      continue;
    }
    if (e == 3) {
      if (!ReadPpmFilterRecord()) break;
      continue;
    }
    if (e == 4) {
      // A 24-bit distance, most significant byte first, then a length byte.
      int b[4];
      int got = 0;
      while (got < 4 && (b[got] = next()) >= 0) got++;
      if (got < 4) break;
      uint32_t distance = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2]);
      OutPos = CopyMatch(Window, OutPos, uint32_t(b[3]) + 32, distance + 2);
      continue;
    }
    if (e == 5) {
      int n = next();
      if (n < 0) break;
      OutPos = CopyMatch(Window, OutPos, uint32_t(n) + 4, 1);
      continue;
    }
    Window[OutPos++] = uint8_t(PpmEscape);
  }
  sync();
  return PpmEnd::Stop;
}

void LzDecoder::Decode(int unpackVersion, bool solid) {
  if (unpackVersion != 29 && unpackVersion != 36) return;
  Start(solid);
  if (!FillInput()) return;
  if ((!solid || !TablesValid) && !ReadBlockStart()) return;
  if (!DecodeBlocks()) return;
  OutPos &= kWindowMask;
  FlushOutput();
}

inline bool LzDecoder::ReadMatch(BitCursor& in, uint32_t s, uint32_t& length, uint32_t& distance) {
  uint32_t* const recent = RecentDistances;
  if (s >= 271) {
    const uint32_t info = kLengthInfo[s - 271];
    length = (info >> 3) + in.Read(info & 7);
    in.Refill();
    // Base and extra-bit count straight from the quick entry when the code
    // is short; slots 0..9 have at most 3 extra bits, the others at least 4.
    uint32_t bits;
    const uint32_t d = DistanceQuick[in.Bits >> (64 - HuffmanTable::kQuickBits)];
    if (d & 15) [[likely]] {
      in.Skip(d & 15);
      distance = d >> 10;
      bits = (d >> 4) & 31;
    } else {
      const uint32_t slot = DecodeSymbol(in, DistanceTable);
      distance = kDistance.Base[slot] + 1;
      bits = kDistance.Bits[slot];
    }
    if (bits < 4) {
      distance += in.Read(bits);
    } else {
      distance += in.Read(bits - 4) << 4;
      if (LowBitsRepeatCount > 0) {
        LowBitsRepeatCount--;
        distance += uint32_t(LowBitsValue);
      } else {
        uint32_t low = DecodeSymbol(in, LowDistanceTable);
        if (low == 16) {
          LowBitsRepeatCount = 15;
          distance += uint32_t(LowBitsValue);
        } else {
          distance += low;
          LowBitsValue = int32_t(low);
        }
      }
    }
    length += (distance >= 0x2000) + (distance >= 0x40000);
    recent[3] = recent[2];
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = distance;
  } else if (s >= 263) {
    const uint32_t k = s - 263;
    distance = kShortDistanceBase[k] + 1u + in.Read(kShortDistanceBits[k]);
    length = 2;
    recent[3] = recent[2];
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = distance;
  } else if (s >= 259) {
    // Recent distance i moves to the front.
    const uint32_t i = s - 259;
    distance = recent[i];
    if (i >= 3) recent[3] = recent[2];
    if (i >= 2) recent[2] = recent[1];
    if (i >= 1) recent[1] = recent[0];
    recent[0] = distance;
    const uint32_t info = kLengthInfo[DecodeSymbol(in, RepeatTable)];
    length = (info >> 3) - 1 + in.Read(info & 7);
  } else {
    // 258: the previous match again, when there is one.
    if (PrevMatchLength == 0) return false;
    length = PrevMatchLength;
    distance = PrevMatchDistance;
    return true;
  }
  PrevMatchDistance = distance;
  PrevMatchLength = length;
  return true;
}

// Decoding runs ahead of copying here: the steps are first decoded into a
// list of literal runs and matches, with the source of each match fetched
// into the cache meanwhile, and then carried out in order. Decoding never
// reads the window, so the bytes come out as step by step; the far sources
// a 4 MiB window has are then mostly in the cache when they are copied.
// Every step taken is one that the fast limits admit (see DecodeBlocks); an
// end-of-block or filter symbol is left unread for the step loop.
bool LzDecoder::DecodeAhead(BitCursor& in, uint32_t& out, uint32_t fastOut, int64_t fastIn) {
  constexpr int kMatches = 32;
  constexpr uint32_t kLiterals = 512;
  struct Pending {
    uint32_t Literals;  // literals before the match
    uint32_t Length;
    uint32_t Distance;
  };
  Pending matches[kMatches];
  uint8_t literals[kLiterals];
  const uint8_t* const inputStart = Input.ReadBuffer;
  uint8_t* const window = Window;
  uint32_t ahead = out;
  uint32_t literalCount = 0;
  uint32_t runStart = 0;
  int matchCount = 0;
  while (matchCount < kMatches && literalCount < kLiterals && ahead < fastOut && in.Next - inputStart <= fastIn) {
    in.Refill();
    uint32_t e = MainTable.Quick[in.Bits >> (64 - HuffmanTable::kQuickBits)];
    uint32_t s, codeLength;
    if (e & 15) [[likely]] {
      s = e >> 4;
      codeLength = e & 15;
    } else {
      s = MainTable.DecodeWindow(in.Peek16(), codeLength);
    }
    if (s < 256) {
      in.Skip(codeLength);
      literals[literalCount++] = static_cast<uint8_t>(s);
      ahead++;
      // More from the same refill (at least 56 bits, a quick code at most 10).
      while (literalCount < kLiterals && ahead < fastOut && in.Count >= uint32_t(HuffmanTable::kQuickBits)) {
        e = MainTable.Quick[in.Bits >> (64 - HuffmanTable::kQuickBits)];
        if (e - 1 >= 0xFFFu) break;  // a match symbol or a longer code
        in.Skip(e & 15);
        literals[literalCount++] = static_cast<uint8_t>(e >> 4);
        ahead++;
      }
      continue;
    }
    if (s < 258) break;
    in.Skip(codeLength);
    uint32_t length, distance;
    if (!ReadMatch(in, s, length, distance)) continue;
    __builtin_prefetch(window + ((ahead - distance) & kWindowMask));
    matches[matchCount++] = {literalCount - runStart, length, distance};
    runStart = literalCount;
    ahead += length;
  }

  const uint8_t* lit = literals;
  auto putLiterals = [&](uint32_t n) {
    if (n == 1) {
      window[out] = *lit;
    } else if (n > 1) {
      CopyWords(window + out, lit, n);
    }
    out += n;
    lit += n;
  };
  for (int i = 0; i < matchCount; i++) {
    putLiterals(matches[i].Literals);
    out = CopyMatch(window, out, matches[i].Length, matches[i].Distance);
  }
  putLiterals(literalCount - runStart);
  return matchCount > 0 || literalCount > 0;
}

bool LzDecoder::DecodeBlocks() {
  // The bit cursor and the output position live in locals here: stores into
  // the window may alias any member, and locals keep them in registers. They
  // are written back before every call that uses the members.
  uint8_t* const window = Window;
  const uint8_t* const inputStart = Input.ReadBuffer;
  BitCursor in = Input.Cursor;
  uint32_t out = OutPos;
  auto save = [&] {
    Input.Cursor = in;
    OutPos = out;
  };
  // The fast path: while the output stays below fastOut and the input cursor
  // (its load position, which is never behind the bit position) at most
  // fastIn bytes in, none of the checks at the top of a step can fire, so
  // they are skipped. fastOut is 0 whenever the limits must be worked out
  // again: after anything that may have moved FlushedPos, InputLimit or the
  // output position outside the loop.
  uint32_t fastOut = 0;
  int64_t fastIn = 0;
  auto load = [&] {
    in = Input.Cursor;
    out = OutPos;
    fastOut = 0;
  };

  for (;;) {
    if (out < fastOut && in.Next - inputStart <= fastIn) [[likely]] {
      if (DecodeAhead(in, out, fastOut, fastIn)) continue;
    } else {
      out &= kWindowMask;
      // Invariant from here to the end of the step: the cursor is at most
      // InputLimit bytes in (so 30 valid bytes are ahead) or the input is over
      // and the padding zeros are ahead; the window has room for one step.
      int64_t bytePos = ((in.Next - inputStart) * 8 - int64_t(in.Count)) >> 3;
      if (bytePos > InputLimit) {
        save();
        if (!FillInput()) break;
        load();
      }
      if (((FlushedPos - out) & kWindowMask) < kFlushMargin && FlushedPos != out) {
        save();
        FlushOutput();
        if (WrittenSize > TargetSize) return false;
      }
      if (PpmActive) {
        save();
        PpmEnd end = DecodePpmBlocks();
        load();
        if (end == PpmEnd::PastTarget) return false;
        if (end == PpmEnd::Stop) break;
        continue;
      }
      // Every step from a position below this limit writes within the
      // window, without wrapping, and ends at least kFlushMargin short of
      // the bytes still waiting to be handed on.
      if (FlushedPos > out) {
        fastOut = FlushedPos >= kFlushMargin ? FlushedPos - kFlushMargin + 1 : 0;
      } else {
        fastOut = kWindowSize - kFlushMargin + 1;
      }
      // A step the limit does not admit may wrap the output to the window
      // start, below a limit meant for the position before the wrap: the
      // next step then works the limits out again.
      if (out >= fastOut) fastOut = 0;
      fastIn = InputLimit;
    }

    in.Refill();
    uint32_t s = DecodeSymbol(in, MainTable);
    if (s < 256) {
      window[out++] = static_cast<uint8_t>(s);
      // More literals from the same refill, each one a step of its own that
      // the fast limits admit (a refill leaves at least 56 bits, a quick code
      // has at most 10).
      const bool inputFar = in.Next - inputStart <= fastIn;
      while (inputFar && out < fastOut && in.Count >= uint32_t(HuffmanTable::kQuickBits)) {
        uint32_t e = MainTable.Quick[in.Bits >> (64 - HuffmanTable::kQuickBits)];
        if (e - 1 >= 0xFFFu) break;  // a match symbol or a longer code
        in.Skip(e & 15);
        window[out++] = static_cast<uint8_t>(e >> 4);
      }
      continue;
    }
    if (s >= 258) {
      uint32_t length, distance;
      if (ReadMatch(in, s, length, distance)) out = CopyMatch(window, out, length, distance);
      continue;
    }
    if (s == 257) {
      save();
      bool ok = ReadFilterRecord();
      load();
      if (!ok) break;
      continue;
    }
    // 256: end of block. A set first bit means a new block header follows;
    // otherwise the entry ends, and the second bit tells whether the next
    // solid entry starts with new tables.
    uint32_t v = in.Peek16();
    if (v & 0x8000) {
      in.Skip(1);
      TablesValid = false;
      save();
      bool ok = ReadBlockStart();
      load();
      if (!ok) break;
      continue;
    }
    in.Skip(2);
    TablesValid = (v & 0x4000) == 0;
    break;
  }
  save();
  return true;
}

void LzDecoder::WriteRange(uint32_t start, uint32_t end) {
  if (start > end) {
    WriteBytes(Window + start, kWindowSize - start);
    WriteBytes(Window, end);
  } else {
    WriteBytes(Window + start, end - start);
  }
}

void LzDecoder::WriteBytes(const uint8_t* bytes, uint32_t count) {
  if (count > 0 && WrittenSize < TargetSize) {
    uint64_t room = TargetSize - WrittenSize;
    Pipe.WriteUnpacked(bytes, count < room ? count : size_t(room));
  }
  // Counted also once the target is reached, so that damaged data that keeps
  // producing bytes is stopped at the next flush check instead of running on
  // to the end of its input.
  WrittenSize += count;
}

}  // namespace tav
