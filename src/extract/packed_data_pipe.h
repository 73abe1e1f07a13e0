// PackedDataPipe: the path between an entry's data area in the archive and its
// output. The input side hands out the entry's packed bytes (never more than
// the entry has), keeps the CRC of the packed bytes of split entries and
// decrypts; the output side takes unpacked bytes from the decoder or the
// stored-copy loop, writes them to a file or a memory buffer, counts them and
// keeps their CRC. Every read and write ends with CheckUserBreak, which is
// where a stop request from the window ends the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "crypt/aes.h"
#include "unpack/unpack_io.h"

class FileObject;
template <typename T>
class DynArray;

namespace tav {

// The per-part fields (packed bytes remaining, continues-in-next, volume size,
// read from this volume, packed CRC) come from VolumePart, which the volume
// switch of the reader resets for every new part.
class PackedDataPipe : public UnpackIo, public VolumePart {
 public:
  static constexpr int kStoredCopyBuffer = 65536;

  PackedDataPipe();
  virtual ~PackedDataPipe();
  PackedDataPipe(const PackedDataPipe&) = delete;
  PackedDataPipe& operator=(const PackedDataPipe&) = delete;

  // Every field back to its start value.
  void ResetPipe();
  // Each is changed only when given.
  void SetSource(ArchiveReader* source);
  void SetOutput(FileObject* output);
  void SetMemoryOutput(uint8_t* buffer, size_t size);
  // Version 0, or an empty password, means the packed bytes are taken as they
  // are; otherwise the decryptor is keyed from the password and the entry's
  // salt (or null). Data older than version 29 gets no key of its own.
  void SetDecryption(int version, const char* password, bool keepInput, const uint8_t* salt);

  // Up to `count` packed bytes of the current entry into `buffer`; 0 at the end
  // of the entry's data, -1 when the source is closed, a read failed or the
  // next volume cannot be reached.
  // Overridable so that the decoders can be driven from memory (tests,
  // benchmarks); the decoder calls each once per 32 KiB refill or window flush.
  int ReadPacked(uint8_t* buffer, int count) override;
  void WriteUnpacked(const uint8_t* bytes, size_t count) override;
  // Copies a stored entry, cutting its output at `unpackedSize`.
  void CopyStored(int64_t unpackedSize);

  // Unpacked bytes go to a memory buffer instead of the output file.
  bool MemoryOutputOn;
  uint8_t* MemoryPtr;
  size_t MemoryRoom;
  // PackedRemaining (VolumePart) is signed: a damaged 64-bit size can make it
  // negative, which is taken as no data at all.
  bool ProgressOn;
  // Unpacked bytes are counted and checked but not written.
  bool NoOutput;
  // Unpacked bytes are neither written nor checked (a solid entry decoded only
  // to keep the stream in step).
  bool SkipMode;
  ArchiveReader* Source;
  FileObject* Output;
  // The header whose flags govern the packed CRC; null means the source's
  // EntryRecord.
  const EntryRecord* HeaderOverride;
  char CommandLetter;
  bool VolumeSwitchFailed;
  uint64_t UnpackedBytes;
  uint32_t UnpackedCrc;  // running, without the final inversion
  int DecryptionVersion;
  // The AES state of the current entry; its key is zeroed with the pipe.
  AesContext Decryptor;
};

// Unpacks the data of the service block the reader has just read into exactly
// one of `memory` (resized to the unpacked size) or `output`. Uses the
// reader's own pipe and a short-lived decoder. False when the header is
// damaged, the method is not supported, the data is encrypted without a
// password, or the CRC does not match; into memory, also when the declared
// unpacked size is above its cap (kMaxCommentSize for "CMT",
// kMaxServiceDataInMemory for the others).
bool UnpackServiceData(ArchiveReader& reader, DynArray<uint8_t>* memory, FileObject* output);

}  // namespace tav
