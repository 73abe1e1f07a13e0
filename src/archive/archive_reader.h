// The block reader of the Tav archive format.
//
// An archive is the 7-byte signature followed by blocks. Every block begins
// with a 7-byte common header (CRC, type, flags, header size); file and service
// blocks carry a data area of PackedSize bytes after their header. The reader
// finds the signature (also inside a larger file such as the running module),
// reads one header at a time into the record of its kind, checks it, and knows
// where the next block starts. It never writes.
//
// Contract for callers (the extraction loop, the packed-data pipe, the comment
// and volume code):
//  - OpenArchive must succeed before ReadBlock is used.
//  - ReadBlock reads the header at the current file position and returns its
//    byte count, or 0 at the end of the archive or on a failure (already
//    reported). NextBlock is then the position of the following block; after a
//    successful ReadBlock it is always beyond BlockStart, so a loop of
//    ReadBlock + SeekToNextBlock always ends.
//  - For a file or service block the data area is [NextBlock - PackedSize,
//    NextBlock); the reader's own file (it is a FileObject) is the source.
//  - Failed checks set BrokenHeader and the exit code; the reader stays usable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format.h"
#include "crypt/aes.h"
#include "platform/dyn_array.h"
#include "platform/file_object.h"
#include "platform/stored_time.h"
#include "platform/win.h"

namespace tav {

// Capacity of the name buffers of a record (1023 characters + terminator).
constexpr int kNameCapacity = 1024;
// Name bytes taken from a header; longer stored names are cut here.
constexpr int kMaxStoredName = 4095;
// Size of the password buffer the reader asks into.
constexpr int kPasswordCapacity = 128;

// Decrypts headers of archives with encrypted headers. Every reader has an
// AES one of its own; tests may install another.
class HeaderDecryptor {
 public:
  virtual ~HeaderDecryptor() = default;
  // Keys the cipher for one header: the password (narrow, NUL-terminated), the
  // 8-byte salt stored before the header, and whether the key derivation keeps
  // its input (CryptVersion 36 and later).
  virtual void Key(const char* password, const uint8_t* salt, bool keepInput) = 0;
  // Decrypts `size` bytes (a multiple of 16) in place, chaining across calls.
  virtual void DecryptInPlace(uint8_t* data, size_t size) = 0;
};

// The archive format's cipher: AES-128-CBC keyed through the key cache.
class AesHeaderDecryptor : public HeaderDecryptor {
 public:
  void Key(const char* password, const uint8_t* salt, bool keepInput) override;
  void DecryptInPlace(uint8_t* data, size_t size) override;

 private:
  AesContext Context;
};

// The common 7-byte part of every header, as read.
struct BlockHead {
  uint16_t HeaderCrc = 0;
  uint8_t BlockType = 0;
  uint16_t BlockFlags = 0;
  uint16_t HeaderSize = 0;
};

struct MainRecord : BlockHead {
  uint16_t Reserved1 = 0;
  uint32_t Reserved2 = 0;
  uint8_t CryptVersion = 0;

  MainRecord() { Reset(); }
  // The state before any main block was read: type 0x73, size 13, all else 0.
  void Reset();
};

// File blocks (0x74) and service blocks (0x7A) share this record.
struct EntryRecord : BlockHead {
  int64_t PackedSize = 0;    // 64-bit, high half only with FileHighSizes
  int64_t UnpackedSize = 0;  // unknown size: 0x7FFFFFFF00000000
  uint8_t HostSystem = 0;
  uint32_t DataCrc = 0;
  uint32_t DosTime = 0;
  uint8_t UnpackVersion = 0;
  uint8_t PackMethod = 0;
  uint16_t NameLength = 0;   // as stored (the name itself is cut at 4095 bytes)
  uint32_t Attributes = 0;
  uint8_t Salt[8] = {};
  // CRC-32 of the name field as stored (before any conversion): the parts of
  // a split entry in later volumes must carry the same one.
  uint32_t NameFieldCrc = 0;

  // OEM code page, NUL-terminated, slashes turned into backslashes.
  char NarrowName[kNameCapacity] = {};
  // UTF-16, NUL-terminated; empty when the entry has no Unicode name.
  WCHAR WideName[kNameCapacity] = {};

  // Service blocks only: the bytes between the name and the salt.
  DynArray<uint8_t> ServiceData;

  // ModifiedTime from DosTime (plus the extended-time record); the other three
  // are set only by the extended-time record (Year 0 = not set).
  StoredTime ModifiedTime{};
  StoredTime CreatedTime{};
  StoredTime AccessedTime{};
  StoredTime ArchivedTime{};

  bool IsDirectory() const { return (BlockFlags & FileWindowMask) == FileDirectory; }
  bool IsVolumeLabel() const { return HostSystem <= HostWin32 && (Attributes & 0x08) != 0; }
  bool HasFlag(uint16_t flag) const { return (BlockFlags & flag) != 0; }
};
using ServiceRecord = EntryRecord;

struct EndRecord : BlockHead {
  uint32_t ArchiveDataCrc = 0;  // with EndHasDataCrc; read, not used
  uint16_t VolumeNumber = 0;    // with EndHasVolumeNumber; read, not used
};

// The bytes of the header being decoded and a read cursor over them. Reads
// never leave the buffer: a read beyond the bytes that belong to the header
// yields zeros and marks the buffer as overrun, which the reader treats as a
// damaged header where it matters.
class HeaderBuffer {
 public:
  // Empties the buffer; `decryptor` is null for plain headers.
  void Reset(HeaderDecryptor* decryptor);
  // Appends up to `count` bytes from `file` (decrypting whole 16-byte units when
  // a decryptor is set); returns the number of header bytes added.
  int Fill(FileObject& file, int count);

  uint8_t Get1();
  uint16_t Get2();
  uint32_t Get4();
  // Copies `count` bytes at the cursor (zeros beyond the header's bytes).
  void GetBytes(void* out, size_t count);

  size_t Position() const { return ReadPos; }
  void SetPosition(size_t pos) { ReadPos = pos; }
  // Bytes that belong to the header (what the file gave).
  size_t Size() const { return DataSize; }
  // Bytes read from the file beyond the header, padding of encrypted units.
  size_t ExtraRead() const { return size_t(Buffer.GetSize()) - DataSize; }
  bool Overrun() const { return OverrunSeen; }
  const uint8_t* Data() const { return Buffer.Data(); }

 private:
  void Ensure(size_t size);

  DynArray<uint8_t> Buffer;  // decrypted bytes; Size() may exceed DataSize
  size_t DataSize = 0;
  size_t ReadPos = 0;
  bool OverrunSeen = false;
  HeaderDecryptor* Decryptor = nullptr;
};

// The per-part state of whoever reads an entry's data (the packed-data pipe of
// the extraction layer): a volume switch in the middle of the data checks the
// finished part against it and hands it the next part.
struct VolumePart {
  // Packed bytes of the current part not yet handed out.
  int64_t PackedRemaining = 0;
  // The current part is not the entry's last.
  bool ContinuesInNext = false;
  // Size of the current volume file and bytes read from it, for progress.
  int64_t VolumeSize = 0;
  int64_t ReadFromVolume = 0;
  // Running CRC-32 of the current part's packed bytes, without the final inversion.
  uint32_t PackedCrc = 0xFFFFFFFFu;
};

// One archive being read. Is-a FileObject: the archive file itself, from which
// the packed-data pipe also reads the data areas.
//
// The password: the reader asks into, and reads from, a 128-byte buffer that
// the owner of the extraction options lends it with UsePasswordBuffer (so the
// archive layer does not depend on the extraction layer). Without a lent
// buffer it uses its own, which is zeroed when the reader goes away.
class ArchiveReader : public FileObject {
 public:
  ArchiveReader();
  ~ArchiveReader() override;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // On a file already open and positioned at its start: finds the signature,
  // reads the main block, sets the archive flags and leaves the file at the
  // first block after the main block. `tolerateBadMainCrc` lets an archive
  // whose main block fails its CRC open anyway (after the message).
  bool OpenArchive(bool tolerateBadMainCrc);
  // Opens `name` (wide form optional) for reading and OpenArchive on it; on
  // failure reports it, closes the file and returns false.
  bool OpenArchiveFile(const char* name, const WCHAR* wideName = nullptr);
  // OpenArchive on a volume just opened; a failure ends the process with 2.
  void ReopenVolume(bool tolerateBadMainCrc);

  // Moves to the next volume of a multi-volume archive (closing this one):
  // names it after the current file (NameOfNextVolume, new numbering when the
  // main block says so, the old numbering tried once as well), asks for it
  // with AskNextVolume while it cannot be opened, opens it (a file that is
  // not an archive ends the process with 2) and logs "Extracting from NAME".
  // When the last header read is a file or service block that continues, the
  // new position is that block's continuation, at the start of its data;
  // otherwise the first block after the new main block has been read. `part`
  // (the reader of the entry's data, or null between entries) has its
  // finished part checked and gets the next part's values.
  // False when no next volume could be had (reported): the previous volume
  // is then open again at the old position.
  bool NextVolume(VolumePart* part);

  // Reads the header at the current file position. Returns its byte count, or
  // 0 at the end of the archive or after a failure.
  int ReadBlock();
  // Sets the file position to NextBlock.
  void SeekToNextBlock();
  // Reads headers until one of `type`; 0 at a failed read or (unless the type
  // sought is the end block) at an end block. Returns the header size.
  int FindBlock(uint8_t type);
  // As FindBlock, for a service block whose name equals `name` exactly.
  int FindServiceBlock(const char* name);

  // The record of the last block read when it was a file or service block.
  tav::EntryRecord& CurrentEntry() { return LastBlockType == BlockService ? ServiceRecord : EntryRecord; }

  void UsePasswordBuffer(char* buffer) { Password = buffer ? buffer : OwnPassword; }
  char* PasswordBuffer() { return Password; }
  // Installs another header decryptor (not owned); null restores the reader's own.
  void SetHeaderDecryptor(HeaderDecryptor* decryptor) { HeaderCrypt = decryptor ? decryptor : &OwnHeaderCrypt; }

  tav::MainRecord MainRecord;
  tav::EntryRecord EntryRecord;
  tav::ServiceRecord ServiceRecord;
  tav::EndRecord EndRecord;

  int64_t BlockStart = 0;
  int64_t NextBlock = 0;
  uint8_t LastBlockType = 0;
  uint16_t ComputedHeaderCrc = 0;
  int64_t SfxOffset = 0;
  bool SolidArchive = false;
  bool HasComment = false;
  bool EncryptedHeaders = false;
  bool BrokenHeader = false;

 private:
  bool FindSignature();
  struct SwitchSnapshot;
  // NextVolume's way back after a failed switch: the previous volume reopened
  // at its old position (and the records as they were, when a new volume had
  // been read); false.
  bool ReturnToVolume(const SwitchSnapshot& before, bool restoreRecords);
  // Reports a damaged header with `name` ("???" when null), sets BrokenHeader
  // and records `code`.
  void ReportBrokenHeader(const char* name, int code);
  void ReportUnexpectedEnd();
  bool BeginEncryptedHeader();
  bool IsZeroPaddedEnd(const BlockHead& head);
  bool ServiceNameIs(const char* name) const;
  void DecodeMain();
  bool DecodeEntry(tav::EntryRecord& rec, bool isService);
  void DecodeNames(tav::EntryRecord& rec, const uint8_t* field, size_t fieldSize);
  void FixUpFileEntry(tav::EntryRecord& rec);
  void DecodeEnd();
  uint16_t HeaderCrcOver(size_t end) const;

  HeaderBuffer Header;
  bool LookingAhead = false;  // OpenArchive's search for a comment block
  AesHeaderDecryptor OwnHeaderCrypt;
  HeaderDecryptor* HeaderCrypt = &OwnHeaderCrypt;
  uint8_t HeaderSalt[8] = {};
  char OwnPassword[kPasswordCapacity] = {};
  char* Password = OwnPassword;
};

}  // namespace tav
