// ArchiveWriter: produces Tav archives block by block.
//
// The simple case is simple:
//
//   tav::ArchiveWriter w;
//   w.AddFile("docs\\readme.txt", bytes);
//   w.AddDirectory("docs");
//   w.Finish();
//   const std::vector<uint8_t>& archive = w.Bytes();   // or w.WriteToPath(path)
//
// Every field the reader understands can be set through the option structs, and
// the damage helpers (CorruptHeaderCrc, CorruptData, Truncate, AppendRaw) make
// broken archives for tests. Names are given as UTF-8; names that are plain
// ASCII are stored narrow, others get a Unicode form (UTF-8 by default, or the
// narrow + zero + EncodedName form).
//
// By default the writer keeps the whole archive in memory. With an OutputSink
// (for example a file) it streams: bytes go to the sink as soon as no header
// that may still be patched precedes them, so large entries never sit in memory
// (BeginFile / AppendData / EndFile).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/extended_times.h"
#include "archive/format.h"
#include "pack/cbc_encryptor.h"

namespace tav {

enum class NameForm {
  Auto,     // ASCII -> Narrow; otherwise Utf8
  Narrow,   // the name's bytes as the narrow (OEM) name, no Unicode flag
  Utf8,     // Unicode flag, the field is UTF-8 (no zero byte)
  Encoded,  // Unicode flag, narrow name + 0 + EncodedName of the UTF-16 form
};

enum class HighSizesMode {
  Auto,    // only when a size needs more than 32 bits
  Always,  // flag 0x0100 and both high halves written
  Never,   // never (sizes above 4 GiB are then cut to their low halves)
};

// Options of file and service blocks (they share one layout).
struct EntryOptions {
  NameForm nameForm = NameForm::Auto;
  // Narrow part of the Encoded form; by default the name with every non-ASCII
  // character replaced by '_'.
  std::optional<std::string> narrowName;
  // Exact bytes of the name field (the flags are then only what the options
  // say: set FileUnicodeName in extraFlags for a Unicode field).
  std::optional<std::string> rawName;

  uint8_t hostSystem = HostWin32;
  std::optional<uint32_t> attributes;  // default 0x20 for files, 0x10 for folders
  uint32_t dosTime = 0x00210000;       // 1980-01-01 00:00:00
  uint8_t unpackVersion = 29;
  uint8_t packMethod = MethodStore;

  // Extended times: modified, created, accessed, archived. ExtraTimes is set
  // when any is present (or when forceExtraTimes asks for an empty record).
  EntryTime times[4];
  bool forceExtraTimes = false;

  std::optional<std::array<uint8_t, 8>> salt;  // flag 0x0400

  HighSizesMode highSizes = HighSizesMode::Auto;
  // Size fields as stored, instead of the real sizes (the data area is still
  // the real data): for size checks without multi-gigabyte data.
  std::optional<uint64_t> declaredPackedSize;
  std::optional<uint64_t> declaredUnpackedSize;
  // Low half 0xFFFFFFFF without HighSizes: the size is unknown.
  bool unknownSize = false;

  std::optional<uint32_t> dataCrc;  // stored DataCrc instead of the computed one
  bool badDataCrc = false;          // stores the computed CRC with its bits flipped

  uint16_t extraFlags = 0;  // OR-ed in last (e.g. 0x0800, 0x0010, 0x8000)
  uint16_t clearFlags = 0;  // removed last

  // Bytes after every parsed field; with FileShortCrc the header CRC stops
  // before them, otherwise it covers them.
  std::vector<uint8_t> trailingHeaderBytes;
  std::optional<uint16_t> headerSizeOverride;  // HeaderSize as stored
  bool badHeaderCrc = false;                   // stores a wrong header CRC

  // Service blocks: the ServiceData field (after the name, before the salt).
  std::vector<uint8_t> serviceData;
};

struct MainOptions {
  bool solid = false;
  // Flag 0x0002 without an embedded comment. The flag announces the old,
  // embedded form, whose text readers do not take; a "CMT" service block
  // directly after the main block needs no flag (readers find it by looking).
  bool oldCommentFlag = false;
  uint16_t extraFlags = 0;
  uint16_t reserved1 = 0;
  uint32_t reserved2 = 0;
  std::optional<uint8_t> cryptVersion;  // flag 0x0200 and the byte
  // An old-form comment (flag 0x0002): a type 0x75 block embedded after the
  // main block's first 13 bytes, holding these bytes as its text.
  std::optional<std::vector<uint8_t>> oldComment;
  bool badHeaderCrc = false;
};

// How AddComment stores the comment.
struct CommentOptions {
  bool utf16 = false;  // the text is UTF-16LE (attribute bit 0)
  // 0 stores the text; 1 (fastest) to 5 (smallest) pack it with the LZ
  // encoder when that makes it smaller, and store it otherwise.
  int level = 0;
};

// A comment or script file in the form the archive keeps it:
//  - a file that starts with the UTF-16LE byte-order mark is UTF-16 text;
//  - a file that is valid UTF-8 and not plain ASCII becomes UTF-16 text, so
//    that the installer shows it right in whatever code page it runs;
//  - anything else (plain ASCII, or text in an ANSI code page) is kept as its
//    bytes.
// Byte-order marks are dropped: the script's first line must begin with its
// command.
struct CommentText {
  std::vector<uint8_t> bytes;
  bool utf16 = false;
};
CommentText CommentFromFile(const std::vector<uint8_t>& file);

struct EndOptions {
  uint16_t flags = 0;  // 0x0001 next volume, 0x0004 ...
  uint32_t dataCrc = 0;       // written with flag 0x0002
  uint16_t volumeNumber = 0;  // written with flag 0x0008
};

// Where the bytes go in streaming mode. Write appends; WriteAt rewrites bytes
// already written (header patches).
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual bool Write(const void* data, size_t size) = 0;
  virtual bool WriteAt(uint64_t position, const void* data, size_t size) = 0;

  // Volume sets (see pack/volume_writer.h). A sink that returns a limit
  // below UINT64_MAX makes the writer split the archive into parts: the most
  // archive bytes the current part may hold, and the switch to the next part,
  // after which positions start again at 0.
  virtual uint64_t PartLimit() const { return UINT64_MAX; }
  virtual bool StartNextPart() { return false; }
};

struct BlockInfo {
  uint64_t offset = 0;      // position of the block's first byte
  uint8_t type = 0;
  uint32_t headerSize = 0;  // bytes of the header as written
  uint64_t dataSize = 0;    // bytes of the data area after it
  uint32_t part = 0;        // volume sets: the part (0 = first) holding it
  uint64_t DataOffset() const { return offset + headerSize; }
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(const MainOptions& main = {});
  // Streaming: every byte goes to `sink` (not owned). Damage helpers and
  // Bytes() are then unavailable.
  ArchiveWriter(OutputSink* sink, const MainOptions& main = {});

  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  ~ArchiveWriter();

  // Main options may change until the first block is written.
  MainOptions& Main() { return main_; }

  // Encrypts the data of every file added from now on with `password` (narrow,
  // at most 127 bytes), each with a fresh salt; with `headers`, every block
  // after the main block is encrypted too (then call it before the first
  // block). The comment's data stays readable without the password, since
  // the installer reads its script before it may ask. False (Error()) when
  // the password is empty or too long, or the headers flag comes too late.
  bool SetEncryption(const std::string& password, bool headers);

  // A stored file (or, with a packMethod other than 0x30, `data` is taken as
  // the packed data area as it is, and declaredUnpackedSize / dataCrc say the
  // rest). Returns false and sets Error() on a bad argument.
  bool AddFile(const std::string& name, const std::vector<uint8_t>& data, const EntryOptions& options = {});
  bool AddFile(const std::string& name, const void* data, size_t size, const EntryOptions& options = {});
  bool AddDirectory(const std::string& name, const EntryOptions& options = {});

  // Streaming a stored file of a known size: the header is written first and
  // patched with the CRC at EndFile. EndFile fails when the bytes appended do
  // not add up to `size`.
  bool BeginFile(const std::string& name, uint64_t size, const EntryOptions& options = {});
  bool AppendData(const void* data, size_t size);
  bool EndFile();
  // Streaming a packed file (options.packMethod other than 0x30): `size` is
  // the unpacked size expected, AppendData takes the packed data area piece
  // by piece, and EndPackedFile patches the header with the packed size, the
  // unpacked size and the CRC of the unpacked data. The header's size fields
  // are fixed at BeginFile: with HighSizesMode::Auto they get high halves when
  // `size` is 2 GiB or more (the packed form may come out larger than the
  // data); EndPackedFile fails when the sizes then do not fit.
  bool EndPackedFile(uint64_t unpackedSize, uint32_t dataCrc);

  // A service block (type 0x7A) such as "CMT", "ACL", "STM", with its data
  // area stored.
  bool AddService(const std::string& name, const std::vector<uint8_t>& data, const EntryOptions& options = {});
  // The archive comment as a stored "CMT" service block (attribute bit 0 set
  // when `utf16` says the text is UTF-16LE). It must come before the first
  // file block, where readers look for it; it sets no main-block flag. A text
  // above kMaxCommentSize bytes is refused (readers would refuse it too).
  bool AddComment(const std::vector<uint8_t>& text, bool utf16 = false);
  // The same with a choice of packing: a packed comment is a service block of
  // its own encoder's method, never solid, so its reader needs no other data.
  bool AddComment(const std::vector<uint8_t>& text, const CommentOptions& options);

  // A stand-alone old-comment block (type 0x75) with its 6 fields and text.
  void AddOldCommentBlock(const std::vector<uint8_t>& text);
  // Any block: the 7-byte common header, then `body`. With flag 0x8000 the
  // 32-bit data size is written first and `data` follows the header.
  void AddRawBlock(uint8_t type, uint16_t flags, const std::vector<uint8_t>& body,
                   const std::vector<uint8_t>& data = {}, bool badHeaderCrc = false);
  void AddEnd(const EndOptions& options = {});

  // Writes the main block if not yet written and, unless an end block was
  // already added or `withEnd` is false, a plain end block. Flushes the sink.
  bool Finish(bool withEnd = true);

  // --- In-memory results and damage ---------------------------------------
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const std::vector<BlockInfo>& Blocks() const { return blocks_; }
  // Index into Blocks() of the n-th block of a type (0 = first), or -1.
  int FindBlock(uint8_t type, int n = 0) const;
  // Flips bits of the stored header CRC of block `index`.
  void CorruptHeaderCrc(int index);
  // Flips one byte of the block's data area (at `at`, default its middle).
  void CorruptData(int index, uint64_t at = UINT64_MAX);
  // Overwrites bytes at an absolute position.
  void Patch(uint64_t position, const std::vector<uint8_t>& bytes);
  void Truncate(size_t size);
  void AppendRaw(const std::vector<uint8_t>& bytes);
  bool WriteToPath(const std::string& path) const;

  const std::string& Error() const { return error_; }
  bool Streaming() const { return sink_ != nullptr; }
  // True when the sink splits the archive into volumes.
  bool WritesVolumes() const { return sink_ != nullptr && sink_->PartLimit() != UINT64_MAX; }
  // Volume sets: the number of parts begun so far.
  uint32_t Parts() const { return part_ + 1; }
  uint64_t Position() const { return flushed_ + bytes_.size(); }

 private:
  void EnsureMain();
  void PushBlock(uint8_t type, uint64_t offset, size_t headerSize, uint64_t dataSize);
  bool AddEntry(uint8_t type, const std::string& name, const void* data, size_t size, bool directory,
                const EntryOptions& options);
  bool BuildEntryHeader(uint8_t type, const std::string& name, uint64_t packedSize, uint64_t unpackedSize,
                        uint32_t crc, bool directory, const EntryOptions& options, std::vector<uint8_t>& out);
  void Append(const void* data, size_t size);
  // Appends a header as written: with encrypted headers a fresh salt (or
  // `salt`) and the header padded and encrypted. Returns the bytes written.
  size_t AppendHeader(const std::vector<uint8_t>& h, Salt* usedSalt = nullptr, const Salt* salt = nullptr);
  std::vector<uint8_t> SealedHeader(const std::vector<uint8_t>& h, const Salt& salt) const;
  // Sets the entry's encryption flags and salt when file data is encrypted.
  bool PrepareEncryption(uint8_t type, bool directory, EntryOptions& o);
  bool EncryptsData(uint8_t type, bool directory) const;
  bool Flush(bool all);
  bool Fail(const std::string& message);
  // The bytes a header takes as written (sealed when headers are encrypted).
  size_t WrittenSize(size_t headerSize) const;
  // Rewrites bytes already written: in the buffer, or through the sink.
  bool PatchAt(uint64_t offset, const std::vector<uint8_t>& bytes);
  void AppendEndBlock(const EndOptions& options);

  // --- Volume sets (volume_writer.cpp) -------------------------------------
  // Before a block of `headerBytes` (as written) whose data area is
  // `dataBytes` long: starts the next part when the current one holds
  // something already and the block would not fit. `splittable` data needs
  // room for one byte only; other blocks must fit whole.
  bool MakeRoom(uint64_t headerBytes, uint64_t dataBytes, bool splittable);
  // Ends the current part with an end block that announces the next one and
  // starts the next part with its main block.
  bool NextPart();
  // Appends packed bytes of the open entry (pending_), splitting the entry
  // across parts where the current part is full.
  bool AppendEntryBytes(const void* data, size_t size);
  // Rewrites the header of the open entry's current part: its packed size,
  // its flags and `crc` (the part's packed CRC when it continues, else the
  // entry's CRC).
  bool PatchPartHeader(bool continuesInNext, uint32_t crc);
  // The end block's size as written.
  size_t EndBlockBytes() const;
  // Fixes HighSizes for every part header of an entry, so that a part's
  // header keeps the size of the first one.
  static void FixHighSizes(EntryOptions& o, uint64_t packed, uint64_t unpacked);

  MainOptions main_;
  bool mainWritten_ = false;
  bool endWritten_ = false;
  bool fileSeen_ = false;
  OutputSink* sink_ = nullptr;
  bool sinkFailed_ = false;
  std::vector<uint8_t> bytes_;  // in streaming mode: the bytes not yet flushed
  uint64_t flushed_ = 0;
  std::vector<BlockInfo> blocks_;
  std::string error_;
  std::string password_;
  bool encryptHeaders_ = false;
  bool saltFailed_ = false;

  // The file being streamed.
  struct Pending {
    bool active = false;
    std::string name;
    EntryOptions options;
    uint8_t type = BlockFile;
    uint64_t size = 0;
    uint64_t unpacked = 0;  // as the headers give it
    uint64_t written = 0;
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t headerOffset = 0;
    size_t headerSize = 0;
    Salt headerSalt{};
    bool encrypted = false;
    bool packed = false;
    bool highAtBegin = false;  // the header has the high size halves
    bool autoHigh = false;     // HighSizes was left to the writer
    // The part of the entry in the current volume: its packed bytes and
    // their CRC, and whether it continues an earlier part.
    uint64_t partPacked = 0;
    uint32_t partCrc = 0xFFFFFFFFu;
    bool continued = false;
  } pending_;
  bool FinishPending(uint64_t unpackedSize, uint32_t dataCrc);
  uint32_t part_ = 0;          // index of the current part
  uint64_t partStart_ = 0;     // position after the current part's main block
  CbcEncryptor streamEncryptor_;
};

// Names: helpers the writer and the tool share.
bool IsPlainAscii(const std::string& s);
// The EncodedName of `wide` against the narrow name field `narrow`.
std::vector<uint8_t> EncodeNameAgainst(const std::string& narrow, const std::u16string& wide);

}  // namespace tav
