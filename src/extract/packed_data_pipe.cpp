#include "extract/packed_data_pipe.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "platform/error_state.h"
#include "platform/file_object.h"
#include "platform/strings.h"
#include "platform/texts.h"
#include "platform/ui_sink.h"
#include "unpack/lz_decoder.h"

namespace tav {

PackedDataPipe::PackedDataPipe() {
  AesInit();
  ResetPipe();
}

PackedDataPipe::~PackedDataPipe() = default;

void PackedDataPipe::ResetPipe() {
  MemoryOutputOn = false;
  MemoryPtr = nullptr;
  MemoryRoom = 0;
  PackedRemaining = 0;
  ProgressOn = true;
  NoOutput = false;
  SkipMode = false;
  Source = nullptr;
  Output = nullptr;
  HeaderOverride = nullptr;
  CommandLetter = 0;
  ContinuesInNext = false;
  VolumeSwitchFailed = false;
  VolumeSize = 0;
  ReadFromVolume = 0;
  UnpackedBytes = 0;
  UnpackedCrc = 0xFFFFFFFFu;
  PackedCrc = 0xFFFFFFFFu;
  DecryptionVersion = 0;
  Decryptor.Wipe();
}

void PackedDataPipe::SetSource(ArchiveReader* source) {
  if (source != nullptr) Source = source;
}

void PackedDataPipe::SetOutput(FileObject* output) {
  if (output != nullptr) Output = output;
}

void PackedDataPipe::SetMemoryOutput(uint8_t* buffer, size_t size) {
  MemoryOutputOn = true;
  MemoryPtr = buffer;
  MemoryRoom = buffer != nullptr ? size : 0;
}

void PackedDataPipe::SetDecryption(int version, const char* password, bool keepInput, const uint8_t* salt) {
  bool havePassword = password != nullptr && *password != 0;
  DecryptionVersion = havePassword ? version : 0;
  if (!havePassword) return;
  // There is no cipher for data older than version 29. Rather than decrypt it
  // with whatever key an earlier entry left behind, the decryptor is cleared:
  // such data decrypts to noise and fails its CRC check.
  if (version < 29) {
    Decryptor.Wipe();
    return;
  }
  DeriveKey(Decryptor, password, salt, keepInput, false);
}

int PackedDataPipe::ReadPacked(uint8_t* buffer, int count) {
  if (Source == nullptr || buffer == nullptr || count < 0) return -1;
  uint8_t* const start = buffer;
  const int asked = count;
  const EntryRecord& governing = HeaderOverride != nullptr ? *HeaderOverride : Source->EntryRecord;
  int total = 0;
  bool failed = false;
  for (;;) {
    // A negative remainder comes only from a damaged 64-bit size; it is taken
    // as the end of the data, so no read ever uses a negative count.
    int n = count;
    if (PackedRemaining < n) n = PackedRemaining > 0 ? static_cast<int>(PackedRemaining) : 0;
    if (Source->Handle == INVALID_HANDLE_VALUE) return -1;
    int r = n > 0 ? Source->Read(buffer, n) : 0;
    // The packed CRC covers the bytes actually read: a short read at a cut-off
    // archive must not hash bytes the read never filled.
    if (r > 0 && governing.HasFlag(FileContinuesInNext)) PackedCrc = Crc32Update(PackedCrc, buffer, size_t(r));
    if (r < 0) {
      failed = true;
      break;
    }
    ReadFromVolume += r;
    total += r;
    buffer += r;
    count -= r;
    PackedRemaining -= r;
    if (PackedRemaining == 0 && ContinuesInNext) {
      // The rest of the count comes from the next part in the same call, so
      // a cipher block cut by the volume's end is whole again in the buffer
      // before it is decrypted below.
      if (!Source->NextVolume(this)) {
        VolumeSwitchFailed = true;
        return -1;
      }
      if (count > 0) continue;
    }
    break;
  }
  if (ProgressOn) ShowProgress(VolumeSize, Source->BlockStart + ReadFromVolume);
  if (!failed && DecryptionVersion != 0) {
    // Whole cipher blocks: the bytes handed out rounded up, but never past
    // the room the caller gave (a count that is not a multiple of kReadUnit
    // gets its last partial block left as read).
    int whole = (total + kReadUnit - 1) & ~(kReadUnit - 1);
    if (whole > asked) whole = asked & ~(kReadUnit - 1);
    DecryptInPlace(Decryptor, start, whole);
  }
  CheckUserBreak();
  return failed ? -1 : total;
}

void PackedDataPipe::WriteUnpacked(const uint8_t* bytes, size_t count) {
  if (MemoryOutputOn) {
    if (MemoryRoom >= count) {
      if (count > 0) CopyBytes(MemoryPtr, bytes, count);
      MemoryPtr += count;
      MemoryRoom -= count;
    }
    // Bytes beyond the room of a memory output are dropped.
  } else if (!NoOutput && Output != nullptr) {
    Output->Write(bytes, count);
  }
  UnpackedBytes += count;
  if (!SkipMode) UnpackedCrc = Crc32Update(UnpackedCrc, bytes, count);
  CheckUserBreak();
}

void PackedDataPipe::CopyStored(int64_t unpackedSize) {
  uint8_t* buffer = static_cast<uint8_t*>(HeapAllocate(kStoredCopyBuffer));
  if (buffer == nullptr) Errors.OutOfMemory();
  int64_t remaining = unpackedSize;
  for (;;) {
    int n = ReadPacked(buffer, kStoredCopyBuffer);
    if (n <= 0) break;
    if (remaining >= 0) {
      if (n > remaining) n = static_cast<int>(remaining);
      remaining -= n;
    }
    WriteUnpacked(buffer, size_t(n));
  }
  HeapRelease(buffer);
}

namespace {

// Message numbers of the string table.
constexpr int kTextHeaderCorrupt = 104;
constexpr int kTextCommentHeaderCorrupt = 105;

// The declared unpacked size (all 64 bits of it; an unknown size counts as
// too large) against the cap for its block, before any allocation: a block
// above it is reported as a damaged header and recorded as damaged data.
bool FitsInMemory(const ServiceRecord& block) {
  const bool comment = std::strcmp(block.NarrowName, "CMT") == 0;
  const uint64_t cap = comment ? kMaxCommentSize : kMaxServiceDataInMemory;
  if (uint64_t(block.UnpackedSize) <= cap) return true;
  if (comment)
    ReportError(LoadText(kTextCommentHeaderCorrupt));
  else
    ReportError(LoadText(kTextHeaderCorrupt), block.NarrowName);
  Errors.SetCode(ExitCrc);
  return false;
}

}  // namespace

bool UnpackServiceData(ArchiveReader& reader, DynArray<uint8_t>* memory, FileObject* output) {
  const ServiceRecord& block = reader.ServiceRecord;
  if (block.HeaderCrc != reader.ComputedHeaderCrc) {
    ReportError(LoadText(1135), block.NarrowName);
    Errors.SetCode(ExitCrc);
    return false;
  }
  if (block.PackMethod < MethodStore || block.PackMethod > MethodBest || block.UnpackVersion > 36) {
    ReportError(LoadText(1136), block.NarrowName);
    return false;
  }
  if (memory != nullptr && !FitsInMemory(block)) {
    memory->SetSize(0);
    return false;
  }
  uint32_t packedLow = static_cast<uint32_t>(block.PackedSize);
  uint32_t unpackedLow = static_cast<uint32_t>(block.UnpackedSize);
  if (packedLow == 0 && !block.HasFlag(FileContinuesInNext)) {
    if (memory != nullptr) memory->SetSize(0);
    return true;
  }
  // The reader has no pipe of its own here: a fresh one is the reset pipe.
  PackedDataPipe pipe;
  if (memory != nullptr) {
    memory->SetSize(static_cast<int32_t>(unpackedLow));
    pipe.SetMemoryOutput(memory->Data(), unpackedLow);
  }
  if (block.HasFlag(FileEncrypted)) {
    const char* password = reader.PasswordBuffer();
    if (password == nullptr || *password == 0) {
      if (memory != nullptr) memory->SetSize(0);
      return false;
    }
    pipe.SetDecryption(block.UnpackVersion, password, block.UnpackVersion >= 36,
                       block.HasFlag(FileHasSalt) ? block.Salt : nullptr);
  }
  pipe.PackedRemaining = packedLow;
  pipe.ProgressOn = false;
  pipe.SetSource(&reader);
  pipe.SetOutput(output);
  pipe.ContinuesInNext = block.HasFlag(FileContinuesInNext);
  pipe.HeaderOverride = &block;
  if (block.PackMethod == MethodStore) {
    pipe.CopyStored(unpackedLow);
  } else {
    // Only packed data needs a decoder (and its 4 MiB window).
    LzDecoder decoder(pipe);
    decoder.TargetSize = unpackedLow;
    decoder.Decode(block.UnpackVersion, false);
  }
  if (pipe.UnpackedCrc != ~block.DataCrc) {
    ReportError(LoadText(1137), block.NarrowName);
    Errors.SetCode(ExitCrc);
    if (memory != nullptr) memory->SetSize(0);
    return false;
  }
  // Data that ends before its declared size can still pass the CRC check;
  // the array then keeps only the bytes written, never unfilled ones.
  if (memory != nullptr) memory->SetSize(static_cast<int32_t>(unpackedLow - pipe.MemoryRoom));
  return true;
}

}  // namespace tav
