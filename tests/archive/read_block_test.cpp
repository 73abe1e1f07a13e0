// Reading and checking block headers: file, service, end and other blocks,
// names, sizes, times, fix-ups and damaged headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/reader_fixtures.h"
#include "pack/archive_writer.h"
#include "support/recording_sink.h"

using namespace readertest;
using tav::ArchiveReader;

namespace {

// Writes the archive, opens it and reads its first block after the main one.
struct FirstBlock {
  // File is declared before Reader, so the archive exists before the reader is built and is
  // removed only after the reader is destroyed. ReadBlock runs only when opening worked, which
  // lets tests tell "opened but block rejected" (opened true, size 0) from a failed open.
  explicit FirstBlock(const Bytes& bytes, const char* tag) : File(bytes, tag) {
    opened = OpenReader(Reader, File);
    size = opened ? Reader.ReadBlock() : 0;
  }
  TempArchive File;
  ArchiveReader Reader;
  bool opened = false;
  int size = 0;
};

// EXPECT_TRUE only records a failure, so the bytes are returned even when AddFile fails; Finish()
// with no argument writes the end block.
Bytes OneFile(const std::string& name, const Bytes& data, const tav::EntryOptions& options = {}) {
  tav::ArchiveWriter w;
  EXPECT_TRUE(w.AddFile(name, data, options)) << w.Error();
  w.Finish();
  return w.Bytes();
}

}  // namespace

TEST(ReadBlock, WalksAnArchiveToItsEnd) {
  RecordingSink sink;
  tav::ArchiveWriter w;
  const Bytes data{'d', 'a', 't', 'a', '!'};
  // The blocks come back in the order of the Add calls: first the file, then the directory, then
  // the end block.
  w.AddFile("docs/readme.txt", data);
  w.AddDirectory("docs");
  w.Finish();
  TempArchive file(w.Bytes(), "walk");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));

  ASSERT_GT(reader.ReadBlock(), 0);
  const tav::EntryRecord& e = reader.EntryRecord;
  EXPECT_EQ(reader.LastBlockType, tav::BlockFile);
  // The forward slash given to the writer is read back as a backslash.
  EXPECT_STREQ(e.NarrowName, "docs\\readme.txt");
  EXPECT_EQ(e.PackedSize, 5);
  EXPECT_EQ(e.UnpackedSize, 5);
  // DataCrc is the finished CRC-32 of the data: start from all ones and invert the result.
  EXPECT_EQ(e.DataCrc, ~Crc32Update(0xFFFFFFFFu, data.data(), data.size()));
  EXPECT_EQ(e.PackMethod, tav::MethodStore);
  EXPECT_EQ(e.HostSystem, tav::HostWin32);
  EXPECT_FALSE(e.IsDirectory());
  // The data area follows the header directly, so NextBlock = BlockStart + HeaderSize + PackedSize
  // and the 5 stored bytes start at NextBlock - 5.
  EXPECT_EQ(reader.NextBlock, reader.BlockStart + e.HeaderSize + 5);
  // The data area is read through the reader itself.
  ASSERT_TRUE(reader.Seek(reader.NextBlock - e.PackedSize, FILE_BEGIN));
  Bytes got(5);
  EXPECT_EQ(reader.Read(got.data(), got.size()), 5);
  EXPECT_EQ(got, data);
  reader.SeekToNextBlock();

  ASSERT_GT(reader.ReadBlock(), 0);
  EXPECT_TRUE(reader.EntryRecord.IsDirectory());
  reader.SeekToNextBlock();

  ASSERT_GT(reader.ReadBlock(), 0);
  EXPECT_EQ(reader.LastBlockType, tav::BlockEnd);
  reader.SeekToNextBlock();
  // Past the end block ReadBlock returns 0 with no error line and exit code 0.
  EXPECT_EQ(reader.ReadBlock(), 0);
  EXPECT_TRUE(sink.Lines.empty());
  EXPECT_EQ(Errors.ExitCode, 0);
  EXPECT_FALSE(reader.BrokenHeader);
}

TEST(ReadBlock, ArchiveWithoutEndBlockEndsQuietly) {
  RecordingSink sink;
  tav::ArchiveWriter w;
  w.AddFile("a", Bytes{1, 2, 3});
  // Finish(false) leaves out the end block; running out of bytes exactly at a block boundary is
  // not an error.
  w.Finish(false);
  TempArchive file(w.Bytes(), "noend");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  ASSERT_GT(reader.ReadBlock(), 0);
  reader.SeekToNextBlock();
  EXPECT_EQ(reader.ReadBlock(), 0);
  EXPECT_TRUE(sink.Lines.empty());
  EXPECT_EQ(Errors.ExitCode, 0);
}

TEST(ReadBlock, DataBeyondTheEndIsAnUnexpectedEnd) {
  RecordingSink sink;
  tav::ArchiveWriter w;
  w.AddFile("a", Bytes(100, 7));
  w.Finish(false);
  // The 10 bytes cut lie inside the 100-byte data area, so the header still reads, but the next
  // block would start past the end of the file.
  w.Truncate(w.Bytes().size() - 10);
  TempArchive file(w.Bytes(), "dataend");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  ASSERT_GT(reader.ReadBlock(), 0);
  reader.SeekToNextBlock();
  EXPECT_EQ(reader.ReadBlock(), 0);
  EXPECT_EQ(sink.ErrorLines(), std::vector<std::string>{"Unexpected end of archive"});
  EXPECT_EQ(Errors.ExitCode, 1);
}

// Unicode names: UTF-8 (no zero byte in the field) and the encoded form.
TEST(ReadBlock, Utf8NameGivesWideAndNarrowForms) {
  RecordingSink sink;
  tav::EntryOptions o;
  o.nameForm = tav::NameForm::Utf8;
  // Stored with the Unicode flag as UTF-8; the wide name must hold the single decoded character.
  FirstBlock b(OneFile("dir/\xCE\xA9mega.txt", Bytes{1}, o), "utf8");
  ASSERT_GT(b.size, 0);
  const tav::EntryRecord& e = b.Reader.EntryRecord;
  EXPECT_TRUE(e.HasFlag(tav::FileUnicodeName));
  EXPECT_EQ(Wide(e.WideName), u"dir\\\u03A9mega.txt");
  // The narrow form comes from the wide one; its ASCII parts are kept.
  EXPECT_EQ(std::strncmp(e.NarrowName, "dir\\", 4), 0);
  // Only the ASCII tail of 8 characters is checked; the narrow form of the non-ASCII character is
  // left open.
  EXPECT_STREQ(e.NarrowName + std::strlen(e.NarrowName) - 8, "mega.txt");
}

TEST(ReadBlock, IllFormedUtf8NameBytesBecomeReplacementCharacters) {
  // An overlong '/' and an encoded surrogate: neither may turn into the
  // character its bits spell, nor cut the name short.
  RecordingSink sink;
  tav::EntryOptions o;
  // The raw name has no zero byte and carries the Unicode flag, so it is read as UTF-8; each byte
  // of a bad sequence gives one U+FFFD, two for the overlong form and three for the surrogate.
  o.rawName = "up\xC0\xAF" "x\xED\xA0\x80" "y";
  o.extraFlags = tav::FileUnicodeName;
  FirstBlock b(OneFile("ignored", Bytes{1}, o), "badutf8");
  ASSERT_GT(b.size, 0);
  EXPECT_EQ(Wide(b.Reader.EntryRecord.WideName), u"up\uFFFD\uFFFDx\uFFFD\uFFFD\uFFFDy");
}

TEST(ReadBlock, EncodedNameIsDecodedAgainstTheNarrowName) {
  RecordingSink sink;
  tav::EntryOptions o;
  o.nameForm = tav::NameForm::Encoded;
  o.narrowName = "a/_b.txt";
  // The narrow name holds '_' where the wide name has U+4E2D; the encoded field is decoded using
  // the narrow name as its base.
  FirstBlock b(OneFile("a/\xE4\xB8\xAD" "b.txt", Bytes{1}, o), "encoded");
  ASSERT_GT(b.size, 0);
  const tav::EntryRecord& e = b.Reader.EntryRecord;
  EXPECT_TRUE(e.HasFlag(tav::FileUnicodeName));
  EXPECT_STREQ(e.NarrowName, "a\\_b.txt");
  EXPECT_EQ(Wide(e.WideName), u"a\\\u4E2Db.txt");
  EXPECT_TRUE(sink.Lines.empty());
}

TEST(ReadBlock, EmptyEncodedNameClearsTheUnicodeFlag) {
  RecordingSink sink;
  tav::EntryOptions o;
  // Nothing follows the HighByte, so the decoded wide name is empty; the reader then drops the
  // flag and keeps only the narrow name.
  o.rawName = std::string("abc\0\x41", 5);  // narrow name, zero, HighByte only
  o.extraFlags = tav::FileUnicodeName;
  FirstBlock b(OneFile("ignored", Bytes{1}, o), "emptyenc");
  ASSERT_GT(b.size, 0);
  EXPECT_FALSE(b.Reader.EntryRecord.HasFlag(tav::FileUnicodeName));
  EXPECT_STREQ(b.Reader.EntryRecord.NarrowName, "abc");
  EXPECT_EQ(b.Reader.EntryRecord.WideName[0], 0);
}

TEST(ReadBlock, NarrowNameIsCutAt1023Bytes) {
  RecordingSink sink;
  tav::EntryOptions o;
  // NarrowName keeps at most 1023 characters plus the terminator, while NameLength reports the
  // stored 5000 and the entry is still accepted.
  o.rawName = std::string(5000, 'n');
  FirstBlock b(OneFile("ignored", Bytes{1, 2}, o), "longname");
  ASSERT_GT(b.size, 0);
  EXPECT_EQ(std::strlen(b.Reader.EntryRecord.NarrowName), 1023u);
  EXPECT_EQ(b.Reader.EntryRecord.NameLength, 5000);
  EXPECT_EQ(b.Reader.EntryRecord.PackedSize, 2);
}

TEST(ReadBlock, BadFileHeaderCrcStillYieldsTheEntry) {
  RecordingSink sink;
  tav::EntryOptions o;
  // A wrong CRC alone still hands out the entry and its fields, sets BrokenHeader and gives exit
  // code 1, not the 3 of a header that cannot be parsed.
  o.badHeaderCrc = true;
  FirstBlock b(OneFile("bad.txt", Bytes{1, 2, 3}, o), "badcrc");
  ASSERT_GT(b.size, 0);
  EXPECT_STREQ(b.Reader.EntryRecord.NarrowName, "bad.txt");
  EXPECT_EQ(b.Reader.EntryRecord.PackedSize, 3);
  EXPECT_TRUE(b.Reader.BrokenHeader);
  EXPECT_EQ(sink.ErrorLines(), std::vector<std::string>{"The file \"bad.txt\" header is corrupt"});
  EXPECT_EQ(Errors.ExitCode, 1);
}

TEST(ReadBlock, BadServiceHeaderCrcMarksItsName) {
  RecordingSink sink;
  tav::ArchiveWriter w;
  tav::EntryOptions o;
  o.badHeaderCrc = true;
  w.AddService("CMT", Bytes{'x'}, o);
  w.Finish();
  TempArchive file(w.Bytes(), "badsvc");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  EXPECT_FALSE(reader.HasComment);
  EXPECT_EQ(reader.FindServiceBlock("CMT"), 0);
  EXPECT_STREQ(reader.ServiceRecord.NarrowName, "CMT- ???");
  EXPECT_TRUE(sink.HasError("The file \"CMT- ???\" header is corrupt"));
}

// ShortCrc: the CRC stops at the last parsed field; otherwise it covers the
// whole header. A byte changed after the parsed fields tells them apart.
TEST(ReadBlock, HeaderCrcCoverageFollowsShortCrc) {
  for (bool shortCrc : {true, false}) {
    RecordingSink sink;
    tav::EntryOptions o;
    // Two bytes follow the parsed fields; with ShortCrc set the stored CRC ends before them.
    o.trailingHeaderBytes = {0xAA, 0xBB};
    if (shortCrc) o.extraFlags = tav::FileShortCrc;
    tav::ArchiveWriter w;
    w.AddFile("t", Bytes{1}, o);
    w.Finish();
    // The writer's block table gives the header's offset and size, which locate the last trailing
    // byte (0xBB).
    const tav::BlockInfo& info = w.Blocks()[size_t(w.FindBlock(tav::BlockFile))];
    {
      FirstBlock good(w.Bytes(), "crcgood");
      ASSERT_GT(good.size, 0);
      EXPECT_FALSE(good.Reader.BrokenHeader) << shortCrc;
    }
    // Changing 0xBB to 0x00 breaks the header only when the CRC covers the whole header, that is
    // without ShortCrc.
    w.Patch(info.offset + info.headerSize - 1, {0x00});
    FirstBlock changed(w.Bytes(), "crcchanged");
    ASSERT_GT(changed.size, 0);
    EXPECT_EQ(changed.Reader.BrokenHeader, !shortCrc);
    // The header's own CRC always covers the whole header.
    EXPECT_NE(changed.Reader.ComputedHeaderCrc, changed.Reader.EntryRecord.HeaderCrc);
  }
}

TEST(ReadBlock, HeaderSizeBelow7StopsWithCode3) {
  RecordingSink sink;
  FirstBlock b(Archive({RawBlock(tav::BlockFile, 0, RawEntry{}.Body(), 6)}), "size6");
  EXPECT_TRUE(b.opened);
  EXPECT_EQ(b.size, 0);
  EXPECT_TRUE(b.Reader.BrokenHeader);
  EXPECT_EQ(sink.ErrorLines(), std::vector<std::string>{"The file \"???\" header is corrupt"});
  EXPECT_EQ(Errors.ExitCode, 3);
}

// Sizes: 64-bit halves, the unknown-size rule, and sizes no file can have.
struct SizeCase {
  const char* what;
  bool high;
  uint32_t packedLow, packedHigh, unpackedLow, unpackedHigh;
  bool ok;
  int64_t packed, unpacked;
};

class Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, AreJoinedAndChecked) {
  const SizeCase& c = GetParam();
  RecordingSink sink;
  RawEntry e;
  e.packed = c.packedLow;
  e.unpacked = c.unpackedLow;
  // The packed high half goes first, then the unpacked one; Body places these 8 bytes after the
  // attributes and before the name.
  if (c.high) {
    Put4(e.highs, c.packedHigh);
    Put4(e.highs, c.unpackedHigh);
  }
  FirstBlock b(Archive({RawBlock(tav::BlockFile, c.high ? tav::FileHighSizes : 0, e.Body())}), "sizes");
  ASSERT_EQ(b.size > 0, c.ok) << c.what;
  if (c.ok) {
    EXPECT_EQ(b.Reader.EntryRecord.PackedSize, c.packed) << c.what;
    EXPECT_EQ(b.Reader.EntryRecord.UnpackedSize, c.unpacked) << c.what;
    // NextBlock must lie past BlockStart, so a walk always moves forward.
    EXPECT_GT(b.Reader.NextBlock, b.Reader.BlockStart);
    EXPECT_FALSE(b.Reader.BrokenHeader);
  } else {
    EXPECT_EQ(Errors.ExitCode, 3) << c.what;
    EXPECT_TRUE(b.Reader.BrokenHeader);
  }
}

// Worked rows: high halves give 2·2^32 + 1 = 0x200000001 and 4·2^32 + 3 = 0x400000003; without
// high halves an unpacked low of 0xFFFFFFFF means unknown and becomes 0x7FFFFFFF00000000; with
// high halves it is just 0xFFFFFFFF. A packed size of 0x7FFFFFFFFFFFFFFF plus the header would put
// the next block past 2^63, so it is rejected like sizes with bit 63 set.
INSTANTIATE_TEST_SUITE_P(
    Table, Sizes,
    ::testing::Values(SizeCase{"low only", false, 10, 0, 20, 0, true, 10, 20},
                      SizeCase{"unknown size", false, 10, 0, 0xFFFFFFFFu, 0, true, 10, 0x7FFFFFFF00000000},
                      SizeCase{"high halves", true, 1, 2, 3, 4, true, 0x200000001, 0x400000003},
                      SizeCase{"all ones with high halves is not unknown", true, 5, 0, 0xFFFFFFFFu, 0, true, 5,
                               0xFFFFFFFF},
                      SizeCase{"packed size with bit 63", true, 0, 0x80000000u, 0, 0, false, 0, 0},
                      SizeCase{"unpacked size with bit 63", true, 0, 0, 0, 0xFFFFFFFFu, false, 0, 0},
                      SizeCase{"next block past 2^63", true, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0, false, 0, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return "case" + std::to_string(info.index); });

TEST(ReadBlock, FixedFieldsBeyondTheHeaderStopTheArchive) {
  RecordingSink sink;
  // HighSizes in a header of 32 bytes plus the name: the high halves would be
  // read from beyond the header.
  RawEntry e;
  // With an empty name the header is 7 + 25 = 32 bytes, but FileHighSizes needs 8 more bytes for
  // the high halves.
  e.name = {};
  FirstBlock b(Archive({RawBlock(tav::BlockFile, tav::FileHighSizes, e.Body())}), "fixedover");
  EXPECT_EQ(b.size, 0);
  EXPECT_TRUE(b.Reader.BrokenHeader);
  EXPECT_EQ(sink.ErrorLines(), std::vector<std::string>{"The file \"???\" header is corrupt"});
  EXPECT_EQ(Errors.ExitCode, 3);
}

TEST(ReadBlock, TrailingFieldsBeyondTheHeaderMarkTheEntryBroken) {
  // A name longer than the header, a salt flag with no salt, an extended-time
  // flag with no record: the entry is handed out, marked broken, and the next
  // block is still found.
  struct Case {
    uint16_t flags;
    uint16_t nameLengthExtra;
  };
  for (Case c : {Case{tav::FileHasSalt, 0}, Case{tav::FileExtraTimes, 0}, Case{0, 3}}) {
    RecordingSink sink;
    RawEntry e;
    e.name = {'x', 'y'};
    Bytes body = e.Body();
    // Offset 19 follows packed (4), unpacked (4), host (1), CRC (4), time (4), version (1) and
    // method (1); the length says 2 + 3 = 5 while only 2 name bytes exist.
    body[19] = uint8_t(2 + c.nameLengthExtra);  // NameLength low byte
    Bytes file = RawBlock(tav::BlockFile, c.flags, body);
    // The end block after the broken entry checks that HeaderSize alone still locates the next
    // block.
    FirstBlock b(Archive({file, RawBlock(tav::BlockEnd, 0, {})}), "trailover");
    ASSERT_GT(b.size, 0) << c.flags;
    EXPECT_TRUE(b.Reader.BrokenHeader);
    EXPECT_EQ(Errors.ExitCode, 3);
    ASSERT_EQ(sink.ErrorLines().size(), 1u);
    EXPECT_NE(sink.ErrorLines()[0].find("header is corrupt"), std::string::npos);
    b.Reader.SeekToNextBlock();
    ASSERT_GT(b.Reader.ReadBlock(), 0);
    EXPECT_EQ(b.Reader.LastBlockType, tav::BlockEnd);
  }
}

TEST(ReadBlock, ExtendedTimesAreDecoded) {
  RecordingSink sink;
  tav::EntryOptions o;
  // The low five bits count two-second units, so 13 gives 26 seconds and addSecond makes 27; the
  // year field 27 is added to 1980.
  o.dosTime = (uint32_t(27) << 25) | (3u << 21) | (14u << 16) | (15u << 11) | (9u << 5) | 13u;  // 2007-03-14 15:09:26
  o.times[0].present = true;
  o.times[0].addSecond = true;
  o.times[0].remainder = 0x123456;
  o.times[1].present = true;
  // Year field 20 gives 2000 and day field 2 gives day 2.
  o.times[1].dosTime = (uint32_t(20) << 25) | (1u << 21) | (2u << 16);  // 2000-01-02
  o.times[1].remainder = 0x120000;
  // Only the top byte of the remainder is stored, so 0x12 reads back as 0x120000.
  o.times[1].remainderBytes = 1;
  FirstBlock b(OneFile("t", Bytes{1}, o), "times");
  ASSERT_GT(b.size, 0);
  const tav::EntryRecord& e = b.Reader.EntryRecord;
  EXPECT_FALSE(b.Reader.BrokenHeader);
  EXPECT_EQ(e.ModifiedTime.Year, 2007);
  EXPECT_EQ(e.ModifiedTime.Second, 27);
  EXPECT_EQ(e.ModifiedTime.Remainder, 0x123456);
  EXPECT_EQ(e.CreatedTime.Year, 2000);
  EXPECT_EQ(e.CreatedTime.Day, 2);
  EXPECT_EQ(e.CreatedTime.Remainder, 0x120000);
  // Times without a record keep year 0.
  EXPECT_EQ(e.AccessedTime.Year, 0);
  EXPECT_EQ(e.ArchivedTime.Year, 0);
}

TEST(ReadBlock, WithoutExtendedTimesOnlyTheModifiedTimeIsSet) {
  RecordingSink sink;
  tav::EntryOptions withTimes;
  withTimes.times[1].present = true;
  // In 0x00210000 the year field is 0 and month and day are 1, so the year reads as 1980.
  withTimes.times[1].dosTime = 0x00210000;
  tav::ArchiveWriter w;
  w.AddFile("first", Bytes{1}, withTimes);
  w.AddFile("second", Bytes{2});
  w.Finish();
  TempArchive file(w.Bytes(), "notimes");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  ASSERT_GT(reader.ReadBlock(), 0);
  EXPECT_NE(reader.EntryRecord.CreatedTime.Year, 0);
  reader.SeekToNextBlock();
  ASSERT_GT(reader.ReadBlock(), 0);
  EXPECT_EQ(reader.EntryRecord.ModifiedTime.Year, 1980);
  // The second entry has no extra times, so the created time left by the first entry must be
  // cleared.
  EXPECT_EQ(reader.EntryRecord.CreatedTime.Year, 0);
}

// File fix-ups and the two record predicates.
struct FixCase {
  uint8_t host;
  uint8_t version;
  uint32_t attributes;
  bool directory;
  uint32_t expectAttributes;
  bool expectDirectory;
  bool expectLabel;
};

class FixUps : public ::testing::TestWithParam<FixCase> {};

// The name mixes '/' and '\\'; both must come out as backslashes.
TEST_P(FixUps, AreApplied) {
  const FixCase& c = GetParam();
  RecordingSink sink;
  RawEntry e;
  e.host = c.host;
  e.version = c.version;
  e.attributes = c.attributes;
  e.name = {'a', '/', 'b', '\\', 'c'};
  FirstBlock b(Archive({RawBlock(tav::BlockFile, c.directory ? tav::FileDirectory : 0, e.Body())}), "fix");
  ASSERT_GT(b.size, 0);
  const tav::EntryRecord& r = b.Reader.EntryRecord;
  EXPECT_EQ(r.Attributes, c.expectAttributes);
  EXPECT_EQ(r.IsDirectory(), c.expectDirectory);
  EXPECT_EQ(r.IsVolumeLabel(), c.expectLabel);
  EXPECT_STREQ(r.NarrowName, "a\\b\\c");
}

// Version 15 treats attribute 0x10 as a folder, version 20 goes by the flag only; hosts 6 and 7
// get their attributes replaced by 0x10 and 0x20, and attribute 0x08 is a volume label only for
// host 0.
INSTANTIATE_TEST_SUITE_P(Table, FixUps,
                         ::testing::Values(FixCase{2, 15, 0x10, false, 0x10, true, false},   // old folder
                                           FixCase{2, 20, 0x10, false, 0x10, false, false},  // new: flag decides
                                           FixCase{3, 29, 0x81A4, false, 0x81A4, false, false},
                                           FixCase{5, 29, 0x41ED, true, 0x41ED, true, false},
                                           FixCase{6, 29, 0x41ED, true, 0x10, true, false},
                                           FixCase{7, 29, 0x81A4, false, 0x20, false, false},
                                           FixCase{0, 29, 0x08, false, 0x08, false, true},
                                           FixCase{3, 29, 0x08, false, 0x08, false, false}));

TEST(ReadBlock, ServiceDataLiesBetweenNameAndSalt) {
  RecordingSink sink;
  tav::ArchiveWriter w;
  tav::EntryOptions o;
  o.serviceData = {1, 2, 3, 4, 5};
  o.salt = std::array<uint8_t, 8>{9, 9, 9, 9, 8, 8, 8, 8};
  w.AddService("STM", Bytes{'d'}, o);
  tav::EntryOptions plain;
  w.AddService("ACL", Bytes{'e'}, plain);
  w.Finish();
  TempArchive file(w.Bytes(), "svcdata");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  // FindServiceBlock returns a positive size on a match and leaves the fields in ServiceRecord.
  ASSERT_GT(reader.FindServiceBlock("STM"), 0);
  const tav::ServiceRecord& s = reader.ServiceRecord;
  ASSERT_EQ(s.ServiceData.GetSize(), 5);
  EXPECT_EQ(Bytes(s.ServiceData.Data(), s.ServiceData.Data() + 5), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(s.Salt[0], 9);
  EXPECT_EQ(s.Salt[7], 8);
  EXPECT_FALSE(reader.BrokenHeader);
  // The search for ACL starts after the STM block.
  reader.SeekToNextBlock();
  // A block without service data leaves none from the one before.
  ASSERT_GT(reader.FindServiceBlock("ACL"), 0);
  EXPECT_EQ(reader.ServiceRecord.ServiceData.GetSize(), 0);
}

TEST(ReadBlock, OtherBlocksSkipTheirDataArea) {
  RecordingSink sink;
  Bytes dataSize;
  Put4(dataSize, 3);
  // The block type 0x77 is not known to the reader; the 4-byte data size makes the header 7 + 4 =
  // 11 bytes, and its 3 data bytes must be skipped.
  Bytes other = RawBlock(0x77, tav::BlockHasDataSize, dataSize);
  Append(other, Bytes{0xEE, 0xEE, 0xEE});
  FirstBlock b(Archive({other, RawBlock(tav::BlockEnd, 0, {})}), "other");
  ASSERT_GT(b.size, 0);
  EXPECT_EQ(b.Reader.LastBlockType, 0x77);
  EXPECT_EQ(b.Reader.NextBlock, b.Reader.BlockStart + 11 + 3);
  b.Reader.SeekToNextBlock();
  ASSERT_GT(b.Reader.ReadBlock(), 0);
  EXPECT_EQ(b.Reader.LastBlockType, tav::BlockEnd);
}

TEST(ReadBlock, EndBlockFieldsAreRead) {
  RecordingSink sink;
  Bytes body;
  // The data CRC comes first and the volume number second, as the two flags enable them.
  Put4(body, 0xCAFEBABE);
  Put2(body, 7);
  FirstBlock b(Archive({RawBlock(tav::BlockEnd, tav::EndNextVolume | tav::EndHasDataCrc | tav::EndHasVolumeNumber,
                                 body)}),
               "end");
  ASSERT_GT(b.size, 0);
  EXPECT_EQ(b.Reader.EndRecord.BlockFlags & tav::EndNextVolume, tav::EndNextVolume);
  EXPECT_EQ(b.Reader.EndRecord.ArchiveDataCrc, 0xCAFEBABE);
  EXPECT_EQ(b.Reader.EndRecord.VolumeNumber, 7);
}

TEST(FindBlock, StopsAtTheEndBlockUnlessItIsSought) {
  RecordingSink sink;
  tav::ArchiveWriter w;
  w.AddFile("a", Bytes{1});
  w.AddFile("b", Bytes{2});
  w.Finish();
  TempArchive file(w.Bytes(), "find");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  // With no service block the search stops at the end block and returns 0.
  EXPECT_EQ(reader.FindBlock(tav::BlockService), 0);
  EXPECT_EQ(reader.LastBlockType, tav::BlockEnd);
  // The first block after the main one begins after the 7-byte signature and the main header.
  ASSERT_TRUE(reader.Seek(7 + reader.MainRecord.HeaderSize, FILE_BEGIN));
  EXPECT_GT(reader.FindBlock(tav::BlockEnd), 0);
  ASSERT_TRUE(reader.Seek(7 + reader.MainRecord.HeaderSize, FILE_BEGIN));
  reader.ReadBlock();
  reader.SeekToNextBlock();
  // The first file was read and passed over, so this search finds the second one.
  ASSERT_GT(reader.FindBlock(tav::BlockFile), 0);
  EXPECT_STREQ(reader.EntryRecord.NarrowName, "b");
}

// Every prefix of a small archive: opening and walking it ends, never reads
// out of bounds, and reports exactly when the cut is not at a block boundary.
TEST(ReadBlock, EveryTruncationEndsCleanly) {
  tav::ArchiveWriter w;
  tav::EntryOptions timed;
  timed.times[1].present = true;
  timed.times[1].dosTime = 0x00210000;
  timed.salt = std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
  w.AddComment(Bytes{'s', 'c', 'r', 'i', 'p', 't'});
  w.AddFile("dir/file.bin", Bytes(40, 0x5A), timed);
  w.AddDirectory("dir");
  tav::EntryOptions utf8;
  utf8.nameForm = tav::NameForm::Utf8;
  w.AddFile("\xC3\xA9t\xC3\xA9.txt", Bytes{1, 2, 3}, utf8);
  w.Finish();
  const Bytes full = w.Bytes();
  std::vector<uint64_t> boundaries;
  // Each boundary is the end of one block, header and data together; the last is the end of the
  // whole archive.
  for (const tav::BlockInfo& info : w.Blocks()) boundaries.push_back(info.offset + info.headerSize + info.dataSize);

  for (size_t len = 0; len <= full.size(); len++) {
    RecordingSink sink;
    TempArchive file(Bytes(full.begin(), full.begin() + std::ptrdiff_t(len)), "trunc");
    ArchiveReader reader;
    // Opening the file must work even for an empty one; only OpenArchive may fail.
    ASSERT_TRUE(reader.Open(file.Path.c_str(), nullptr));
    if (!reader.OpenArchive(false)) {
      EXPECT_LT(len, boundaries[0] + 1) << len;  // only a cut inside the main block fails to open
      continue;
    }
    int blocks = 0;
    while (reader.ReadBlock() > 0) {
      // The full archive has five blocks after the main one, so reaching 10 means the walk is not
      // advancing.
      ASSERT_LT(++blocks, 10) << len;
      ASSERT_GT(reader.NextBlock, reader.BlockStart);
      reader.SeekToNextBlock();
    }
    const bool atBoundary = std::find(boundaries.begin(), boundaries.end(), len) != boundaries.end();
    // An error is reported exactly when the cut is not at a block end.
    EXPECT_EQ(sink.ErrorLines().empty(), atBoundary) << len;
    EXPECT_EQ(Errors.ExitCode == 0, atBoundary) << len;
  }
}
