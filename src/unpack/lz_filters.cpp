// Filter scheduling of the LZ decoder: reading filter records, keeping their
// programs, and the output step that runs pending filters over their blocks.
#include <cstring>
#include <new>

#include "platform/dyn_array.h"
#include "platform/error_state.h"
#include "unpack/lz_decoder.h"

namespace tav {

namespace {

// Flag bits of a filter record.
constexpr uint32_t kRecordHasNumber = 0x80;
constexpr uint32_t kRecordOffsetPlus258 = 0x40;
constexpr uint32_t kRecordHasLength = 0x20;
constexpr uint32_t kRecordHasRegisters = 0x10;
constexpr uint32_t kRecordHasUserData = 0x08;

// Code and user data are each below this size.
constexpr uint32_t kRecordFieldLimit = 0x10000;
// Constant data is copied into a pending filter only when it is smaller.
constexpr int32_t kSharedConstantLimit = 8192;

template <typename T>
T* NewFilter() {
  void* block = HeapAllocate(sizeof(T));
  if (block == nullptr) Errors.OutOfMemory();
  return new (block) T();
}

template <typename T>
void DeleteFilter(T* filter) {
  if (filter == nullptr) return;
  filter->~T();
  HeapRelease(filter);
}

void PutWord(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The fields of one record body, read completely before anything changes.
struct RecordFields {
  bool Reset = false;
  uint32_t Number = 0;
  bool IsNew = false;
  uint32_t Offset = 0;
  bool HasLength = false;
  uint32_t BlockLength = 0;
  uint32_t RegisterMask = 0;
  uint32_t Registers[7] = {};
  uint32_t CodeSize = 0;
  bool HasUserData = false;
  uint32_t UserDataSize = 0;
};

// A bit reader over a record body that knows how many of its bits are real.
// Reads past them see the reader's zero padding; ReadBytes refuses them.
class BodyBits {
 public:
  BodyBits(BitReader& reader, int loadedBytes) : Reader(reader), Bits(int64_t(loadedBytes) * 8) {}

  uint32_t Number() { return ReadVmNumber(Reader); }
  uint32_t Take(uint32_t n) {
    uint32_t v = Reader.PeekBits16() >> (16 - n);
    Reader.SkipBits(n);
    return v;
  }
  bool ReadBytes(uint32_t count, DynArray<uint8_t>& into) {
    if (!Within(int64_t(count) * 8)) return false;
    into.SetSize(int32_t(count));
    uint8_t* out = into.Data();
    for (uint32_t i = 0; i < count; i++) out[i] = static_cast<uint8_t>(Take(8));
    return true;
  }
  // True when `more` further bits lie within the body.
  bool Within(int64_t more) const { return Consumed() + more <= Bits; }

 private:
  int64_t Consumed() const { return int64_t(Reader.BytePos()) * 8 + Reader.BitPos(); }

  BitReader& Reader;
  int64_t Bits;
};

}  // namespace

bool LzDecoder::ReadFilterRecord() {
  BitCursor& in = Input.Cursor;
  in.Refill();
  uint32_t flags = in.Read(8);
  uint32_t length = (flags & 7) + 1;
  if (length == 7) {
    in.Refill();
    length = in.Read(8) + 7;
  } else if (length == 8) {
    in.Refill();
    length = in.Read(16);
  }
  RecordBody.SetSize(int32_t(length));
  uint8_t* body = RecordBody.Data();
  for (uint32_t i = 0; i < length; i++) {
    // FillInput fails once the reader is past the valid data; the body is
    // then cut short unless this is its last byte (which the padding zeros
    // supply, as they do for any read at the very end of the input).
    if (Input.BytePos() >= InputEnd - 1 && !FillInput() && length - i > 1) return false;
    in.Refill();
    body[i] = static_cast<uint8_t>(in.Read(8));
  }
  return AddFilter(body, flags, length);
}

bool LzDecoder::AddFilter(const uint8_t* body, uint32_t flags, uint32_t length) {
  Vm.EnsureMemory();
  // Left to us: only the first kBufferSize bytes of a longer body are held,
  // and a field that would lie beyond them makes the record fail.
  int loaded = BodyReader.Load(body, length < uint32_t(BitReader::kBufferSize) ? int(length) : BitReader::kBufferSize);
  BodyBits bits(BodyReader, loaded);

  // Left to us: the whole record is read and checked before the filter state
  // changes, so a failing record leaves no half-built pending filter, no
  // stored filter without a program, and no reset.
  RecordFields r;
  uint32_t stored = uint32_t(StoredFilters.GetSize());
  r.Number = LastFilterNumber;
  if (flags & kRecordHasNumber) {
    uint32_t n = bits.Number();
    r.Reset = n == 0;
    r.Number = r.Reset ? 0 : n - 1;
    if (r.Reset) stored = 0;
  }
  if (r.Number > stored || (!r.Reset && r.Number > uint32_t(LastLengths.GetSize()))) return false;
  r.IsNew = r.Number == stored;
  if (r.IsNew && stored >= uint32_t(kMaxStoredFilters)) return false;
  if (!r.Reset && PendingCount >= kMaxPendingFilters) return false;

  r.Offset = bits.Number();
  if (flags & kRecordOffsetPlus258) r.Offset += 258;
  r.HasLength = (flags & kRecordHasLength) != 0;
  if (r.HasLength) r.BlockLength = bits.Number();
  if (flags & kRecordHasRegisters) {
    r.RegisterMask = bits.Take(7);
    for (int i = 0; i < 7; i++) {
      if (r.RegisterMask & (1u << i)) r.Registers[i] = bits.Number();
    }
  }
  if (r.IsNew) {
    r.CodeSize = bits.Number();
    if (r.CodeSize == 0 || r.CodeSize >= kRecordFieldLimit) return false;
    if (!bits.ReadBytes(r.CodeSize, RecordCode)) return false;
  }
  r.HasUserData = (flags & kRecordHasUserData) != 0;
  if (r.HasUserData) {
    r.UserDataSize = bits.Number();
    if (r.UserDataSize >= kRecordFieldLimit) return false;
    if (!bits.ReadBytes(r.UserDataSize, RecordData)) return false;
  }
  if (!bits.Within(0)) return false;  // a number ran past the body

  if (r.Reset) DropAllFilters();
  LastFilterNumber = r.Number;
  StoredFilter* program;
  if (r.IsNew) {
    program = NewFilter<StoredFilter>();
    StoredFilters.Push(program);
    LastLengths.Push(0);
    Vm.CompileProgram(RecordCode.Data(), r.CodeSize, program->Program);
  } else {
    program = StoredFilters[int32_t(r.Number)];
    program->UseCount++;
  }

  PendingFilter* p = NewFilter<PendingFilter>();
  p->UseCount = program->UseCount;
  p->SpanStart = (OutPos + r.Offset) & kWindowMask;
  uint32_t& lastLength = LastLengths[int32_t(r.Number)];
  p->SpanLength = r.HasLength ? r.BlockLength : lastLength;
  lastLength = p->SpanLength;
  p->SkipOnce = FlushedPos != OutPos && r.Offset >= ((FlushedPos - OutPos) & kWindowMask);

  FilterProgram& run = p->Program;
  run.StartRegisters[3] = FilterVm::kParamArea;
  run.StartRegisters[4] = p->SpanLength;
  run.StartRegisters[5] = p->UseCount;
  for (int i = 0; i < 7; i++) {
    if (r.RegisterMask & (1u << i)) run.StartRegisters[i] = r.Registers[i];
  }
  run.SharedCommands = program->Program.Commands.Data();
  run.CommandTotal = program->Program.CommandTotal;
  const DynArray<uint8_t>& constants = program->Program.ConstantData;
  if (constants.GetSize() > 0 && constants.GetSize() < kSharedConstantLimit) run.ConstantData = constants;

  run.Params.SetSize(int32_t(FilterVm::kParamBlockSize + r.UserDataSize));
  uint8_t* params = run.Params.Data();
  std::memset(params, 0, FilterVm::kParamBlockSize);
  for (int i = 0; i < 7; i++) PutWord(params + 4 * i, run.StartRegisters[i]);
  PutWord(params + FilterVm::kBlockLengthWord, p->SpanLength);
  PutWord(params + FilterVm::kUseCountWord, p->UseCount);
  if (r.UserDataSize > 0) std::memcpy(params + FilterVm::kParamBlockSize, RecordData.Data(), r.UserDataSize);

  PlacePending(p);
  return true;
}

// Filled slots move to the front in their order; the new filter takes the
// first empty slot after them.
void LzDecoder::PlacePending(PendingFilter* filter) {
  PendingFilter** slots = PendingFilters.Data();
  int32_t total = PendingFilters.GetSize();
  int32_t filled = 0;
  for (int32_t i = 0; i < total; i++) {
    if (slots[i] != nullptr) slots[filled++] = slots[i];
  }
  for (int32_t i = filled; i < total; i++) slots[i] = nullptr;
  if (filled < total) {
    slots[filled] = filter;
  } else {
    PendingFilters.Push(filter);
  }
  PendingCount++;
}

void LzDecoder::DropAllFilters() {
  for (int32_t i = 0; i < PendingFilters.GetSize(); i++) DeleteFilter(PendingFilters[i]);
  for (int32_t i = 0; i < StoredFilters.GetSize(); i++) DeleteFilter(StoredFilters[i]);
  PendingFilters.Reset();
  StoredFilters.Reset();
  LastLengths.Reset();
  PendingCount = 0;
  LastFilterNumber = 0;
}

void LzDecoder::RunFilter(PendingFilter& filter) {
  FilterProgram& run = filter.Program;
  if (run.Params.GetSize() < int32_t(FilterVm::kParamBlockSize)) return;
  run.StartRegisters[6] = uint32_t(WrittenSize);
  PutWord(run.Params.Data() + FilterVm::kWrittenLowWord, uint32_t(WrittenSize));
  PutWord(run.Params.Data() + FilterVm::kWrittenHighWord, uint32_t(WrittenSize >> 32));
  Vm.RunProgram(run);
}

// The block at `start` to address 0 of the machine, in two pieces when it
// crosses the window end. LoadMemory keeps a block longer than the machine's
// memory inside it.
void LzDecoder::LoadBlock(uint32_t start, uint32_t length) {
  uint32_t end = (start + length) & kWindowMask;
  if (start < end || end == 0) {
    Vm.LoadMemory(0, Window + start, length);
    return;
  }
  uint32_t first = kWindowSize - start;
  Vm.LoadMemory(0, Window + start, first);
  Vm.LoadMemory(first, Window, end);
}

void LzDecoder::FlushOutput() {
  if (PendingCount == 0) {
    WriteRange(FlushedPos, OutPos);
    FlushedPos = OutPos;
    return;
  }
  uint32_t w = FlushedPos;
  uint32_t avail = (OutPos - w) & kWindowMask;
  PendingFilter** slots = PendingFilters.Data();
  const int32_t total = PendingFilters.GetSize();
  for (int32_t i = 0; i < total; i++) {
    PendingFilter* f = slots[i];
    if (f == nullptr) continue;
    if (f->SkipOnce) {
      f->SkipOnce = false;
      continue;
    }
    const uint32_t start = f->SpanStart;
    if (((start - w) & kWindowMask) >= avail) continue;  // not decoded yet
    if (w != start) {
      WriteRange(w, start);
      w = start;
      avail = (OutPos - w) & kWindowMask;
    }
    if (f->SpanLength > avail) {
      // The block is still being decoded: everything from its start waits.
      for (int32_t j = i; j < total; j++) {
        if (slots[j] != nullptr) slots[j]->SkipOnce = false;
      }
      FlushedPos = w;
      return;
    }
    const uint32_t end = (start + f->SpanLength) & kWindowMask;
    LoadBlock(start, f->SpanLength);
    RunFilter(*f);
    uint32_t outOffset = f->Program.OutputOffset;
    uint32_t outSize = f->Program.OutputSize;
    DeleteFilter(f);
    slots[i] = nullptr;
    PendingCount--;
    // Filters queued right after it for the same block, each taking the
    // previous one's output as its block, run now on the machine's memory.
    while (i + 1 < total) {
      PendingFilter* g = slots[i + 1];
      if (g == nullptr || g->SpanStart != start || g->SpanLength != outSize || g->SkipOnce) break;
      Vm.LoadMemory(0, Vm.Memory + outOffset, outSize);
      RunFilter(*g);
      outOffset = g->Program.OutputOffset;
      outSize = g->Program.OutputSize;
      DeleteFilter(g);
      slots[++i] = nullptr;
      PendingCount--;
    }
    // Filter output goes out in full, also past TargetSize; it still counts,
    // so that damaged data producing more than the entry holds stops here
    // and at the decoder's next flush check.
    if (outSize > 0) Pipe.WriteUnpacked(Vm.Memory + outOffset, outSize);
    WrittenSize += outSize;
    w = end;
    avail = (OutPos - w) & kWindowMask;
    if (WrittenSize > TargetSize) {
      FlushedPos = w;
      return;
    }
  }
  WriteRange(w, OutPos);
  FlushedPos = OutPos;
}

}  // namespace tav
