#include "archive/archive_reader.h"

#include <cstring>

#include "archive/encoded_name.h"
#include "archive/extended_times.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "platform/codepage.h"
#include "platform/error_state.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/texts.h"
#include "platform/ui_sink.h"

namespace tav {

namespace {

// Message numbers of the string table.
constexpr int kTextUnexpectedEnd = 103;
constexpr int kTextHeaderCorrupt = 104;
constexpr int kTextEncryptedCrc = 112;
constexpr int kTextPackedCrc = 114;
constexpr int kTextVolumeAbsent = 119;
constexpr int kTextUnknownArchive = 120;
constexpr int kTextExtractingFrom = 121;
constexpr int kTextArchiveHeaderCorrupt = 124;

constexpr uint8_t kNewestCryptVersion = 36;
// Encrypted headers are read in cipher units of this size.
constexpr int kCipherUnit = 16;
// Every header after the main block starts at least this far after the signature.
constexpr int64_t kFirstBlockAfterMain = kSignatureSize + kMainHeaderSize;
// FindBlock lets the window breathe after this many headers.
constexpr int kHeadersPerBreakCheck = 128;

// A 64-bit size from its stored halves, or -1 when it cannot be a size at all
// (bit 63 set: no file is that large, and a position must stay positive).
int64_t JoinSize(uint32_t low, uint32_t high) {
  if (high & 0x80000000u) return -1;
  return static_cast<int64_t>((uint64_t(high) << 32) | low);
}

}  // namespace

void MainRecord::Reset() {
  HeaderCrc = 0;
  BlockType = BlockMain;
  BlockFlags = 0;
  HeaderSize = kMainHeaderSize;
  Reserved1 = 0;
  Reserved2 = 0;
  CryptVersion = 0;
}

// ---------------------------------------------------------------------------
// AesHeaderDecryptor

void AesHeaderDecryptor::Key(const char* password, const uint8_t* salt, bool keepInput) {
  DeriveKey(Context, password, salt, keepInput, false);
}

void AesHeaderDecryptor::DecryptInPlace(uint8_t* data, size_t size) {
  ::DecryptInPlace(Context, data, static_cast<long>(size));
}

// ---------------------------------------------------------------------------
// HeaderBuffer

void HeaderBuffer::Reset(HeaderDecryptor* decryptor) {
  Buffer.SetSize(0);
  DataSize = 0;
  ReadPos = 0;
  OverrunSeen = false;
  Decryptor = decryptor;
}

void HeaderBuffer::Ensure(size_t size) {
  if (size > size_t(Buffer.GetSize())) Buffer.SetSize(static_cast<int32_t>(size));
}

int HeaderBuffer::Fill(FileObject& file, int count) {
  if (count <= 0) return 0;
  if (Decryptor == nullptr) {
    Ensure(DataSize + size_t(count));
    int got = file.Read(Buffer.Data() + DataSize, count);
    if (got < 0) got = 0;
    DataSize += size_t(got);
    Buffer.SetSize(static_cast<int32_t>(DataSize));
    return got;
  }
  // Encrypted: use the bytes of the last unit that were decrypted but not yet
  // taken, then read whole units for the rest. Only bytes that were really
  // read and decrypted belong to the header; a unit cut short by the end of
  // the file is dropped.
  size_t ready = size_t(Buffer.GetSize()) - DataSize;
  if (size_t(count) > ready) {
    size_t need = size_t(count) - ready;
    size_t units = (need + kCipherUnit - 1) / kCipherUnit * kCipherUnit;
    size_t old = size_t(Buffer.GetSize());
    Buffer.SetSize(static_cast<int32_t>(old + units));
    int got = file.Read(Buffer.Data() + old, static_cast<int>(units));
    size_t whole = got > 0 ? size_t(got) / kCipherUnit * kCipherUnit : 0;
    if (whole > 0) Decryptor->DecryptInPlace(Buffer.Data() + old, whole);
    Buffer.SetSize(static_cast<int32_t>(old + whole));
    ready = size_t(Buffer.GetSize()) - DataSize;
  }
  size_t taken = size_t(count) < ready ? size_t(count) : ready;
  DataSize += taken;
  return static_cast<int>(taken);
}

uint8_t HeaderBuffer::Get1() {
  if (ReadPos < DataSize) return Buffer.Data()[ReadPos++];
  OverrunSeen = true;
  ReadPos++;
  return 0;
}

uint16_t HeaderBuffer::Get2() {
  if (ReadPos + 2 <= DataSize) {
    const uint8_t* p = Buffer.Data() + ReadPos;
    ReadPos += 2;
    return uint16_t(p[0] | (p[1] << 8));
  }
  uint16_t lo = Get1();
  return uint16_t(lo | (Get1() << 8));
}

uint32_t HeaderBuffer::Get4() {
  if (ReadPos + 4 <= DataSize) {
    const uint8_t* p = Buffer.Data() + ReadPos;
    ReadPos += 4;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }
  uint32_t lo = Get2();
  return lo | (uint32_t(Get2()) << 16);
}

void HeaderBuffer::GetBytes(void* out, size_t count) {
  size_t avail = ReadPos < DataSize ? DataSize - ReadPos : 0;
  size_t take = count < avail ? count : avail;
  if (take > 0) std::memcpy(out, Buffer.Data() + ReadPos, take);
  if (take < count) {
    std::memset(static_cast<uint8_t*>(out) + take, 0, count - take);
    OverrunSeen = true;
  }
  ReadPos += count;
}

// ---------------------------------------------------------------------------
// ArchiveReader

ArchiveReader::ArchiveReader() = default;

ArchiveReader::~ArchiveReader() {
  // The reader's own password never outlives it.
  ZeroSecret(OwnPassword, sizeof OwnPassword);
}

// While OpenArchive looks ahead for a comment, damaged or cut headers are
// passed over in silence: the same blocks are read again from the same place
// by whoever reads the archive next, and reported once then.
void ArchiveReader::ReportBrokenHeader(const char* name, int code) {
  if (LookingAhead) return;
  ReportError(LoadText(kTextHeaderCorrupt), name != nullptr && name[0] != 0 ? name : "???");
  BrokenHeader = true;
  Errors.SetCode(code);
}

void ArchiveReader::ReportUnexpectedEnd() {
  if (LookingAhead) return;
  ReportError(LoadText(kTextUnexpectedEnd));
  Errors.SetCode(ExitWarning);
}

uint16_t ArchiveReader::HeaderCrcOver(size_t end) const {
  if (end > Header.Size()) end = Header.Size();
  if (end <= 2) return uint16_t(~Crc32Update(0xFFFFFFFFu, Header.Data(), 0));
  return uint16_t(~Crc32Update(0xFFFFFFFFu, Header.Data() + 2, end - 2));
}

bool ArchiveReader::FindSignature() {
  // Reads 6 bytes beyond the nominal window so that a signature starting at
  // its last offset is present whole; only complete signatures are accepted.
  const int64_t start = Tell();
  DynArray<uint8_t> window(kSfxSearchBuffer);
  int got = Read(window.Data(), kSfxSearchRead + kSignatureSize - 1);
  if (got < kSignatureSize) return false;
  const uint8_t* data = window.Data();
  const size_t lastStart = size_t(got) - kSignatureSize;
  const size_t limit = lastStart < size_t(kSfxSearchRead - 1) ? lastStart : size_t(kSfxSearchRead - 1);
  for (size_t i = 0; i <= limit;) {
    const void* hit = std::memchr(data + i, 'T', limit + 1 - i);
    if (hit == nullptr) break;
    i = size_t(static_cast<const uint8_t*>(hit) - data);
    if (IsSignatureAt(data + i)) {
      SfxOffset = start + int64_t(i);
      if (!SeekOrFail(SfxOffset, FILE_BEGIN)) return false;
      uint8_t sig[kSignatureSize];
      return Read(sig, kSignatureSize) == kSignatureSize && IsSignatureAt(sig);
    }
    i++;
  }
  return false;
}

bool ArchiveReader::OpenArchive(bool tolerateBadMainCrc) {
  MainRecord.Reset();
  SolidArchive = HasComment = EncryptedHeaders = false;
  SfxOffset = 0;
  BlockStart = NextBlock = 0;

  uint8_t sig[kSignatureSize];
  if (Read(sig, kSignatureSize) < kSignatureSize) return false;
  if (!IsSignatureAt(sig) && !FindSignature()) return false;

  // A first block that cannot be read, or that is not a main block, leaves
  // nothing to open (the main record would keep its defaults and NextBlock
  // would point back at the signature).
  if (ReadBlock() == 0 || LastBlockType != BlockMain) return false;
  SeekToNextBlock();

  if (ComputedHeaderCrc != MainRecord.HeaderCrc) {
    ReportError(LoadText(kTextArchiveHeaderCorrupt));
    if (!tolerateBadMainCrc) return false;
  }
  SolidArchive = (MainRecord.BlockFlags & MainSolid) != 0;
  HasComment = (MainRecord.BlockFlags & MainOldComment) != 0;
  EncryptedHeaders = (MainRecord.BlockFlags & MainEncryptedHeaders) != 0;

  if (MainRecord.CryptVersion > kNewestCryptVersion) {
    Errors.SetCode(ExitWarning);
    return false;
  }
  // Look ahead over the service blocks right after the main block for a
  // comment, then come back.
  // The main block stays the last header read as far as callers can see.
  const int64_t savedStart = BlockStart;
  const int64_t savedNext = NextBlock;
  const uint16_t savedCrc = ComputedHeaderCrc;
  {
    SavedPosition guard(*this);
    LookingAhead = true;
    while (ReadBlock() > 0 && LastBlockType == BlockService) {
      if (ServiceNameIs("CMT")) HasComment = true;
      SeekToNextBlock();
    }
    LookingAhead = false;
  }
  BlockStart = savedStart;
  NextBlock = savedNext;
  ComputedHeaderCrc = savedCrc;
  LastBlockType = BlockMain;
  return true;
}

bool ArchiveReader::OpenArchiveFile(const char* name, const WCHAR* wideName) {
  if (!OpenOrReport(name, wideName)) return false;
  if (!OpenArchive(false)) {
    ReportError(LoadText(kTextUnknownArchive));
    Close();
    return false;
  }
  return true;
}

void ArchiveReader::ReopenVolume(bool tolerateBadMainCrc) {
  if (OpenArchive(tolerateBadMainCrc)) return;
  ReportError(LoadText(kTextUnknownArchive));
  Errors.Terminate(ExitFatal);
}

// ---------------------------------------------------------------------------
// Volumes

namespace {

// Opens a volume by its narrow name. A folder is no volume: opened, it would
// fail its first read and end the process instead of being asked for again.
bool OpenVolumeFile(FileObject& file, const char* name) {
  if (name[0] == 0) return false;
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && IsDirectoryAttr(attributes)) return false;
  return file.Open(name, nullptr);
}

}  // namespace

// What a switch changes in the reader, kept so that a failed switch leaves
// the reader as it was before.
struct ArchiveReader::SwitchSnapshot {
  tav::MainRecord Main;
  tav::EntryRecord Entry;
  tav::ServiceRecord Service;
  tav::EndRecord End;
  int64_t BlockStart, NextBlock, SfxOffset, Position;
  uint8_t LastBlockType;
  uint16_t ComputedHeaderCrc;
  bool SolidArchive, HasComment, EncryptedHeaders;
  char Name[kFileNameCapacity];
  WCHAR WideName[kFileNameCapacity];
};

bool ArchiveReader::ReturnToVolume(const SwitchSnapshot& before, bool restoreRecords) {
  if (restoreRecords) {
    MainRecord = before.Main;
    EntryRecord = before.Entry;
    ServiceRecord = before.Service;
    EndRecord = before.End;
    BlockStart = before.BlockStart;
    NextBlock = before.NextBlock;
    SfxOffset = before.SfxOffset;
    LastBlockType = before.LastBlockType;
    ComputedHeaderCrc = before.ComputedHeaderCrc;
    SolidArchive = before.SolidArchive;
    HasComment = before.HasComment;
    EncryptedHeaders = before.EncryptedHeaders;
  }
  // Should the previous volume have gone meanwhile, the reader stays closed,
  // which its callers take as the end of the archive.
  if (Open(before.Name, before.WideName[0] != 0 ? before.WideName : nullptr)) SeekOrFail(before.Position, FILE_BEGIN);
  return false;
}

bool ArchiveReader::NextVolume(VolumePart* part) {
  SwitchSnapshot before;
  const tav::EntryRecord& current = LastBlockType == BlockService ? ServiceRecord : EntryRecord;
  const uint8_t splitType = LastBlockType;
  const bool split = (splitType == BlockFile || splitType == BlockService) && current.HasFlag(FileContinuesInNext);
  // What the continuation must match (the record itself is read over below).
  const uint16_t nameLength = current.NameLength;
  const uint32_t nameCrc = current.NameFieldCrc;

  // The finished part: its stored CRC covers its packed bytes. A mismatch is
  // reported and the switch goes on; the entry's own CRC check decides.
  if (part != nullptr && split && current.UnpackVersion >= 20 && current.DataCrc != 0xFFFFFFFFu &&
      ~current.DataCrc != part->PackedCrc)
    ReportError(LoadText(kTextPackedCrc), current.NarrowName);

  before.Main = MainRecord;
  before.Entry = EntryRecord;
  before.Service = ServiceRecord;
  before.End = EndRecord;
  before.BlockStart = BlockStart;
  before.NextBlock = NextBlock;
  before.SfxOffset = SfxOffset;
  before.LastBlockType = LastBlockType;
  before.ComputedHeaderCrc = ComputedHeaderCrc;
  before.SolidArchive = SolidArchive;
  before.HasComment = HasComment;
  before.EncryptedHeaders = EncryptedHeaders;
  before.Position = Tell();
  CopyStringSafe(before.Name, FileName, sizeof before.Name);
  WideCopySafe(before.WideName, WideFileName, kFileNameCapacity);
  Close();

  // The name steps from the current volume's, whatever the user typed for it.
  char name[kFileNameCapacity];
  CopyStringSafe(name, before.Name, sizeof name);
  const bool oldNumbering = (MainRecord.BlockFlags & MainNumberedVolumes) == 0;
  // A name that would not fit stays as it is: it does not open as the next
  // volume (it is the current one's, which is checked below), so the user is asked.
  NameOfNextVolume(name, oldNumbering, sizeof name);
  bool opened = OpenVolumeFile(*this, name);
  for (bool firstTry = true; !opened; firstTry = false) {
    if (firstTry && !oldNumbering) {
      // Sets named by the new scheme may still have parts named by the old
      // one (setup.part1.exe followed by setup.part1.t00).
      char oldName[kFileNameCapacity];
      CopyStringSafe(oldName, before.Name, sizeof oldName);
      if (NameOfNextVolume(oldName, true, sizeof oldName) && OpenVolumeFile(*this, oldName)) {
        CopyStringSafe(name, oldName, sizeof name);
        opened = true;
        break;
      }
    }
    if (!AskNextVolume(name, sizeof name)) break;
    opened = OpenVolumeFile(*this, name);
  }
  if (!opened) {
    ReportError(LoadText(kTextVolumeAbsent));
    return ReturnToVolume(before, false);
  }

  ReopenVolume(true);
  // Logged as a plain line: the name is an argument, so a '%' in it shows as it is.
  LogLine(LoadText(kTextExtractingFrom), NamePartOf(FileName));

  if (split) {
    const int size = FindBlock(splitType);
    tav::EntryRecord& next = splitType == BlockService ? ServiceRecord : EntryRecord;
    // The volume must go on with this very entry: a block of the same type,
    // marked as continued, with the same stored name. Anything else (no such
    // block, a volume of another set, the same volume again, a volume typed
    // in by mistake) is a damaged set: reported with the entry's name, the
    // switch fails like a missing volume and the previous volume is restored
    // whole, so the data reader never gets values of a block that is not the
    // entry's. The entry then fails its CRC check.
    const bool continues = size > 0 && Handle != INVALID_HANDLE_VALUE && LastBlockType == splitType &&
                           next.HasFlag(FileContinuedFromPrevious) && next.NameLength == nameLength &&
                           next.NameFieldCrc == nameCrc;
    if (!continues) {
      const tav::EntryRecord& was = splitType == BlockService ? before.Service : before.Entry;
      ReturnToVolume(before, true);
      ReportError(LoadText(kTextHeaderCorrupt), was.NarrowName[0] != 0 ? was.NarrowName : "???");
      Errors.SetCode(ExitCrc);
      return false;
    }
  } else {
    ReadBlock();
  }

  if (LastBlockType == BlockFile) {
    if (EntryRecord.HostSystem > HostWin32) EntryRecord.Attributes = EntryRecord.IsDirectory() ? 0x10 : 0x20;
    SeekOrFail(static_cast<int64_t>(uint64_t(NextBlock) - uint64_t(EntryRecord.PackedSize)), FILE_BEGIN);
  }

  if (part != nullptr) {
    if (!split) {
      part->ContinuesInNext = false;
    } else {
      const tav::EntryRecord& next = splitType == BlockService ? ServiceRecord : EntryRecord;
      part->ContinuesInNext = next.HasFlag(FileContinuesInNext);
      part->PackedRemaining = next.PackedSize;
    }
    part->VolumeSize = Length();
    part->ReadFromVolume = 0;
    part->PackedCrc = 0xFFFFFFFFu;
  }
  return true;
}

void ArchiveReader::SeekToNextBlock() { SeekOrFail(NextBlock, FILE_BEGIN); }

// Encrypted headers: the salt stored before the header keys the decryptor for
// this one header. The password is asked for at most once: the answer stays
// in the password buffer for every later header and entry.
bool ArchiveReader::BeginEncryptedHeader() {
  if (Read(HeaderSalt, kSaltSize) != kSaltSize) return false;
  if (Password[0] == 0 && !AskPassword(Password, kPasswordCapacity, FileName)) {
    // Without a password the archive cannot be read on.
    Close();
    Errors.Terminate(ExitUserBreak);
  }
  HeaderCrypt->Key(Password, HeaderSalt, MainRecord.CryptVersion >= kNewestCryptVersion);
  Header.Reset(HeaderCrypt);
  return true;
}

int ArchiveReader::ReadBlock() {
  const int64_t previousNext = NextBlock;
  BlockStart = Tell();
  Header.Reset(nullptr);

  const bool encrypted = EncryptedHeaders && BlockStart >= SfxOffset + kFirstBlockAfterMain;
  if (encrypted && !BeginEncryptedHeader()) return 0;

  const int got = Header.Fill(*this, kCommonHeaderSize);
  if (got == 0) {
    // The archive ends here: quietly when the file ends exactly at a block,
    // with a message when a block or its data was promised beyond it.
    const int64_t fileSize = Length();
    if (BlockStart > fileSize || previousNext > fileSize) {
      ReportUnexpectedEnd();
    }
    return 0;
  }
  if (got < kCommonHeaderSize) {
    // A block cut short inside its first 7 bytes is an unexpected end, not an
    // end: report it like a block promised beyond the file.
    ReportUnexpectedEnd();
    return 0;
  }

  BlockHead head;
  head.HeaderCrc = Header.Get2();
  head.BlockType = Header.Get1();
  head.BlockFlags = Header.Get2();
  head.HeaderSize = Header.Get2();
  if (head.HeaderSize < kCommonHeaderSize) {
    ReportBrokenHeader(nullptr, ExitCrc);
    return 0;
  }

  const bool oldCommentSized =
      head.BlockType == BlockOldComment || (head.BlockType == BlockMain && (head.BlockFlags & MainOldComment));
  const int rest = oldCommentSized ? 6 : head.HeaderSize - kCommonHeaderSize;
  if (Header.Fill(*this, rest) < rest && !encrypted) {
    // The header is cut short by the end of the file.
    ReportUnexpectedEnd();
    return 0;
  }
  NextBlock = BlockStart + head.HeaderSize;

  // An encrypted header is checked before it is decoded: with a wrong
  // password its fields are noise (a size running past the file, a name of
  // random bytes), and the one thing to say is that the password is wrong.
  if (encrypted) {
    ComputedHeaderCrc = HeaderCrcOver(Header.Size());
    if (ComputedHeaderCrc != head.HeaderCrc && !IsZeroPaddedEnd(head)) {
      ReportError(LoadText(kTextEncryptedCrc), FileName);
      Close();
      BrokenHeader = true;
      Errors.SetCode(ExitCrc);
      return 0;
    }
  }

  switch (head.BlockType) {
    case BlockMain:
      static_cast<BlockHead&>(MainRecord) = head;
      // Fields the header does not hold read as 0 (a CryptVersion flag on a
      // main block with an embedded old comment, for one).
      MainRecord.Reserved1 = Header.Get2();
      MainRecord.Reserved2 = Header.Get4();
      MainRecord.CryptVersion = (head.BlockFlags & MainCryptVersionPresent) ? Header.Get1() : 0;
      break;
    case BlockFile:
    case BlockService: {
      tav::EntryRecord& rec = head.BlockType == BlockFile ? EntryRecord : ServiceRecord;
      static_cast<BlockHead&>(rec) = head;
      if (!DecodeEntry(rec, head.BlockType == BlockService)) return 0;
      break;
    }
    case BlockEnd:
      static_cast<BlockHead&>(EndRecord) = head;
      EndRecord.ArchiveDataCrc = (head.BlockFlags & EndHasDataCrc) ? Header.Get4() : 0;
      EndRecord.VolumeNumber = (head.BlockFlags & EndHasVolumeNumber) ? Header.Get2() : 0;
      break;
    default:
      if (head.BlockFlags & BlockHasDataSize) {
        Header.SetPosition(kCommonHeaderSize);
        // A data size the header does not hold counts as 0.
        uint32_t dataSize = Header.Get4();
        if (Header.Overrun()) dataSize = 0;
        NextBlock += dataSize;
      }
      break;
  }

  ComputedHeaderCrc = HeaderCrcOver(Header.Size());
  LastBlockType = head.BlockType;

  if (encrypted) {
    // The salt and the padding of the last cipher unit lie between this
    // header and the next block as well.
    const int64_t extra = int64_t(Header.ExtraRead()) + kSaltSize;
    if (NextBlock > INT64_MAX - extra) {
      ReportBrokenHeader(nullptr, ExitCrc);
      return 0;
    }
    NextBlock += extra;
  }

  if (NextBlock <= BlockStart) {
    ReportBrokenHeader(nullptr, ExitCrc);
    return 0;
  }
  return static_cast<int>(Header.Size());
}

// An end block of an encrypted-header archive may be followed by zero padding
// instead of a valid encrypted header; it is accepted when the 7 bytes just
// before the current position are all zero.
bool ArchiveReader::IsZeroPaddedEnd(const BlockHead& head) {
  if (head.BlockType != BlockEnd || !(head.BlockFlags & EndRevSpace)) return false;
  SavedPosition guard(*this);
  const int64_t here = Tell();
  if (here < kSignatureSize) return false;
  uint8_t tail[kSignatureSize];
  if (!Seek(here - kSignatureSize, FILE_BEGIN) || Read(tail, kSignatureSize) != kSignatureSize) return false;
  for (uint8_t b : tail)
    if (b != 0) return false;
  return true;
}

// A service block whose header failed a check gets "- ???" after its name, so
// that it shows as damaged and matches no service name.
static void MarkBrokenServiceName(EntryRecord& rec) {
  const char mark[] = "- ???";
  size_t len = std::strlen(rec.NarrowName);
  size_t add = sizeof(mark) - 1;
  if (len + add > size_t(kNameCapacity) - 1) add = size_t(kNameCapacity) - 1 - len;
  std::memcpy(rec.NarrowName + len, mark, add);
  rec.NarrowName[len + add] = 0;
}

bool ArchiveReader::DecodeEntry(tav::EntryRecord& rec, bool isService) {
  const uint32_t packedLow = Header.Get4();
  uint32_t unpackedLow = Header.Get4();
  rec.HostSystem = Header.Get1();
  rec.DataCrc = Header.Get4();
  rec.DosTime = Header.Get4();
  rec.UnpackVersion = Header.Get1();
  rec.PackMethod = Header.Get1();
  rec.NameLength = Header.Get2();
  rec.Attributes = Header.Get4();
  uint32_t packedHigh = 0;
  uint32_t unpackedHigh = 0;
  if (rec.HasFlag(FileHighSizes)) {
    packedHigh = Header.Get4();
    unpackedHigh = Header.Get4();
  } else if (unpackedLow == 0xFFFFFFFFu) {
    // Unknown size: the decoder runs to the end of the data.
    unpackedLow = 0;
    unpackedHigh = 0x7FFFFFFF;
  }
  rec.PackedSize = JoinSize(packedLow, packedHigh);
  rec.UnpackedSize = JoinSize(unpackedLow, unpackedHigh);
  // The fixed fields place the next block. A header too short to hold them, or
  // sizes no file can have, leave nothing after it to trust: stop here.
  if (Header.Overrun() || rec.PackedSize < 0 || rec.UnpackedSize < 0) {
    rec.PackedSize = rec.UnpackedSize = 0;
    rec.NarrowName[0] = 0;
    rec.WideName[0] = 0;
    ReportBrokenHeader(nullptr, ExitCrc);
    return false;
  }
  const uint64_t next = uint64_t(NextBlock) + uint64_t(rec.PackedSize);
  if (next > uint64_t(INT64_MAX)) {
    ReportBrokenHeader(nullptr, ExitCrc);
    return false;
  }

  // The name field: at most 4095 bytes are taken, followed by zeros so that
  // every decoder of it finds a terminator.
  uint8_t field[kMaxStoredName + 1 + 4];
  const size_t fieldSize = rec.NameLength < kMaxStoredName ? rec.NameLength : kMaxStoredName;
  Header.GetBytes(field, fieldSize);
  std::memset(field + fieldSize, 0, sizeof(field) - fieldSize);
  rec.NameFieldCrc = Crc32Update(0xFFFFFFFFu, field, fieldSize);

  if (isService) {
    // The service data lies between the name and the salt; the high size
    // halves take 8 header bytes as well, so they are not counted in it.
    int dataSize = int(rec.HeaderSize) - int(rec.NameLength) - kFileHeaderFixedSize;
    if (rec.HasFlag(FileHasSalt)) dataSize -= kSaltSize;
    if (rec.HasFlag(FileHighSizes)) dataSize -= 8;
    if (dataSize > 0) {
      rec.ServiceData.SetSize(dataSize);
      Header.GetBytes(rec.ServiceData.Data(), size_t(dataSize));
    } else {
      rec.ServiceData.SetSize(0);
    }
    // Service names are plain bytes ("CMT", "ACL", "STM").
    const size_t n = fieldSize < size_t(kNameCapacity - 1) ? fieldSize : size_t(kNameCapacity - 1);
    std::memcpy(rec.NarrowName, field, n);
    rec.NarrowName[n] = 0;
    rec.WideName[0] = 0;
  } else {
    DecodeNames(rec, field, fieldSize);
    FixUpFileEntry(rec);
  }

  if (rec.HasFlag(FileHasSalt))
    Header.GetBytes(rec.Salt, kSaltSize);
  else
    std::memset(rec.Salt, 0, sizeof(rec.Salt));

  StoredTimeFromDos(rec.ModifiedTime, rec.DosTime);
  rec.CreatedTime.Year = 0;
  rec.AccessedTime.Year = 0;
  rec.ArchivedTime.Year = 0;
  bool timesMissing = false;
  if (rec.HasFlag(FileExtraTimes)) {
    const size_t at = Header.Position();
    const size_t avail = at < Header.Size() ? Header.Size() - at : 0;
    const size_t used = avail > 0 ? DecodeExtendedTimes(Header.Data() + at, avail, &rec.ModifiedTime,
                                                        &rec.CreatedTime, &rec.AccessedTime, &rec.ArchivedTime)
                                  : 0;
    timesMissing = used == 0;
    Header.SetPosition(at + used);
  }
  NextBlock = int64_t(next);

  // The name, service data, salt or extended times run past the header's
  // end: those fields read as zeros. The entry is still handed out, marked
  // broken like a header that failed its CRC, and the archive reads on.
  if (timesMissing || Header.Overrun()) {
    if (isService) MarkBrokenServiceName(rec);
    ReportBrokenHeader(OemToAnsiForMessage(rec.NarrowName), ExitCrc);
    return true;
  }

  const size_t crcEnd = rec.HasFlag(FileShortCrc) ? Header.Position() : Header.Size();
  if (uint16_t(HeaderCrcOver(crcEnd)) != rec.HeaderCrc) {
    if (isService) MarkBrokenServiceName(rec);
    if (!LookingAhead) {
      BrokenHeader = true;
      Errors.SetCode(ExitWarning);
      ReportError(LoadText(kTextHeaderCorrupt), OemToAnsiForMessage(rec.NarrowName));
    }
  }
  return true;
}

void ArchiveReader::DecodeNames(tav::EntryRecord& rec, const uint8_t* field, size_t fieldSize) {
  rec.WideName[0] = 0;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(field, 0, fieldSize));
  if (!rec.HasFlag(FileUnicodeName) || zero != nullptr) {
    // The narrow name: the whole field, or the part before the encoded name.
    const size_t len = zero != nullptr ? size_t(zero - field) : fieldSize;
    const size_t n = len < size_t(kNameCapacity - 1) ? len : size_t(kNameCapacity - 1);
    std::memcpy(rec.NarrowName, field, n);
    rec.NarrowName[n] = 0;
  }
  if (rec.HasFlag(FileUnicodeName)) {
    if (zero == nullptr) {
      Utf8ToWide(reinterpret_cast<const char*>(field), rec.WideName, kNameCapacity - 1);
      if (!WideToAnsi(rec.WideName, rec.NarrowName, kNameCapacity - 1)) rec.NarrowName[0] = 0;
      AnsiToOem(rec.NarrowName, rec.NarrowName);
    } else {
      const size_t narrowLen = size_t(zero - field);
      EncodedNameDecoder state;
      DecodeEncodedName(state, field, int(fieldSize), zero + 1, int(fieldSize - narrowLen - 1), rec.WideName,
                        kNameCapacity);
    }
    if (rec.WideName[0] == 0) rec.BlockFlags &= uint16_t(~FileUnicodeName);
  }
}

void ArchiveReader::FixUpFileEntry(tav::EntryRecord& rec) {
  if (rec.UnpackVersion < 20 && (rec.Attributes & 0x10)) rec.BlockFlags |= FileDirectory;
  if (rec.HostSystem > HostBeos) rec.Attributes = rec.IsDirectory() ? 0x10 : 0x20;

  // Slashes become backslashes; in a double-byte code page the walk steps over
  // whole characters so that trail bytes stay as they are.
  if (IsDoubleByteCodePage()) {
    for (char* p = rec.NarrowName; *p != 0; p = NextChar(p))
      if (*p == '/') *p = '\\';
  } else {
    for (char* p = rec.NarrowName; *p != 0; p++)
      if (*p == '/') *p = '\\';
  }
  for (WCHAR* w = rec.WideName; *w != 0; w++)
    if (*w == WCHAR('/')) *w = WCHAR('\\');
}

int ArchiveReader::FindBlock(uint8_t type) {
  for (int count = 1;; count++) {
    const int size = ReadBlock();
    if (size == 0) return 0;
    if (count % kHeadersPerBreakCheck == 0) CheckUserBreak();
    if (LastBlockType == type) return size;
    if (LastBlockType == BlockEnd) return 0;
    SeekToNextBlock();
  }
}

// Exact, case-sensitive; a service block whose header failed its check has
// "- ???" appended to its name and so matches no name.
bool ArchiveReader::ServiceNameIs(const char* name) const {
  return ServiceRecord.NameLength == std::strlen(name) && std::strcmp(ServiceRecord.NarrowName, name) == 0;
}

int ArchiveReader::FindServiceBlock(const char* name) {
  for (int count = 1;; count++) {
    const int size = ReadBlock();
    if (size == 0) return 0;
    if (count % kHeadersPerBreakCheck == 0) CheckUserBreak();
    if (LastBlockType == BlockService && ServiceNameIs(name)) return size;
    if (LastBlockType == BlockEnd) return 0;
    SeekToNextBlock();
  }
}

}  // namespace tav
