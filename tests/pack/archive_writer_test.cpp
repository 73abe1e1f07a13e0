// The writer's bytes, checked against the layout of the format with helpers of
// the test's own (bit-by-bit CRC, a small encoded-name decoder), so that a
// mistake shared by the writer and the reader would still show here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "platform/utf.h"

using namespace tav;

namespace {

uint32_t BitCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
// Little-endian reads with no bounds check: `at + 1` (or `at + 3`) must lie inside the vector.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
// The stored CRC of the header at `at` must equal the CRC of bytes 2..crcEnd.
uint16_t ExpectedHeaderCrc(const std::vector<uint8_t>& b, size_t at, size_t crcLength) {
  // The first two header bytes hold the CRC itself, so they are left out; only the low 16 bits of
  // the CRC-32 are kept. Example: the main header at 7 with size 13 is checked over bytes 9..19.
  return uint16_t(BitCrc(b.data() + at + 2, crcLength - 2));
}

// Decoder of the encoded name form, written from the format's table.
std::u16string DecodeEncoded(const std::vector<uint8_t>& field, size_t narrowLen) {
  // The field is the narrow name, one zero byte, then the encoded part, whose first byte is the
  // shared high byte; so reading starts at `in = 1`.
  const uint8_t* enc = field.data() + narrowLen + 1;
  size_t size = field.size() - narrowLen - 1, in = 1;
  uint8_t high = enc[0], flags = 0;
  int bits = 0;
  std::u16string out;
  // Reads the narrow name at the position of the next output unit, giving zero past the end of the
  // field; runs in case 3 copy from it.
  auto F = [&](size_t p) { return p < field.size() ? field[p] : uint8_t(0); };
  while (in < size) {
    // Each flag byte covers four units, two bits each, taken from the top pair down.
    if (bits == 0) flags = enc[in++], bits = 8;
    switch (flags >> 6) {
      case 0: out.push_back(enc[in++]); break;
      // Case 0 gives a unit with high byte zero; case 1 pairs the header's high byte with one low
      // byte; case 2 reads a full little-endian unit.
      case 1: out.push_back(char16_t(high * 256 + enc[in++])); break;
      case 2: out.push_back(char16_t(enc[in] + enc[in + 1] * 256)); in += 2; break;
      case 3: {
        uint8_t n = enc[in++];
        // With bit 7 set, a run of (n & 0x7F) + 2 units adds a correction byte to each narrow byte
        // and uses the shared high byte; otherwise n + 2 narrow bytes are copied unchanged.
        if (n & 0x80) {
          uint8_t c = enc[in++];
          for (int k = 0; k < (n & 0x7F) + 2; k++) out.push_back(char16_t(high * 256 + uint8_t(F(out.size()) + c)));
        } else {
          for (int k = 0; k < n + 2; k++) out.push_back(F(out.size()));
        }
      }
    }
    // Moves the next two-bit mode to the top; a new flag byte is read after four units.
    flags = uint8_t(flags << 2), bits -= 2;
  }
  return out;
}

// Index of the first file block; the writer must already hold one.
const BlockInfo& OnlyFile(const ArchiveWriter& w) { return w.Blocks()[size_t(w.FindBlock(BlockFile))]; }

}  // namespace

TEST(ArchiveWriter, EmptyArchiveIsSignatureMainAndEnd) {
  ArchiveWriter w;
  ASSERT_TRUE(w.Finish());
  const std::vector<uint8_t>& b = w.Bytes();
  // Signature of 7 bytes, main header of 13, end header of 7, with no data between them.
  ASSERT_EQ(b.size(), 7u + 13u + 7u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "Tav!");
  EXPECT_EQ(b[4], 0x1A); EXPECT_EQ(b[5], 0x07); EXPECT_EQ(b[6], 0x00);
  // A header's type byte sits at its offset 2 and its flags at offset 3; the main header starts at
  // 7, so its type is at 9, its flags at 10 and its size at 12.
  EXPECT_EQ(b[9], 0x73);
  EXPECT_EQ(Get16(b, 10), 0);
  EXPECT_EQ(Get16(b, 12), 13);
  EXPECT_EQ(Get16(b, 7), ExpectedHeaderCrc(b, 7, 13));
  // The end block starts at 20, after 7 + 13 bytes, so its type is at 22 and its size at 25.
  EXPECT_EQ(b[22], 0x7B);
  EXPECT_EQ(Get16(b, 25), 7);
  EXPECT_EQ(Get16(b, 20), ExpectedHeaderCrc(b, 20, 7));
}

TEST(ArchiveWriter, StoredFileFieldsAndCrc) {
  ArchiveWriter w;
  EntryOptions o;
  o.dosTime = 0x5A6B7C8D;
  o.attributes = 0x21;
  o.hostSystem = HostUnix;
  o.unpackVersion = 36;
  ASSERT_TRUE(w.AddFile("dir\\hello.txt", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}, o));
  ASSERT_TRUE(w.Finish());
  const std::vector<uint8_t>& b = w.Bytes();
  const BlockInfo& f = OnlyFile(w);
  // A file added to an otherwise empty writer follows the 7-byte signature and the 13-byte main
  // header.
  size_t h = size_t(f.offset);
  EXPECT_EQ(h, 20u);
  EXPECT_EQ(b[h + 2], 0x74);
  EXPECT_EQ(Get16(b, h + 3), 0x8000);  // data size flag only
  // Fixed part of 32 bytes plus the 13-byte name, with no high size fields.
  EXPECT_EQ(Get16(b, h + 5), 32 + 13);
  EXPECT_EQ(Get32(b, h + 7), 5u);
  EXPECT_EQ(Get32(b, h + 11), 5u);
  EXPECT_EQ(b[h + 15], HostUnix);
  EXPECT_EQ(Get32(b, h + 16), 0x3610A686u);  // CRC-32 of "hello"
  EXPECT_EQ(Get32(b, h + 20), 0x5A6B7C8Du);
  EXPECT_EQ(b[h + 24], 36);
  EXPECT_EQ(b[h + 25], 0x30);
  EXPECT_EQ(Get16(b, h + 26), 13);
  EXPECT_EQ(Get32(b, h + 28), 0x21u);
  EXPECT_EQ(std::string(b.begin() + long(h) + 32, b.begin() + long(h) + 45), "dir\\hello.txt");
  EXPECT_EQ(std::string(b.begin() + long(h) + 45, b.begin() + long(h) + 50), "hello");
  // Without trailing bytes the CRC covers the whole 45-byte header.
  EXPECT_EQ(Get16(b, h), ExpectedHeaderCrc(b, h, 45));
  // The end block begins after the 45-byte header and the 5 data bytes.
  EXPECT_EQ(b[h + 50 + 2], 0x7B);
}

TEST(ArchiveWriter, DirectoryHasAllWindowBitsAndNoData) {
  ArchiveWriter w;
  ASSERT_TRUE(w.AddDirectory("empty"));
  const std::vector<uint8_t>& b = w.Bytes();
  size_t h = size_t(OnlyFile(w).offset);
  // Only the three bits of the 0x00E0 mask are checked; the other flag bits are not constrained.
  EXPECT_EQ(Get16(b, h + 3) & 0x00E0, 0x00E0);
  EXPECT_EQ(Get32(b, h + 7), 0u);
  EXPECT_EQ(Get32(b, h + 28), 0x10u);
}

// One row gives the size options passed in and the header size, flag, low halves and high halves
// expected back.
struct SizeCase {
  const char* label;
  HighSizesMode mode;
  uint64_t packed, unpacked;
  bool unknown;
  uint16_t headerSize;
  bool highFlag;
  uint32_t packLow, unpLow, packHigh, unpHigh;
};

// The second row traced: packed 0x100000002 splits into low 2 and high 1, unpacked 0x123456789
// into low 0x23456789 and high 1. The two 4-byte high halves grow the header from 33 (32 + one
// name byte) to 41.
TEST(ArchiveWriter, SizeFieldsHighHalvesAndUnknownSize) {
  const SizeCase cases[] = {
      {"small, auto", HighSizesMode::Auto, 10, 10, false, 33, false, 10, 10, 0, 0},
      {"large unpacked, auto", HighSizesMode::Auto, 0x100000002ull, 0x123456789ull, false, 41, true, 2,
       0x23456789, 1, 1},
      {"small, always", HighSizesMode::Always, 10, 10, false, 41, true, 10, 10, 0, 0},
      {"unknown size", HighSizesMode::Auto, 10, 0, true, 33, false, 10, 0xFFFFFFFF, 0, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    ArchiveWriter w;
    EntryOptions o;
    o.highSizes = c.mode;
    o.declaredPackedSize = c.packed;
    o.declaredUnpackedSize = c.unpacked;
    o.unknownSize = c.unknown;
    ASSERT_TRUE(w.AddFile("x", std::vector<uint8_t>(10, 7), o));
    const std::vector<uint8_t>& b = w.Bytes();
    size_t h = size_t(OnlyFile(w).offset);
    EXPECT_EQ(Get16(b, h + 5), c.headerSize);
    // Flag 0x0100 marks the presence of the high halves, which then sit at offsets 32 and 36,
    // before the name.
    EXPECT_EQ((Get16(b, h + 3) & 0x0100) != 0, c.highFlag);
    EXPECT_EQ(Get32(b, h + 7), c.packLow);
    EXPECT_EQ(Get32(b, h + 11), c.unpLow);
    if (c.highFlag) {
      EXPECT_EQ(Get32(b, h + 32), c.packHigh);
      EXPECT_EQ(Get32(b, h + 36), c.unpHigh);
    }
    // The name is one byte long, so it is the last byte of the header whatever its size.
    EXPECT_EQ(b[h + c.headerSize - 1], 'x');  // the name follows the size fields
    EXPECT_EQ(Get16(b, h), ExpectedHeaderCrc(b, h, c.headerSize));
  }
}

TEST(ArchiveWriter, NameForms) {
  const char* names[] = {"Gr\xC3\xBC\xC3\x9F" "e\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt",
                         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "emoji\xF0\x9F\x98\x80.bin",
                         "plain ascii name.txt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::u16string wide = Utf8ToUtf16(name);
    for (NameForm form : {NameForm::Auto, NameForm::Utf8, NameForm::Encoded}) {
      ArchiveWriter w;
      EntryOptions o;
      o.nameForm = form;
      ASSERT_TRUE(w.AddFile(name, std::vector<uint8_t>{}, o));
      const std::vector<uint8_t>& b = w.Bytes();
      size_t h = size_t(OnlyFile(w).offset);
      uint16_t flags = Get16(b, h + 3);
      // The name field starts at offset 32 with the length stored at offset 26.
      std::vector<uint8_t> field(b.begin() + long(h) + 32, b.begin() + long(h) + 32 + Get16(b, h + 26));
      bool ascii = IsPlainAscii(name);
      // Auto keeps an ASCII name as it is with flag 0x0200 clear; a non-ASCII name under Auto
      // reaches the last branch and must look like the Utf8 form.
      if (form == NameForm::Auto && ascii) {
        EXPECT_EQ(flags & 0x0200, 0);
        EXPECT_EQ(std::string(field.begin(), field.end()), name);
      } else if (form == NameForm::Encoded) {
        EXPECT_NE(flags & 0x0200, 0);
        size_t zero = std::string(field.begin(), field.end()).find('\0');
        ASSERT_NE(zero, std::string::npos);
        // The emoji is a surrogate pair, so it takes two UTF-16 units and two narrow bytes.
        EXPECT_EQ(zero, wide.size());  // one narrow byte per UTF-16 unit
        EXPECT_EQ(DecodeEncoded(field, zero), wide);
      } else {
        EXPECT_NE(flags & 0x0200, 0);
        EXPECT_EQ(std::string(field.begin(), field.end()), name);
      }
    }
  }
}

TEST(ArchiveWriter, EncodedNameUsesRunsAgainstTheNarrowName) {
  std::u16string wide = u"report_\u0444\u0430\u0439\u043B.txt";
  std::string narrow = "report_\xE4\xE0\xE9\xEB.txt";  // low bytes offset by a constant
  std::vector<uint8_t> enc = EncodeNameAgainst(narrow, wide);
  EXPECT_EQ(enc[0], 0x04);        // HighByte of the Cyrillic block
  // Coded one unit at a time, fifteen units would need at least fifteen bytes plus flag bytes, so
  // a field this short can only come from runs.
  EXPECT_LE(enc.size(), 10u);     // three runs, not 15 single characters
  // Builds the same layout DecodeEncoded reads: narrow name, zero byte, encoded part.
  std::vector<uint8_t> field(narrow.begin(), narrow.end());
  field.push_back(0);
  field.insert(field.end(), enc.begin(), enc.end());
  EXPECT_EQ(DecodeEncoded(field, narrow.size()), wide);
}

TEST(ArchiveWriter, ExtendedTimeBytes) {
  EntryOptions o;
  o.dosTime = 0x11223344;
  o.times[0] = EntryTime{true, 0, 0x123456, true, -1};
  o.times[1] = EntryTime{true, 0xAABBCCDD, 0x120000, false, -1};
  o.times[3] = EntryTime{true, 0x01020304, 0, false, -1};
  ArchiveWriter w;
  ASSERT_TRUE(w.AddFile("t", std::vector<uint8_t>{}, o));
  const std::vector<uint8_t>& b = w.Bytes();
  size_t h = size_t(OnlyFile(w).offset);
  EXPECT_NE(Get16(b, h + 3) & 0x1000, 0);
  // The one-byte name "t" ends at 33, so the time record runs from there to the end of the header.
  std::vector<uint8_t> record(b.begin() + long(h) + 33, b.begin() + long(h) + Get16(b, h + 5));
  // Flags 0xF908: modified 8|4|3, created 8|1, archived 8. Then the modified
  // remainder (3 bytes), created DOS time + 1 byte, archived DOS time.
  const std::vector<uint8_t> want = {0x08, 0xF9, 0x56, 0x34, 0x12, 0xDD, 0xCC,
                                     0xBB, 0xAA, 0x12, 0x04, 0x03, 0x02, 0x01};
  // The created time keeps only the top byte of its remainder (0x12 of 0x120000), and times[2],
  // left unset, adds no bytes.
  EXPECT_EQ(record, want);
}

TEST(ArchiveWriter, ShortCrcStopsBeforeTrailingBytes) {
  for (bool shortCrc : {false, true}) {
    ArchiveWriter w;
    EntryOptions o;
    o.trailingHeaderBytes = {1, 2, 3, 4};
    if (shortCrc) o.extraFlags = FileShortCrc;
    ASSERT_TRUE(w.AddFile("n", std::vector<uint8_t>{9}, o));
    const std::vector<uint8_t>& b = w.Bytes();
    size_t h = size_t(OnlyFile(w).offset);
    // 33 bytes (32 plus the one-byte name) plus four trailing bytes.
    EXPECT_EQ(Get16(b, h + 5), 37);
    // With FileShortCrc the CRC stops at 33, before the trailing bytes; without it the CRC covers
    // all 37 bytes.
    EXPECT_EQ(Get16(b, h), ExpectedHeaderCrc(b, h, shortCrc ? 33 : 37)) << shortCrc;
  }
}

TEST(ArchiveWriter, ServiceBlockLayoutWithSalt) {
  ArchiveWriter w;
  EntryOptions o;
  o.serviceData = {0xAA, 0xBB, 0xCC};
  o.salt = std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(w.AddService("STM", {'d', 'a', 't', 'a'}, o));
  const std::vector<uint8_t>& b = w.Bytes();
  size_t h = size_t(w.Blocks()[size_t(w.FindBlock(BlockService))].offset);
  EXPECT_EQ(b[h + 2], 0x7A);
  uint16_t size = Get16(b, h + 5);
  // Fixed part 32, name "STM" 3, service data 3, salt 8.
  EXPECT_EQ(size, 32 + 3 + 3 + 8);
  EXPECT_EQ(size - 3 - 32 - 8, 3);  // the reader's rule for the ServiceData length
  // Name at 32, service data right after it at 35, salt after that at 38; the block's data follows
  // the header.
  EXPECT_EQ(std::string(b.begin() + long(h) + 32, b.begin() + long(h) + 35), "STM");
  EXPECT_EQ(b[h + 35], 0xAA);
  EXPECT_EQ(b[h + 38], 1);
  EXPECT_EQ(std::string(b.begin() + long(h) + size, b.begin() + long(h) + size + 4), "data");
}

TEST(ArchiveWriter, CommentBlockFollowsMainAndSetsNoOldCommentFlag) {
  ArchiveWriter w;
  ASSERT_TRUE(w.AddComment({'S', 'i', 'l', 'e', 'n', 't'}));
  ASSERT_TRUE(w.AddFile("a", std::vector<uint8_t>{}));
  EXPECT_FALSE(w.AddComment({'x'}));  // after a file readers would not find it
  const std::vector<uint8_t>& b = w.Bytes();
  // The comment goes in a block of its own, so the old-comment bit 0x0002 of the main flags stays
  // clear.
  EXPECT_EQ(Get16(b, 10) & 0x0002, 0);
  EXPECT_EQ(b[22], 0x7A);
  // The block follows the main header at 20; its name starts at 20 + 32.
  EXPECT_EQ(std::string(b.begin() + 52, b.begin() + 55), "CMT");
}

TEST(ArchiveWriter, CommentAboveTheReadersCapIsRefused) {
  ArchiveWriter w;
  EXPECT_FALSE(w.AddComment(std::vector<uint8_t>(kMaxCommentSize + 1, 'x')));
  EXPECT_NE(w.Error().find("comment is larger than"), std::string::npos) << w.Error();
  // A refused comment adds no block, and exactly kMaxCommentSize bytes is still accepted.
  EXPECT_EQ(w.FindBlock(BlockService), -1);
  EXPECT_TRUE(w.AddComment(std::vector<uint8_t>(kMaxCommentSize, 'x')));
}

TEST(ArchiveWriter, MainBlockOptions) {
  MainOptions m;
  m.solid = true;
  m.cryptVersion = 36;
  m.extraFlags = 0x0010;
  ArchiveWriter w(m);
  w.Finish();
  const std::vector<uint8_t>& b = w.Bytes();
  EXPECT_EQ(Get16(b, 10), 0x0008 | 0x0010 | 0x0200);
  // One more byte than the plain 13, read at 7 + 13 = 20.
  EXPECT_EQ(Get16(b, 12), 14);
  EXPECT_EQ(b[20], 36);
  EXPECT_EQ(Get16(b, 7), ExpectedHeaderCrc(b, 7, 14));

  MainOptions old;
  old.oldComment = std::vector<uint8_t>{'h', 'i'};
  ArchiveWriter w2(old);
  w2.Finish();
  const std::vector<uint8_t>& c = w2.Bytes();
  EXPECT_EQ(Get16(c, 10), 0x0002);
  EXPECT_EQ(Get16(c, 12), 13 + 13 + 2);
  // The embedded block starts at 7 + 13 = 20, so its type byte is at 22.
  EXPECT_EQ(c[22], 0x75);  // embedded block at the main block's offset 13
  EXPECT_EQ(Get16(c, 7), ExpectedHeaderCrc(c, 7, 13));
}

TEST(ArchiveWriter, EndAndOtherBlocks) {
  ArchiveWriter w;
  w.AddRawBlock(0x77, 0x8000, {0x01}, {'z', 'z'});
  w.AddEnd(EndOptions{0x0001 | 0x0002 | 0x0008, 0xDEADBEEF, 3});
  const std::vector<uint8_t>& b = w.Bytes();
  EXPECT_EQ(b[22], 0x77);
  // 7 fixed bytes, a 4-byte data size (flag 0x8000) and the one extra byte; the 2 data bytes
  // follow at 32.
  EXPECT_EQ(Get16(b, 25), 12);
  EXPECT_EQ(Get32(b, 27), 2u);
  EXPECT_EQ(b[31], 0x01);
  EXPECT_EQ(b[32], 'z');
  // The raw block at 20 takes 12 header bytes and 2 data bytes.
  size_t e = 34;
  EXPECT_EQ(b[e + 2], 0x7B);
  // 7 fixed bytes, then the 4-byte value at 7 and the 2-byte value at 11.
  EXPECT_EQ(Get16(b, e + 5), 13);
  EXPECT_EQ(Get32(b, e + 7), 0xDEADBEEFu);
  EXPECT_EQ(Get16(b, e + 11), 3);
  EXPECT_EQ(Get16(b, e), ExpectedHeaderCrc(b, e, 13));
  EXPECT_TRUE(w.Finish());
  // Finish keeps the end block already added instead of writing another.
  EXPECT_EQ(w.Bytes().size(), e + 13);  // no second end block
}

TEST(ArchiveWriter, DamageHelpers) {
  ArchiveWriter w;
  EntryOptions bad;
  bad.badDataCrc = true;
  ASSERT_TRUE(w.AddFile("a", std::vector<uint8_t>{1, 2, 3}));
  ASSERT_TRUE(w.AddFile("b", std::vector<uint8_t>{1, 2, 3}, bad));
  w.Finish();
  std::vector<uint8_t> clean = w.Bytes();
  const BlockInfo a = w.Blocks()[size_t(w.FindBlock(BlockFile, 0))];
  const BlockInfo bb = w.Blocks()[size_t(w.FindBlock(BlockFile, 1))];
  // Both files hold the same bytes, so the damaged entry stores the bitwise complement of the
  // right CRC.
  EXPECT_EQ(Get32(clean, size_t(bb.offset) + 16), ~Get32(clean, size_t(a.offset) + 16));

  w.CorruptHeaderCrc(w.FindBlock(BlockFile, 0));
  w.CorruptData(w.FindBlock(BlockFile, 0));
  std::vector<size_t> changed;
  for (size_t i = 0; i < clean.size(); i++)
    if (clean[i] != w.Bytes()[i]) changed.push_back(i);
  // Exactly three bytes change: both bytes of the first file's header CRC and the data byte at
  // DataOffset() + 1.
  EXPECT_EQ(changed, (std::vector<size_t>{size_t(a.offset), size_t(a.offset) + 1, size_t(a.DataOffset()) + 1}));

  w.Truncate(10);
  w.AppendRaw({0xEE});
  EXPECT_EQ(w.Bytes().size(), 11u);
  EXPECT_EQ(w.Bytes()[10], 0xEE);
}

namespace {
// WriteAt only overwrites bytes already appended and fails otherwise, so a patch can never grow
// the stream.
class MemorySink : public OutputSink {
 public:
  std::vector<uint8_t> bytes;
  bool Write(const void* d, size_t n) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    return true;
  }
  bool WriteAt(uint64_t pos, const void* d, size_t n) override {
    if (pos + n > bytes.size()) return false;
    std::memcpy(bytes.data() + pos, d, n);
    return true;
  }
};
}  // namespace

TEST(ArchiveWriter, StreamingMatchesInMemory) {
  std::vector<uint8_t> data(3 << 20);  // beyond the flush threshold, so the header is patched in the sink
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 131 + (i >> 9));
  ArchiveWriter memory;
  ASSERT_TRUE(memory.AddFile("big.bin", data));
  memory.Finish();

  MemorySink sink;
  ArchiveWriter streamed(&sink);
  ASSERT_TRUE(streamed.BeginFile("big.bin", data.size()));
  for (size_t at = 0; at < data.size(); at += 100000)
    ASSERT_TRUE(streamed.AppendData(data.data() + at, std::min<size_t>(100000, data.size() - at)));
  ASSERT_TRUE(streamed.EndFile());
  ASSERT_TRUE(streamed.Finish());
  EXPECT_TRUE(sink.bytes == memory.Bytes());

  // The sink already holds the first archive; new bytes go after it.
  ArchiveWriter shortWrite(&sink);
  ASSERT_TRUE(shortWrite.BeginFile("s", 10));
  ASSERT_TRUE(shortWrite.AppendData(data.data(), 4));
  // 4 + 7 bytes would exceed the 10 declared in BeginFile, so the append is refused and the file
  // cannot be ended.
  EXPECT_FALSE(shortWrite.AppendData(data.data(), 7));
  EXPECT_FALSE(shortWrite.EndFile());
}

TEST(ArchiveWriter, StreamedPackedFileGetsItsSizesAndCrcAtTheEnd) {
  // The packed bytes pass the flush threshold, so the header is patched in
  // the sink; the sizes are declared, not written, beyond 4 GiB.
  std::vector<uint8_t> packed(1500000);
  for (size_t i = 0; i < packed.size(); i++) packed[i] = uint8_t(i * 7 + (i >> 11));
  struct Case {
    const char* label;
    uint64_t sizeAtBegin, sizeAtEnd;
    bool ok, high;
  };
  // Only the last case fails: it was begun small without high halves and ends beyond 4 GiB, which
  // the low halves alone cannot hold.
  const Case cases[] = {
      {"small", 5000000, 5000000, true, false},
      {"grown a little", 5000000, 5000100, true, false},
      {"2 GiB and more: high halves from the start", 3ull << 30, 3ull << 30, true, true},
      {"beyond 4 GiB", 5ull << 30, (5ull << 30) + 3, true, true},
      {"grown beyond 4 GiB without high halves", 1 << 20, 5ull << 30, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EntryOptions o;
    o.packMethod = 0x33;
    MemorySink sink;
    ArchiveWriter streamed(&sink);
    ASSERT_TRUE(streamed.BeginFile("big.bin", c.sizeAtBegin, o));
    for (size_t at = 0; at < packed.size(); at += 300000)
      ASSERT_TRUE(streamed.AppendData(packed.data() + at, std::min<size_t>(300000, packed.size() - at)));
    // A file with a pack method must be closed by EndPackedFile, which supplies the unpacked size
    // and the CRC.
    EXPECT_FALSE(streamed.EndFile());  // a packed file ends with its sizes
    ASSERT_EQ(streamed.EndPackedFile(c.sizeAtEnd, 0x12345678u), c.ok) << streamed.Error();
    if (!c.ok) continue;
    ASSERT_TRUE(streamed.Finish());

    ArchiveWriter memory;
    // Builds the same entry in memory with the sizes and CRC known at the end, so the two byte
    // streams can be compared whole.
    o.declaredUnpackedSize = c.sizeAtEnd;
    o.dataCrc = 0x12345678u;
    o.highSizes = c.high ? HighSizesMode::Always : HighSizesMode::Never;
    ASSERT_TRUE(memory.AddFile("big.bin", packed, o));
    memory.Finish();
    EXPECT_TRUE(sink.bytes == memory.Bytes());
    const BlockInfo& f = OnlyFile(memory);
    EXPECT_EQ((Get16(sink.bytes, size_t(f.offset) + 3) & 0x0100) != 0, c.high);
    // The packed size is the 1500000 bytes actually written, not the declared size.
    EXPECT_EQ(Get32(sink.bytes, size_t(f.offset) + 7), packed.size());
    EXPECT_EQ(Get32(sink.bytes, size_t(f.offset) + 11), uint32_t(c.sizeAtEnd));
    if (c.high) {
      // The unpacked high half follows the packed high half at 32.
      EXPECT_EQ(Get32(sink.bytes, size_t(f.offset) + 36), uint32_t(c.sizeAtEnd >> 32));
    }
  }
}

TEST(ArchiveWriter, RejectsHeadersBeyondTheSizeField) {
  ArchiveWriter w;
  // A 70000-byte name cannot fit a header whose size field is 16 bits wide (at most 65535).
  EXPECT_FALSE(w.AddFile(std::string(70000, 'n'), std::vector<uint8_t>{}));
  EXPECT_FALSE(w.Error().empty());
}
