// Opening archives: the signature search, the main block and the archive flags.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/reader_fixtures.h"
#include "pack/archive_writer.h"
#include "support/recording_sink.h"

using namespace readertest;
using tav::ArchiveReader;

namespace {

// Builds a new archive on each call, with one entry holding five bytes, so tests can append
// several copies or put junk in front of it.
Bytes SmallArchive() {
  tav::ArchiveWriter w;
  w.AddFile("readme.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
  w.Finish();
  return w.Bytes();
}

// Junk that is full of near misses: every 7 bytes a signature whose last byte
// is wrong, so the first-byte filter hits all the time.
Bytes NearMissJunk(size_t size) {
  // The junk is the signature with its last byte changed, repeated for `size` bytes. A length that
  // is not a multiple of 7 ends partway through a copy: 4099 = 585 * 7 + 4 leaves four signature
  // bytes right before the real one.
  Bytes junk(size);
  Bytes sig = Signature();
  sig[6] = 0x01;
  for (size_t i = 0; i < size; i++) junk[i] = sig[i % 7];
  return junk;
}

}  // namespace

TEST(OpenArchive, PlainArchiveStartsAtZeroAndIsLeftAtTheFirstBlock) {
  RecordingSink sink;
  TempArchive file(SmallArchive(), "plain");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  EXPECT_EQ(reader.SfxOffset, 0);
  EXPECT_EQ(reader.MainRecord.BlockType, tav::BlockMain);
  EXPECT_EQ(reader.ComputedHeaderCrc, reader.MainRecord.HeaderCrc);
  // The signature is 7 bytes, so after opening, the reader stands just past the main header. The
  // next ReadBlock must therefore return the file block.
  EXPECT_EQ(reader.Tell(), 7 + reader.MainRecord.HeaderSize);
  EXPECT_FALSE(reader.SolidArchive);
  EXPECT_FALSE(reader.HasComment);
  ASSERT_GT(reader.ReadBlock(), 0);
  EXPECT_EQ(reader.LastBlockType, tav::BlockFile);
  EXPECT_STREQ(reader.EntryRecord.NarrowName, "readme.txt");
  EXPECT_TRUE(sink.Lines.empty());
}

// Where the signature may start when the file does not begin with it.
struct SignatureCase {
  // The number of junk bytes written before the archive, which is also the SfxOffset expected on
  // success.
  size_t junk;
  // Whether OpenArchive is expected to succeed at this offset.
  bool found;
};

class SignatureSearch : public ::testing::TestWithParam<SignatureCase> {};

// With a prefix of `junk` bytes, the archive's own signature starts at offset `junk`. A successful
// open must report that offset and still reach the entry.
TEST_P(SignatureSearch, FindsTheSignatureOnlyFromOffset7To524278) {
  RecordingSink sink;
  Bytes bytes = NearMissJunk(GetParam().junk);
  Append(bytes, SmallArchive());
  TempArchive file(bytes, "sfx" + std::to_string(GetParam().junk));
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(file.Path.c_str(), nullptr));
  ASSERT_EQ(reader.OpenArchive(false), GetParam().found);
  if (GetParam().found) {
    EXPECT_EQ(reader.SfxOffset, int64_t(GetParam().junk));
    ASSERT_GT(reader.ReadBlock(), 0);
    EXPECT_STREQ(reader.EntryRecord.NarrowName, "readme.txt");
  }
}

// The window edges are each tested from both sides by one byte: 6 and 7 at the low end, 524278 and
// 524279 at the high end. The case 4099 falls in the middle, just after a partial near-miss copy.
INSTANTIATE_TEST_SUITE_P(Offsets, SignatureSearch,
                         ::testing::Values(SignatureCase{1, false}, SignatureCase{6, false}, SignatureCase{7, true},
                                           SignatureCase{4099, true}, SignatureCase{524278, true},
                                           SignatureCase{524279, false}));

// Both archives lie inside the window. An offset of 100 shows that the search stops at the first
// match rather than the last.
TEST(OpenArchive, FirstOfTwoSignaturesWins) {
  RecordingSink sink;
  Bytes bytes(100, 'x');
  Append(bytes, SmallArchive());
  Append(bytes, SmallArchive());
  TempArchive file(bytes, "twice");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  EXPECT_EQ(reader.SfxOffset, 100);
}

// Fifty junk bytes are followed by the first six signature bytes, ending at the end of the file. A
// partial match there must not count.
TEST(OpenArchive, SignatureCutShortByTheEndOfTheFileIsNotFound) {
  RecordingSink sink;
  Bytes bytes(50, 'x');
  Bytes sig = Signature();
  bytes.insert(bytes.end(), sig.begin(), sig.end() - 1);
  TempArchive file(bytes, "cutsig");
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(file.Path.c_str(), nullptr));
  EXPECT_FALSE(reader.OpenArchive(true));
}

// A three-byte file cannot hold a signature, so opening fails without raising the exit code.
TEST(OpenArchive, FileShorterThanTheSignatureFails) {
  RecordingSink sink;
  TempArchive file(Bytes{'T', 'a', 'v'}, "short");
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(file.Path.c_str(), nullptr));
  EXPECT_FALSE(reader.OpenArchive(true));
  EXPECT_EQ(Errors.ExitCode, 0);
}

// A fresh sink is made on each pass, so each pass sees only its own messages. The corrupt-header
// message appears in both cases, while the open result follows `tolerate`.
TEST(OpenArchive, BadMainCrcIsReportedAndFailsUnlessTolerated) {
  tav::MainOptions main;
  main.badHeaderCrc = true;
  tav::ArchiveWriter w(main);
  w.AddFile("a", Bytes{1});
  w.Finish();
  TempArchive file(w.Bytes(), "badmain");
  for (bool tolerate : {false, true}) {
    RecordingSink sink;
    ArchiveReader reader;
    EXPECT_EQ(OpenReader(reader, file, tolerate), tolerate);
    EXPECT_EQ(sink.ErrorLines(), std::vector<std::string>{"The archive header is corrupt"});
    EXPECT_EQ(Errors.ExitCode, 0);
  }
}

// The solid and old-comment flags of the main block are copied to SolidArchive and HasComment, and
// EncryptedHeaders stays false.
TEST(OpenArchive, MainFlagsAreTaken) {
  RecordingSink sink;
  tav::MainOptions main;
  main.solid = true;
  main.oldCommentFlag = true;
  tav::ArchiveWriter w(main);
  w.AddFile("a", Bytes{1});
  w.Finish();
  TempArchive file(w.Bytes(), "flags");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  EXPECT_TRUE(reader.SolidArchive);
  EXPECT_TRUE(reader.HasComment);
  EXPECT_FALSE(reader.EncryptedHeaders);
}

// Version 36 opens, while 37 fails with exit code 1. CryptVersion is filled in even when the open
// fails.
TEST(OpenArchive, NewerCryptVersionFailsWithWarning) {
  for (uint8_t version : {36, 37}) {
    RecordingSink sink;
    tav::MainOptions main;
    main.cryptVersion = version;
    tav::ArchiveWriter w(main);
    w.Finish();
    TempArchive file(w.Bytes(), "crypt");
    ArchiveReader reader;
    EXPECT_EQ(OpenReader(reader, file), version == 36);
    EXPECT_EQ(reader.MainRecord.CryptVersion, version);
    EXPECT_EQ(Errors.ExitCode, version == 36 ? 0 : 1);
  }
}

// Here the signature is followed directly by an end block.
TEST(OpenArchive, FirstBlockThatIsNotAMainBlockFails) {
  RecordingSink sink;
  Bytes bytes = Signature();
  Append(bytes, RawBlock(tav::BlockEnd, 0, {}));
  TempArchive file(bytes, "nomain");
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(file.Path.c_str(), nullptr));
  EXPECT_FALSE(reader.OpenArchive(true));
}

// "CMT" right after the main block marks a comment; later it does not.
TEST(OpenArchive, CommentBlockOnlyCountsBeforeTheFirstFile) {
  // With `first` true, an ACL service block lies between the main block and CMT and does not stop
  // the comment check. A file block placed before them does.
  for (bool first : {true, false}) {
    RecordingSink sink;
    tav::ArchiveWriter w;
    if (!first) w.AddFile("a", Bytes{1});
    w.AddService("ACL", Bytes{9});
    w.AddService("CMT", Bytes{'h', 'i'});
    w.AddFile("b", Bytes{2});
    w.Finish();
    TempArchive file(w.Bytes(), "cmt");
    ArchiveReader reader;
    ASSERT_TRUE(OpenReader(reader, file));
    EXPECT_EQ(reader.HasComment, first);
    // The look-ahead leaves the reader where it was.
    const int64_t afterMain = 7 + reader.MainRecord.HeaderSize;
    EXPECT_EQ(reader.Tell(), afterMain);
    EXPECT_EQ(reader.NextBlock, afterMain);
    // FindServiceBlock finds CMT in both layouts, so the first-file limit applies only to
    // HasComment. The value 2 is the size of the two comment bytes.
    ASSERT_GT(reader.FindServiceBlock("CMT"), 0);
    EXPECT_EQ(reader.ServiceRecord.PackedSize, 2);
  }
}

// Neither a longer name nor a different case matches. FindServiceBlock returns 0 when nothing
// matches.
TEST(OpenArchive, ServiceNameMustMatchExactly) {
  RecordingSink sink;
  tav::ArchiveWriter w;
  w.AddService("CMTX", Bytes{1});
  w.AddService("cmt", Bytes{1});
  w.Finish();
  TempArchive file(w.Bytes(), "cmtname");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  EXPECT_FALSE(reader.HasComment);
  EXPECT_EQ(reader.FindServiceBlock("CMT"), 0);
}

// Sixty-four bytes of 'z' contain no signature. The format message is reported once and Handle is
// left invalid.
TEST(OpenArchiveFile, ReportsAndClosesOnFailure) {
  RecordingSink sink;
  TempArchive file(Bytes(64, 'z'), "notarchive");
  ArchiveReader reader;
  EXPECT_FALSE(reader.OpenArchiveFile(file.Path.c_str()));
  EXPECT_EQ(sink.ErrorLines(), std::vector<std::string>{"The archive is either in unknown format or damaged"});
  EXPECT_EQ(reader.Handle, INVALID_HANDLE_VALUE);
}

// Only the file layer's message appears, so no second format message follows a failed open.
TEST(OpenArchiveFile, MissingFileIsReportedByTheFileLayer) {
  RecordingSink sink;
  ArchiveReader reader;
  std::string path = (std::filesystem::temp_directory_path() / "tav_reader_missing.tav").string();
  EXPECT_FALSE(reader.OpenArchiveFile(path.c_str()));
  ASSERT_EQ(sink.ErrorLines().size(), 1u);
  EXPECT_EQ(sink.ErrorLines()[0], "Cannot open " + path);
}

// FileName keeps the path that was passed in.
TEST(OpenArchiveFile, OpensAGoodArchive) {
  RecordingSink sink;
  TempArchive file(SmallArchive(), "good");
  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchiveFile(file.Path.c_str()));
  EXPECT_STREQ(reader.FileName, file.Path.c_str());
  EXPECT_TRUE(sink.Lines.empty());
}

// The old comment is stored inside the main header, which pushes HeaderSize past kMainHeaderSize.
// The reader still lands on the following file block.
TEST(OpenArchive, EmbeddedOldCommentIsPassedOver) {
  RecordingSink sink;
  tav::MainOptions main;
  main.oldComment = Bytes{'o', 'l', 'd'};
  main.cryptVersion = 29;  // lies beyond the 13 bytes read: taken as 0
  tav::ArchiveWriter w(main);
  w.AddFile("after", Bytes{1});
  w.Finish();
  TempArchive file(w.Bytes(), "oldcmt");
  ArchiveReader reader;
  ASSERT_TRUE(OpenReader(reader, file));
  EXPECT_TRUE(reader.HasComment);
  EXPECT_EQ(reader.MainRecord.CryptVersion, 0);
  EXPECT_GT(reader.MainRecord.HeaderSize, tav::kMainHeaderSize);
  ASSERT_GT(reader.ReadBlock(), 0);
  EXPECT_STREQ(reader.EntryRecord.NarrowName, "after");
  EXPECT_TRUE(sink.Lines.empty());
}
