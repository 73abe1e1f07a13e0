/*
 * Assembles an archive in memory: a signature and main header written once by EnsureMain, then
 * file, service, comment and raw blocks, then an end block. Each block starts with a common header
 * (CRC, type, flags, size) and is followed by its data. Bytes collect in bytes_; with a sink they
 * are handed on each time a mebibyte is buffered, and flushed_ counts what has left. Every block
 * is also recorded in blocks_, which the corruption helpers at the end use to find headers and
 * data. A streamed file takes BeginFile, any number of AppendData calls and then EndFile or
 * EndPackedFile; its header is written first and rewritten in place at the end, so the header must
 * keep its byte size. Failures store a message through Fail and return false.
 */
#include "pack/archive_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/encoded_name.h"
#include "pack/lz_encoder.h"
#include "pack/pack_crc.h"
#include "platform/strings.h"
#include "platform/utf.h"

namespace tav {

namespace {

// The HeaderSize field is 16 bits. Larger entry headers are refused, and the bodies of old comment
// and raw blocks are cut to fit.
constexpr size_t kMaxHeaderSize = 0xFFFF;
// Attribute bit of a "CMT" block whose text is UTF-16LE.
constexpr uint32_t kCommentUtf16 = 0x01;
// Streaming mode hands bytes to the sink once this many are buffered.
constexpr size_t kFlushThreshold = 1 << 20;

// The Put helpers append values little-endian, low byte first. Set16 overwrites two bytes in
// place, for fields known only once the header is complete.
void Put8(std::vector<uint8_t>& v, uint8_t x) { v.push_back(x); }
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i)));
}
void Set16(uint8_t* p, uint16_t x) {
  p[0] = uint8_t(x);
  p[1] = uint8_t(x >> 8);
}

// The stored header CRC: low 16 bits of the complemented CRC-32 of the header
// bytes from offset 2 up to `end`.
uint16_t HeaderCrc(const std::vector<uint8_t>& header, size_t end) {
  // Starting at offset 2 keeps the CRC field out of its own checksum. A bare 7-byte common header
  // is covered over bytes 2 to 6.
  return uint16_t(~PackCrc32(0xFFFFFFFFu, header.data() + 2, end - 2));
}

// Common header: CRC (filled in later), type, flags, size (filled in later).
std::vector<uint8_t> StartHeader(uint8_t type, uint16_t flags) {
  // Layout: bytes 0-1 CRC, byte 2 type, bytes 3-4 flags, bytes 5-6 size. SealHeader writes at
  // offset 5 for this reason, and BeginFile reads the flags back from h[3] and h[4].
  std::vector<uint8_t> h;
  Put16(h, 0);
  Put8(h, type);
  Put16(h, flags);
  Put16(h, 0);
  return h;
}

// Fills in HeaderSize and HeaderCrc; the CRC covers bytes 2..crcEnd.
void SealHeader(std::vector<uint8_t>& h, size_t crcEnd, bool badCrc,
                std::optional<uint16_t> sizeOverride = std::nullopt) {
  // The size is set before the CRC is computed, so the CRC covers it whenever crcEnd reaches past
  // byte 6. An override lets the stored size differ from the real length.
  Set16(h.data() + 5, sizeOverride ? *sizeOverride : uint16_t(h.size()));
  uint16_t crc = HeaderCrc(h, crcEnd);
  // XOR with a nonzero constant always changes the value, so the stored CRC never matches the
  // header.
  if (badCrc) crc ^= 0x5A5A;
  Set16(h.data(), crc);
}

}  // namespace

// An empty string counts as plain ASCII.
bool IsPlainAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The encoded form itself is the block format's encoder (the inverse of the
// reader's decoder); this wraps it for std strings.
std::vector<uint8_t> EncodeNameAgainst(const std::string& narrow, const std::u16string& wide) {
  // The encoder reads a terminated wide name, hence the extra 0.
  std::vector<WCHAR> w(wide.begin(), wide.end());
  w.push_back(0);
  // HighByte, then at most 2 operand bytes per character plus a flags byte per
  // four operations.
  std::vector<uint8_t> out(1 + 3 * wide.size() + 8);
  int n = EncodeEncodedName(w.data(), narrow.c_str(), out.data(), int(out.size()));
  // A non-positive result from the encoder gives an empty encoded part. For a 4-character name,
  // the buffer was 1 + 12 + 8 = 21 bytes before this resize.
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

// ---------------------------------------------------------------------------

ArchiveWriter::ArchiveWriter(const MainOptions& main) : main_(main) {}
ArchiveWriter::ArchiveWriter(OutputSink* sink, const MainOptions& main) : main_(main), sink_(sink) {}

ArchiveWriter::~ArchiveWriter() {
  // The password is wiped before its storage is released.
  if (!password_.empty()) ZeroSecret(password_.data(), password_.size());
}

bool ArchiveWriter::SetEncryption(const std::string& password, bool headers) {
  // An empty password would turn encryption off, because EncryptsData tests password_.empty().
  if (password.empty() || password.size() > 127) return Fail("the password must have 1 to 127 bytes");
  // MainEncryptedHeaders goes into the main header's flags, and once EnsureMain has run those
  // flags are already written.
  if (headers && mainWritten_) return Fail("encrypted headers must be chosen before the first block");
  // The previous password is wiped before it is replaced.
  if (!password_.empty()) ZeroSecret(password_.data(), password_.size());
  password_ = password;
  encryptHeaders_ = headers;
  if (headers) {
    main_.extraFlags |= MainEncryptedHeaders;
    // Version 36: the key derivation keeps its input.
    if (!main_.cryptVersion) main_.cryptVersion = 36;
  }
  return true;
}

// The sealed form is the salt followed by the ciphertext of the whole header. When no crypt
// version is set, value_or(0) makes keepInput false.
std::vector<uint8_t> ArchiveWriter::SealedHeader(const std::vector<uint8_t>& h, const Salt& salt) const {
  std::vector<uint8_t> out(salt.begin(), salt.end());
  const bool keepInput = main_.cryptVersion.value_or(0) >= 36;
  std::vector<uint8_t> cipher = EncryptWhole(password_, salt, keepInput, h.data(), h.size());
  out.insert(out.end(), cipher.begin(), cipher.end());
  return out;
}

// Returns the bytes actually written, which is more than h.size() when headers are encrypted. A
// salt is passed in only when a header is resealed. A failed random source is not reported here:
// the zero salt is used, saltFailed_ is set, and each caller checks it after the header is
// appended.
size_t ArchiveWriter::AppendHeader(const std::vector<uint8_t>& h, Salt* usedSalt, const Salt* salt) {
  if (!encryptHeaders_) {
    Append(h.data(), h.size());
    return h.size();
  }
  Salt s{};
  if (salt != nullptr)
    s = *salt;
  else if (!FreshSalt(s))
    saltFailed_ = true;
  // The salt is kept so that PatchPartHeader can reseal the rewritten header under the same salt.
  if (usedSalt != nullptr) *usedSalt = s;
  std::vector<uint8_t> sealed = SealedHeader(h, s);
  Append(sealed.data(), sealed.size());
  return sealed.size();
}

bool ArchiveWriter::EncryptsData(uint8_t type, bool directory) const {
  // Only the data of non-directory file blocks is encrypted. Service blocks, comments included,
  // keep their data plain.
  return !password_.empty() && type == BlockFile && !directory;
}

bool ArchiveWriter::PrepareEncryption(uint8_t type, bool directory, EntryOptions& o) {
  if (!EncryptsData(type, directory)) return true;
  // A salt already present in the options is kept; otherwise a fresh one is drawn.
  o.extraFlags |= FileEncrypted;
  if (!o.salt) {
    Salt s;
    if (!FreshSalt(s)) return Fail("the system's random source failed");
    o.salt = s;
  }
  return true;
}

bool ArchiveWriter::Fail(const std::string& message) {
  // Returns false so callers can write either return Fail(...) or !x || Fail(...).
  error_ = message;
  return false;
}

void ArchiveWriter::Append(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
  // Without a sink everything stays in bytes_ until WriteToPath.
  if (sink_ && bytes_.size() >= kFlushThreshold) Flush(true);
}

bool ArchiveWriter::Flush(bool all) {
  // Without a sink this only reports whether an earlier sink write failed.
  if (!sink_ || bytes_.empty()) return !sinkFailed_;
  if (!sinkFailed_ && !sink_->Write(bytes_.data(), bytes_.size())) sinkFailed_ = true;
  // After a failed write, later bytes are dropped but still counted in flushed_. This keeps the
  // offsets PatchAt works from in line with the archive's layout.
  flushed_ += bytes_.size();
  bytes_.clear();
  return !sinkFailed_;
}

void ArchiveWriter::PushBlock(uint8_t type, uint64_t offset, size_t headerSize, uint64_t dataSize) {
  BlockInfo b;
  b.offset = offset;
  b.type = type;
  b.headerSize = uint32_t(headerSize);
  b.dataSize = dataSize;
  // part_ is the volume part that is current when the block is recorded. PatchPartHeader matches
  // on it together with the offset.
  b.part = part_;
  blocks_.push_back(b);
}

void ArchiveWriter::EnsureMain() {
  if (mainWritten_) return;
  // Every path that adds a block calls this first, so the signature and main header always come
  // first and are written only once.
  mainWritten_ = true;
  const uint8_t signature[kSignatureSize] = {'T', 'a', 'v', '!', 0x1A, 0x07, 0x00};
  Append(signature, sizeof signature);

  // The flags combine extraFlags with the bits the options imply. They are settled here because
  // the main header is never rewritten.
  uint16_t flags = main_.extraFlags;
  if (main_.solid) flags |= MainSolid;
  if (main_.oldCommentFlag || main_.oldComment) flags |= MainOldComment;
  if (main_.cryptVersion) flags |= MainCryptVersionPresent;
  if (WritesVolumes()) flags |= MainNumberedVolumes;
  std::vector<uint8_t> h = StartHeader(BlockMain, flags);
  Put16(h, main_.reserved1);
  Put32(h, main_.reserved2);
  size_t crcEnd;
  if (main_.oldComment) {
    // The embedded comment block: common header, then unpacked size, version,
    // method and the text's 16-bit CRC (6 bytes), then the text. The reader
    // takes only the first 13 bytes of such a main block, so the main CRC
    // covers just those.
    const std::vector<uint8_t>& text = *main_.oldComment;
    std::vector<uint8_t> c = StartHeader(BlockOldComment, 0);
    Put16(c, uint16_t(std::min<size_t>(text.size(), 0xFFFF)));
    Put8(c, 29);
    Put8(c, MethodStore);
    Put16(c, uint16_t(~PackCrc32(0xFFFFFFFFu, text.data(), text.size())));
    c.insert(c.end(), text.begin(), text.end());
    // The embedded block gets its own size and a CRC over all of its bytes, text included.
    SealHeader(c, c.size(), false);
    h.insert(h.end(), c.begin(), c.end());
    // When a comment is embedded, the crypt version byte comes after it.
    if (main_.cryptVersion) Put8(h, *main_.cryptVersion);
    crcEnd = kMainHeaderSize;
  } else {
    if (main_.cryptVersion) Put8(h, *main_.cryptVersion);
    crcEnd = h.size();
  }
  SealHeader(h, crcEnd, main_.badHeaderCrc);
  PushBlock(BlockMain, Position(), h.size(), 0);
  Append(h.data(), h.size());
  // partStart_ marks where entries begin, just after the main header.
  partStart_ = Position();
}

bool ArchiveWriter::BuildEntryHeader(uint8_t type, const std::string& name, uint64_t packedSize,
                                     uint64_t unpackedSize, uint32_t crc, bool directory,
                                     const EntryOptions& o, std::vector<uint8_t>& h) {
  // The name field and the Unicode flag.
  std::string field;
  bool unicode = false;
  if (o.rawName) {
    field = *o.rawName;
  } else {
    NameForm form = o.nameForm;
    // Auto picks Narrow for pure ASCII and UTF-8 otherwise: "é.txt" becomes a UTF-8 field with the
    // Unicode flag set.
    if (form == NameForm::Auto) form = IsPlainAscii(name) ? NameForm::Narrow : NameForm::Utf8;
    switch (form) {
      case NameForm::Auto:
      case NameForm::Narrow:
        field = name;
        break;
      case NameForm::Utf8:
        // In a Unicode-flagged field a zero byte is what separates the narrow part from the
        // encoded one, as the Encoded case builds it.
        if (name.find('\0') != std::string::npos) return Fail("a UTF-8 name cannot hold a zero byte");
        field = name;
        unicode = true;
        break;
      case NameForm::Encoded: {
        std::u16string wide = Utf8ToUtf16(name);
        std::string narrow;
        if (o.narrowName) {
          narrow = *o.narrowName;
        } else {
          // The fallback narrow name keeps ASCII and replaces every other UTF-16 unit with '_':
          // "é.txt" becomes "_.txt".
          for (char16_t c : wide) narrow.push_back(c < 0x80 ? char(c) : '_');
        }
        if (narrow.find('\0') != std::string::npos) return Fail("a narrow name cannot hold a zero byte");
        std::vector<uint8_t> encoded = EncodeNameAgainst(narrow, wide);
        field = narrow;
        field.push_back('\0');
        field.append(encoded.begin(), encoded.end());
        unicode = true;
        break;
      }
    }
  }

  // Declared sizes replace the real ones in the header, both for test archives and for packed data
  // whose unpacked size the caller knows.
  uint64_t packed = o.declaredPackedSize ? *o.declaredPackedSize : packedSize;
  uint64_t unpacked = o.declaredUnpackedSize ? *o.declaredUnpackedSize : unpackedSize;
  // With Auto, high halves are added only when a size needs more than 32 bits. An unpacked size of
  // 0x140000000 (5 GiB) gives 1 after >> 32 and so turns them on. An unknown size never turns them
  // on.
  bool high = o.highSizes == HighSizesMode::Always ||
              (o.highSizes == HighSizesMode::Auto && !o.unknownSize && ((packed >> 32) || (unpacked >> 32)));

  bool anyTime = o.forceExtraTimes;
  for (const EntryTime& t : o.times) anyTime |= t.present;

  uint16_t flags = BlockHasDataSize;
  if (directory) flags |= FileDirectory;
  if (high) flags |= FileHighSizes;
  if (unicode) flags |= FileUnicodeName;
  if (o.salt) flags |= FileHasSalt;
  if (anyTime) flags |= FileExtraTimes;
  // extraFlags are added first and clearFlags removed last, so clearing wins. The optional fields
  // below follow these final flags: clearing FileHasSalt drops the salt bytes even when o.salt is
  // set.
  flags = uint16_t((flags | o.extraFlags) & ~o.clearFlags);

  uint32_t storedCrc = o.dataCrc ? *o.dataCrc : crc;
  // badDataCrc stores the complement, which never equals the real CRC.
  if (o.badDataCrc) storedCrc = ~storedCrc;

  h = StartHeader(type, flags);
  Put32(h, uint32_t(packed));
  // An unknown size is stored as all ones, whatever the real size.
  Put32(h, o.unknownSize ? 0xFFFFFFFFu : uint32_t(unpacked));
  Put8(h, o.hostSystem);
  Put32(h, storedCrc);
  Put32(h, o.dosTime);
  Put8(h, o.unpackVersion);
  Put8(h, o.packMethod);
  if (field.size() > 0xFFFF) return Fail("name too long");
  Put16(h, uint16_t(field.size()));
  Put32(h, o.attributes ? *o.attributes : (directory ? 0x10u : 0x20u));
  // The fields that follow are those the final flags call for.
  if (flags & FileHighSizes) {
    Put32(h, uint32_t(packed >> 32));
    Put32(h, uint32_t(unpacked >> 32));
  }
  h.insert(h.end(), field.begin(), field.end());
  // Only service blocks carry their data inside the header, right after the name.
  if (type == BlockService) h.insert(h.end(), o.serviceData.begin(), o.serviceData.end());
  if (flags & FileHasSalt) {
    std::array<uint8_t, 8> salt{};
    // A FileHasSalt flag forced through extraFlags without a salt writes eight zero bytes.
    if (o.salt) salt = *o.salt;
    h.insert(h.end(), salt.begin(), salt.end());
  }
  if (flags & FileExtraTimes) {
    std::vector<uint8_t> times = EncodeExtendedTimes(o.times);
    h.insert(h.end(), times.begin(), times.end());
  }
  // Trailing bytes lie past every parsed field. With FileShortCrc the CRC stops at parsedEnd, so
  // those bytes are left uncovered.
  size_t parsedEnd = h.size();
  h.insert(h.end(), o.trailingHeaderBytes.begin(), o.trailingHeaderBytes.end());
  if (h.size() > kMaxHeaderSize) return Fail("block header larger than 65535 bytes");
  SealHeader(h, (flags & FileShortCrc) ? parsedEnd : h.size(), o.badHeaderCrc, o.headerSizeOverride);
  return true;
}

bool ArchiveWriter::AddEntry(uint8_t type, const std::string& name, const void* data, size_t size,
                             bool directory, const EntryOptions& options) {
  if (pending_.active) return Fail("a streamed file is still open");
  if (endWritten_) return Fail("the archive is already finished");
  EnsureMain();
  // The CRC is taken over the bytes given, before any encryption.
  uint32_t crc = ~PackCrc32(0xFFFFFFFFu, static_cast<const uint8_t*>(data), size);
  uint64_t unpacked = options.packMethod == MethodStore ? size : 0;
  // For a packed method the given bytes are stored as they are, so the real size and CRC can come
  // only from declaredUnpackedSize and dataCrc. Without them both are recorded as 0.
  if (options.packMethod != MethodStore && !options.dataCrc) crc = 0;
  EntryOptions o = options;
  if (!PrepareEncryption(type, directory, o)) return false;
  std::vector<uint8_t> cipher;
  if (EncryptsData(type, directory)) {
    // From here on, data and size describe the ciphertext, whose length becomes the packed size in
    // the header.
    cipher = EncryptWhole(password_, *o.salt, o.unpackVersion >= 36, data, size);
    data = cipher.data();
    size = cipher.size();
  }
  std::vector<uint8_t> h;
  if (WritesVolumes()) FixHighSizes(o, size, unpacked);
  if (!BuildEntryHeader(type, name, size, unpacked, crc, directory, o, h)) return false;
  // In a volume set a file's data may go on in the next parts; other blocks
  // are kept whole (the installer reads its script from the first part).
  const bool splittable = WritesVolumes() && type == BlockFile && size > 0;
  if (!MakeRoom(WrittenSize(h.size()), size, splittable)) return false;
  const uint64_t offset = Position();
  // A splittable file is tracked in pending_ so that its header can be rewritten with this part's
  // packed size if the data ran on into another part.
  if (splittable) {
    pending_ = Pending();
    pending_.type = type;
    pending_.name = name;
    pending_.options = o;
    pending_.unpacked = unpacked;
    pending_.autoHigh = options.highSizes == HighSizesMode::Auto;
    pending_.highAtBegin = o.highSizes == HighSizesMode::Always;
    pending_.headerOffset = offset;
    pending_.headerSize = AppendHeader(h, &pending_.headerSalt);
    PushBlock(type, offset, pending_.headerSize, size);
    fileSeen_ = true;
    // The salt check comes after the header is appended because AppendHeader only records the
    // failure.
    if (saltFailed_) return Fail("the system's random source failed");
    if (!AppendEntryBytes(data, size)) return false;
    return !pending_.continued || PatchPartHeader(false, crc);
  }
  const size_t written = AppendHeader(h);
  PushBlock(type, offset, written, size);
  // Non-split data follows its header directly.
  if (size) Append(data, size);
  if (type == BlockFile) fileSeen_ = true;
  if (saltFailed_) return Fail("the system's random source failed");
  return !sinkFailed_ || Fail("cannot write the archive");
}

bool ArchiveWriter::AddFile(const std::string& name, const std::vector<uint8_t>& data, const EntryOptions& options) {
  return AddEntry(BlockFile, name, data.data(), data.size(), false, options);
}
bool ArchiveWriter::AddFile(const std::string& name, const void* data, size_t size, const EntryOptions& options) {
  return AddEntry(BlockFile, name, data, size, false, options);
}
bool ArchiveWriter::AddDirectory(const std::string& name, const EntryOptions& options) {
  return AddEntry(BlockFile, name, nullptr, 0, true, options);
}
bool ArchiveWriter::AddService(const std::string& name, const std::vector<uint8_t>& data,
                               const EntryOptions& options) {
  return AddEntry(BlockService, name, data.data(), data.size(), false, options);
}

bool ArchiveWriter::AddComment(const std::vector<uint8_t>& text, bool utf16) {
  CommentOptions options;
  options.utf16 = utf16;
  return AddComment(text, options);
}

bool ArchiveWriter::AddComment(const std::vector<uint8_t>& text, const CommentOptions& options) {
  // A comment after a file block is refused, so comments always precede the files.
  if (fileSeen_) return Fail("the comment must come before the first file");
  if (text.size() > kMaxCommentSize)
    return Fail("the comment is larger than " + std::to_string(kMaxCommentSize) + " bytes, the most a reader takes");
  EntryOptions o;
  o.attributes = options.utf16 ? kCommentUtf16 : 0u;
  o.hostSystem = HostWin32;
  // Compression is tried only for a positive level and non-empty text. If the encoder fails, the
  // text is stored as it is.
  if (options.level > 0 && !text.empty()) {
    LzEncoder encoder(options.level);
    std::vector<uint8_t> packed;
    if (encoder.EncodeEntry(text.data(), text.size(), false, packed)) {
      o.packMethod = encoder.Method();
      o.unpackVersion = LzEncoder::kUnpackVersion;
      // AddEntry would record 0 for a packed entry's size and CRC, so the text's real values are
      // given here.
      o.declaredUnpackedSize = text.size();
      o.dataCrc = ~PackCrc32(0xFFFFFFFFu, text.data(), text.size());
      return AddService("CMT", packed, o);
    }
  }
  return AddService("CMT", text, o);
}

namespace {

// True only when everything from `from` onward is valid UTF-8 and at least one character takes
// more than one byte. "café" gives true, "cafe" false, and a lone byte 0xE9 false (invalid).
bool IsUtf8BeyondAscii(const std::vector<uint8_t>& s, size_t from) {
  bool beyond = false;
  for (size_t i = from; i < s.size();) {
    const DecodedChar c = DecodeUtf8Char(s.data() + i, s.size() - i);
    if (!c.Valid) return false;
    beyond |= c.Size > 1;
    i += c.Size;
  }
  return beyond;
}

}  // namespace

CommentText CommentFromFile(const std::vector<uint8_t>& file) {
  CommentText out;
  // A FF FE mark means UTF-16LE: the bytes after it are kept unchanged.
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xFE) {
    out.bytes.assign(file.begin() + 2, file.end());
    out.utf16 = true;
    return out;
  }
  // A UTF-8 byte-order mark is skipped. ASCII-only or non-UTF-8 content is kept as narrow bytes.
  const size_t start = file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF ? 3 : 0;
  if (!IsUtf8BeyondAscii(file, start)) {
    out.bytes.assign(file.begin() + std::ptrdiff_t(start), file.end());
    return out;
  }
  // Other UTF-8 text is converted to UTF-16LE: "é" (C3 A9) becomes E9 00 with utf16 set.
  const std::u16string wide = Utf8ToUtf16(reinterpret_cast<const char*>(file.data()) + start, file.size() - start);
  out.bytes.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    out.bytes.push_back(uint8_t(c));
    out.bytes.push_back(uint8_t(c >> 8));
  }
  out.utf16 = true;
  return out;
}

bool ArchiveWriter::BeginFile(const std::string& name, uint64_t size, const EntryOptions& options) {
  if (pending_.active) return Fail("a streamed file is still open");
  if (endWritten_) return Fail("the archive is already finished");
  const bool packed = options.packMethod != MethodStore;
  // The final sizes and CRC are passed to EndPackedFile and rebuilt into the header. Declared
  // values would override them in BuildEntryHeader.
  if (packed && (options.declaredPackedSize || options.declaredUnpackedSize || options.dataCrc))
    return Fail("a streamed packed file takes its sizes and CRC at the end");
  EnsureMain();
  EntryOptions o = options;
  // A packed size is unknown until the end, and the rewritten header must keep its length. So for
  // inputs of 2^31 bytes or more the high halves are reserved from the start: 3 GiB gives 1 after
  // >> 31.
  if (packed && o.highSizes == HighSizesMode::Auto && (size >> 31)) o.highSizes = HighSizesMode::Always;
  if (!PrepareEncryption(BlockFile, false, o)) return false;
  const bool encrypted = EncryptsData(BlockFile, false);
  // The provisional packed size is 0 for packed data, the padded ciphertext length for encrypted
  // data, and the plain size otherwise.
  const uint64_t packedSize = packed ? 0 : encrypted ? CbcEncryptor::PaddedSize(size) : size;
  if (WritesVolumes()) FixHighSizes(o, packedSize, size);
  std::vector<uint8_t> h;
  if (!BuildEntryHeader(BlockFile, name, packedSize, size, 0, false, o, h)) return false;
  // A packed stream's size is known only at its end: room for a byte of it.
  if (!MakeRoom(WrittenSize(h.size()), packed ? 1 : packedSize, true)) return false;
  pending_ = Pending();
  pending_.active = true;
  pending_.name = name;
  pending_.options = o;
  pending_.size = size;
  pending_.unpacked = size;
  pending_.headerOffset = Position();
  pending_.encrypted = encrypted;
  pending_.packed = packed;
  // Read from the header's flag bytes, so extraFlags and clearFlags are already applied.
  pending_.highAtBegin = (h[3] | (h[4] << 8)) & FileHighSizes;
  pending_.autoHigh = options.highSizes == HighSizesMode::Auto;
  // The encryptor must be started before any AppendData call feeds it.
  if (encrypted) streamEncryptor_.Start(password_, *o.salt, o.unpackVersion >= 36);
  pending_.headerSize = AppendHeader(h, &pending_.headerSalt);
  PushBlock(BlockFile, pending_.headerOffset, pending_.headerSize, packedSize);
  fileSeen_ = true;
  if (saltFailed_) return Fail("the system's random source failed");
  return !sinkFailed_ || Fail("cannot write the archive");
}

bool ArchiveWriter::AppendData(const void* data, size_t size) {
  if (!pending_.active) return Fail("no streamed file is open");
  if (!pending_.packed) {
    // Comparing with the remaining room cannot underflow, because written never passes size for a
    // stored file.
    if (size > pending_.size - pending_.written) return Fail("more data than the size given");
    // Packed streams skip the running CRC; theirs arrives with EndPackedFile.
    pending_.crc = PackCrc32(pending_.crc, static_cast<const uint8_t*>(data), size);
  }
  pending_.written += size;
  if (pending_.encrypted) {
    std::vector<uint8_t> cipher;
    streamEncryptor_.Feed(data, size, cipher);
    return AppendEntryBytes(cipher.data(), cipher.size());
  }
  return AppendEntryBytes(data, size);
}

bool ArchiveWriter::EndFile() {
  if (!pending_.active) return Fail("no streamed file is open");
  if (pending_.packed) return Fail("a packed file ends with its sizes and CRC");
  if (pending_.written != pending_.size) {
    // The stream is closed without rewriting its header.
    pending_.active = false;
    return Fail("the file changed size while it was read");
  }
  // The running CRC began at its initial value and is complemented only here.
  return FinishPending(pending_.size, ~pending_.crc);
}

bool ArchiveWriter::EndPackedFile(uint64_t unpackedSize, uint32_t dataCrc) {
  if (!pending_.active) return Fail("no streamed file is open");
  if (!pending_.packed) return Fail("a stored file ends with EndFile");
  return FinishPending(unpackedSize, dataCrc);
}

bool ArchiveWriter::FinishPending(uint64_t unpackedSize, uint32_t dataCrc) {
  pending_.active = false;
  if (pending_.encrypted) {
    std::vector<uint8_t> tail;
    // The encryptor's final bytes are appended before the header is rewritten.
    streamEncryptor_.Finish(tail);
    if (!AppendEntryBytes(tail.data(), tail.size())) return false;
  }
  pending_.unpacked = unpackedSize;
  return PatchPartHeader(false, dataCrc);
}

size_t ArchiveWriter::WrittenSize(size_t headerSize) const {
  // With encrypted headers, the salt and the padding to whole cipher blocks are part of what the
  // header occupies.
  return encryptHeaders_ ? sizeof(Salt) + size_t(CbcEncryptor::PaddedSize(headerSize)) : headerSize;
}

bool ArchiveWriter::PatchAt(uint64_t offset, const std::vector<uint8_t>& h) {
  // The whole header is still in the buffer, so it is overwritten in memory.
  if (offset >= flushed_) {
    std::memcpy(bytes_.data() + (offset - flushed_), h.data(), h.size());
    return true;
  }
  // Part of the header may still be buffered; write the whole header
  // through the sink and refresh any buffered copy.
  if (!Flush(true)) return Fail("cannot write the archive");
  // After the flush the buffer is empty, so WriteAt overwrites the only copy.
  if (!sink_->WriteAt(offset, h.data(), h.size())) {
    sinkFailed_ = true;
    return Fail("cannot write the archive");
  }
  return true;
}

bool ArchiveWriter::PatchPartHeader(bool continuesInNext, uint32_t crc) {
  EntryOptions o = pending_.options;
  // The flags are rebuilt from the original options each time, so continuation bits from an
  // earlier part do not carry over.
  if (pending_.continued) o.extraFlags |= FileContinuedFromPrevious;
  if (continuesInNext) {
    o.extraFlags |= FileContinuesInNext;
    // When the data continues in the next part, the given CRC is stored as it is and is never
    // complemented, whatever badDataCrc said.
    o.dataCrc = crc;
    o.badDataCrc = false;
  }
  if (WritesVolumes()) o.declaredPackedSize = pending_.partPacked;
  std::vector<uint8_t> h;
  if (!BuildEntryHeader(pending_.type, pending_.name, pending_.partPacked, pending_.unpacked, crc, false, o, h))
    return false;
  // Sizes that crossed 4 GiB after the header was written without high
  // halves (the file grew while it was read) cannot be stored.
  const uint64_t unpacked = o.declaredUnpackedSize.value_or(pending_.unpacked);
  if (pending_.autoHigh && !pending_.highAtBegin && ((pending_.partPacked | unpacked) >> 32))
    return Fail("the sizes outgrew the header's 32-bit fields");
  // With encrypted headers the whole header is sealed again under its salt.
  if (encryptHeaders_) h = SealedHeader(h, pending_.headerSalt);
  // An overwrite of a different length would shift or clobber the data that follows. A header
  // whose size changed after its fields were finalized is therefore refused.
  if (h.size() != pending_.headerSize) return Fail("header size changed");
  // The search runs from the newest block, matching on offset and part, and updates the recorded
  // data size.
  for (size_t i = blocks_.size(); i-- > 0;)
    if (blocks_[i].offset == pending_.headerOffset && blocks_[i].part == part_) {
      blocks_[i].dataSize = pending_.partPacked;
      break;
    }
  if (!PatchAt(pending_.headerOffset, h)) return false;
  return !sinkFailed_ || Fail("cannot write the archive");
}

void ArchiveWriter::AddOldCommentBlock(const std::vector<uint8_t>& text) {
  EnsureMain();
  std::vector<uint8_t> h = StartHeader(BlockOldComment, 0);
  // The size field is clamped to 16 bits, and the text appended is cut so the header stays within
  // 65535 bytes.
  Put16(h, uint16_t(std::min<size_t>(text.size(), 0xFFFF)));
  Put8(h, 29);
  Put8(h, MethodStore);
  Put16(h, uint16_t(~PackCrc32(0xFFFFFFFFu, text.data(), text.size())));
  size_t room = kMaxHeaderSize - h.size();
  h.insert(h.end(), text.begin(), text.begin() + std::min(room, text.size()));
  SealHeader(h, h.size(), false);
  MakeRoom(WrittenSize(h.size()), 0, false);
  const uint64_t offset = Position();
  PushBlock(BlockOldComment, offset, AppendHeader(h), 0);
}

void ArchiveWriter::AddRawBlock(uint8_t type, uint16_t flags, const std::vector<uint8_t>& body,
                                const std::vector<uint8_t>& data, bool badHeaderCrc) {
  EnsureMain();
  std::vector<uint8_t> h = StartHeader(type, flags);
  // The data size field is present only with BlockHasDataSize. Without it, no data is appended.
  if (flags & BlockHasDataSize) Put32(h, uint32_t(data.size()));
  size_t room = kMaxHeaderSize - h.size();
  h.insert(h.end(), body.begin(), body.begin() + std::min(room, body.size()));
  SealHeader(h, h.size(), badHeaderCrc);
  uint64_t dataSize = (flags & BlockHasDataSize) ? data.size() : 0;
  MakeRoom(WrittenSize(h.size()), dataSize, false);
  const uint64_t offset = Position();
  PushBlock(type, offset, AppendHeader(h), dataSize);
  if (dataSize) Append(data.data(), data.size());
}

void ArchiveWriter::AddEnd(const EndOptions& options) {
  EnsureMain();
  AppendEndBlock(options);
  endWritten_ = true;
}

void ArchiveWriter::AppendEndBlock(const EndOptions& options) {
  // The optional fields follow in flag order: data CRC, then volume number.
  std::vector<uint8_t> h = StartHeader(BlockEnd, options.flags);
  if (options.flags & EndHasDataCrc) Put32(h, options.dataCrc);
  if (options.flags & EndHasVolumeNumber) Put16(h, options.volumeNumber);
  SealHeader(h, h.size(), false);
  const uint64_t offset = Position();
  PushBlock(BlockEnd, offset, AppendHeader(h), 0);
}

bool ArchiveWriter::Finish(bool withEnd) {
  if (pending_.active) return Fail("a streamed file is still open");
  EnsureMain();
  // withEnd false finishes the archive without an end block.
  if (withEnd && !endWritten_) {
    // Every part of a volume set carries its number in the end block.
    EndOptions end;
    if (WritesVolumes()) {
      end.flags = EndHasVolumeNumber;
      end.volumeNumber = uint16_t(part_);
    }
    AddEnd(end);
  }
  // The archive counts as finished even without an end block, so later AddEntry calls are refused.
  endWritten_ = true;
  if (!Flush(true)) return Fail("cannot write the archive");
  return true;
}

// n counts from 0, so n = 1 finds the second block of the type. Returns -1 if there are fewer.
int ArchiveWriter::FindBlock(uint8_t type, int n) const {
  for (size_t i = 0; i < blocks_.size(); i++)
    if (blocks_[i].type == type && n-- == 0) return int(i);
  return -1;
}

void ArchiveWriter::CorruptHeaderCrc(int index) {
  if (index < 0 || size_t(index) >= blocks_.size()) return;
  uint64_t at = blocks_[size_t(index)].offset;
  // Offsets index bytes_ directly, so this only reaches blocks that are still buffered and not yet
  // flushed.
  if (at + 2 <= bytes_.size()) {
    bytes_[at] ^= 0xA5;
    bytes_[at + 1] ^= 0x5A;
  }
}

void ArchiveWriter::CorruptData(int index, uint64_t at) {
  if (index < 0 || size_t(index) >= blocks_.size()) return;
  const BlockInfo& b = blocks_[size_t(index)];
  if (b.dataSize == 0) return;
  // An offset past the data falls back to its middle: with 10 data bytes and at = 40, byte 5 is
  // flipped.
  if (at >= b.dataSize) at = b.dataSize / 2;
  uint64_t pos = b.DataOffset() + at;
  if (pos < bytes_.size()) bytes_[pos] ^= 0xFF;
}

void ArchiveWriter::Patch(uint64_t position, const std::vector<uint8_t>& bytes) {
  // Only bytes inside the buffer are written; the rest are dropped.
  for (size_t i = 0; i < bytes.size() && position + i < bytes_.size(); i++) bytes_[position + i] = bytes[i];
}

void ArchiveWriter::Truncate(size_t size) {
  // The buffer is only ever shortened, never lengthened.
  if (size < bytes_.size()) bytes_.resize(size);
}

// Raw bytes bypass the flush threshold and are not recorded in blocks_.
void ArchiveWriter::AppendRaw(const std::vector<uint8_t>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

bool ArchiveWriter::WriteToPath(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // Only buffered bytes are written, so with a sink this file holds just the unflushed tail.
  bool ok = bytes_.empty() || std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
  ok = (std::fclose(f) == 0) && ok;
  // A partly written file is removed on failure.
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace tav
