// The extraction loop end to end: archives made by the writer, extracted into a
// temporary destination, checked on disk and in the log.
#include <algorithm>

#include "crypt/crc32.h"
#include "extract_fixture.h"
#include "archive/extended_times.h"
#include "pack/lz_encoder.h"
#include "platform/stored_time.h"

namespace extracttest {
namespace {

using tav::ArchiveWriter;
using tav::EntryOptions;

// Two stored entries, one of 200000 bytes and one empty, must come out byte-exact, each with its
// own "Extracting" log line, and FilesExtracted must reach 2. Only big.bin carries the read-only
// attribute.
TEST_F(ExtractTest, StoredEntriesExtractByteExactWithTimeAndAttributes) {
  ArchiveWriter w;
  Bytes big = TestBytes(200000, 1);  // more than one copy buffer
  EntryOptions readOnly;
  readOnly.attributes = 0x21;
  readOnly.dosTime = 0x5A2B6C3D;  // 2025-01-11 13:33:58
  w.AddFile("big.bin", big, readOnly);
  // An entry with no data must still create a file of size zero. The ASSERT on existence stops the
  // test before fs::file_size, which throws for a missing path.
  w.AddFile("empty.txt", Bytes{});
  ASSERT_EQ(Extract(w), 0);

  EXPECT_EQ(ReadAll(Dest / "big.bin"), big);
  ASSERT_TRUE(fs::exists(Dest / "empty.txt"));
  EXPECT_EQ(fs::file_size(Dest / "empty.txt"), 0u);
  EXPECT_TRUE(Sink.Logged("Extracting big.bin"));
  EXPECT_TRUE(Sink.Logged("Extracting empty.txt"));
  EXPECT_EQ(FilesExtracted, 2);

  std::string bigPath = (Dest / "big.bin").string();
  EXPECT_NE(GetAttributes(bigPath.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // empty.txt was added with default options, so it must not have the read-only bit that big.bin
  // has.
  EXPECT_EQ(GetAttributes((Dest / "empty.txt").string().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  StoredTime stored;
  // The expected FILETIME goes through the same two conversions, StoredTimeFromDos and then
  // StoredTimeToFileTime, so the comparison is against the converted value and not against a
  // hand-written constant.
  tav::StoredTimeFromDos(stored, 0x5A2B6C3D);
  FILETIME expected{};
  ASSERT_TRUE(StoredTimeToFileTime(stored, &expected));
  FoundEntry found;
  ASSERT_TRUE(LookUpOne(bigPath.c_str(), found));
  EXPECT_EQ(found.RawWriteTime.dwLowDateTime, expected.dwLowDateTime);
  EXPECT_EQ(found.RawWriteTime.dwHighDateTime, expected.dwHighDateTime);
}

// b.txt has no folder entries for "other" or "other\\deep", so the run must create its parents
// when needed. The count of 4 covers both folder entries and both files, so folder entries count
// as extracted.
TEST_F(ExtractTest, FolderTreeIsCreatedWithAndWithoutFolderEntries) {
  ArchiveWriter w;
  w.AddDirectory("docs");
  w.AddDirectory("docs\\sub");
  w.AddFile("docs\\sub\\a.txt", Bytes{'a'});
  w.AddFile("other\\deep\\b.txt", Bytes{'b'});  // no folder entries for its parents
  ASSERT_EQ(Extract(w), 0);
  EXPECT_TRUE(fs::is_directory(Dest / "docs" / "sub"));
  EXPECT_EQ(ReadAll(Dest / "docs" / "sub" / "a.txt"), Bytes{'a'});
  EXPECT_EQ(ReadAll(Dest / "other" / "deep" / "b.txt"), Bytes{'b'});
  EXPECT_TRUE(Sink.Logged("Extracting docs\\sub"));
  EXPECT_EQ(FilesExtracted, 4);
}

// Dest/docs already exists before the run, so creating it meets an existing folder. That must log
// no error line, and the stored time must still be set on the folder.
TEST_F(ExtractTest, ExistingFolderGetsItsTimeWithoutMessage) {
  fs::create_directories(Dest / "docs");
  ArchiveWriter w;
  EntryOptions o;
  o.dosTime = 0x4A210000;  // 2017-01-01
  w.AddDirectory("docs", o);
  ASSERT_EQ(Extract(w), 0);
  EXPECT_TRUE(Sink.ErrorLines().empty());
  StoredTime stored;
  tav::StoredTimeFromDos(stored, 0x4A210000);
  FILETIME expected{};
  ASSERT_TRUE(StoredTimeToFileTime(stored, &expected));
  FoundEntry found;
  ASSERT_TRUE(LookUpOne((Dest / "docs").string().c_str(), found));
  EXPECT_EQ(found.RawWriteTime.dwHighDateTime, expected.dwHighDateTime);
}

// Stored names that try to leave the destination are written below it.
TEST_F(ExtractTest, HostileNamesLandInsideTheDestination) {
  // Each case pairs the name stored in the header with the path, below Dest, where its data must
  // end up.
  struct Case {
    const char* stored;
    const char* landsAt;  // relative to the destination
  };
  // "a\\..\\..\\x5" must land at x5 and not above Dest. The ".." steps are therefore removed, not
  // resolved against "a". Drive, UNC and leading-slash prefixes are removed in the same way.
  const Case cases[] = {
      {"..\\..\\x1", "x1"},
      {"C:\\x2", "x2"},
      {"\\\\srv\\share\\x3", "x3"},
      {"/abs/x4", "abs/x4"},
      {"a\\..\\..\\x5", "x5"},
      {"..\\/..\\x6", "x6"},
      {"C:..\\x7", "x7"},
  };
  ArchiveWriter w;
  for (const Case& c : cases) {
    EntryOptions o;
    o.rawName = c.stored;
    // Every entry holds the single byte 'z', so each landing place can be checked with the same
    // expected contents.
    w.AddFile(c.stored, Bytes{'z'}, o);
  }
  ASSERT_EQ(Extract(w), 0);
  // Streaming c.stored into the message names the failing case, because all cases share one
  // expectation.
  for (const Case& c : cases) EXPECT_EQ(ReadAll(Dest / fs::path(c.landsAt)), Bytes{'z'}) << c.stored;
  // Nothing appeared beside the destination.
  for (const std::string& name : TreeBelowRoot())
    EXPECT_TRUE(name == "a.tav" || name.rfind("out", 0) == 0) << name;
}

// The name is stored in UTF-8 form, so the ".." steps must be removed without splitting the
// two-byte é sequence. The check goes through a u8 path so it holds on either platform's native
// encoding.
TEST_F(ExtractTest, UnicodeNameIsCleanedToo) {
  ArchiveWriter w;
  EntryOptions o;
  o.nameForm = tav::NameForm::Utf8;
  w.AddFile("..\\..\\caf\xC3\xA9.txt", Bytes{'u'}, o);
  ASSERT_EQ(Extract(w), 0);
  EXPECT_EQ(ReadAll(Dest / fs::path(u8"caf\u00e9.txt")), Bytes{'u'});
}

// A data CRC failure gives code 3 and an error naming the entry, and it deletes the written
// output. The next entry, good.bin, still extracts, so the failure does not end the archive.
TEST_F(ExtractTest, DataCrcFailureRemovesTheOutputAndGoesOn) {
  ArchiveWriter w;
  EntryOptions bad;
  bad.badDataCrc = true;
  w.AddFile("bad.bin", TestBytes(1000, 2), bad);
  w.AddFile("good.bin", Bytes{1, 2, 3});
  EXPECT_EQ(Extract(w), 3);
  EXPECT_TRUE(Sink.HasError("CRC failed in bad.bin"));
  EXPECT_FALSE(fs::exists(Dest / "bad.bin"));
  EXPECT_EQ(ReadAll(Dest / "good.bin"), (Bytes{1, 2, 3}));
}

// The header declares 100000 unpacked bytes, but only 300 are stored. The output must be exactly
// those 300 bytes, with no padding up to the declared size, and the run still returns 0.
TEST_F(ExtractTest, StoredEntryShorterThanItsDeclaredSizeKeepsNoPadding) {
  ArchiveWriter w;
  EntryOptions o;
  o.declaredUnpackedSize = 100000;
  w.AddFile("short.bin", TestBytes(300, 4), o);
  EXPECT_EQ(Extract(w), 0);
  EXPECT_EQ(ReadAll(Dest / "short.bin"), TestBytes(300, 4));
}

TEST_F(ExtractTest, PackedEntryDecodesOrFailsItsCrc) {
  // Data made by the encoder: it extracts exactly, and with its CRC damaged
  // the decoded bytes fail the check and leave no file.
  Bytes data;
  // The phrase is 18 characters long, so i % 18 walks it. The 3000 bytes repeat it, which gives
  // the encoder matches to pack.
  for (int i = 0; i < 3000; i++) data.push_back(uint8_t("packed entry text "[i % 18]));
  tav::LzEncoder encoder(3);
  Bytes packed;
  ASSERT_TRUE(encoder.EncodeEntry(data.data(), data.size(), false, packed));
  struct Case {
    const char* what;
    bool damagedCrc;
  };
  for (const Case& c : {Case{"intact", false}, Case{"damaged CRC", true}}) {
    SCOPED_TRACE(c.what);
    // Each case starts from a cleared log, reset errors and an empty destination. Otherwise output
    // from the intact case could satisfy the damaged case's checks.
    Sink.Lines.clear();
    Errors.Reset();
    fs::remove_all(Dest);
    fs::create_directories(Dest);
    ArchiveWriter w;
    EntryOptions o;
    o.packMethod = encoder.Method();
    o.unpackVersion = tav::LzEncoder::kUnpackVersion;
    o.declaredUnpackedSize = data.size();
    // This is the usual CRC-32: start from all ones and invert at the end. XOR with 1 flips only
    // the lowest bit, so the damaged CRC is one bit away from the true one.
    o.dataCrc = ~Crc32Update(0xFFFFFFFFu, data.data(), data.size()) ^ (c.damagedCrc ? 1u : 0u);
    w.AddFile("packed.bin", packed, o);
    if (c.damagedCrc) {
      EXPECT_EQ(Extract(w), 3);
      EXPECT_TRUE(Sink.HasError("CRC failed in packed.bin"));
      EXPECT_FALSE(fs::exists(Dest / "packed.bin"));
    } else {
      EXPECT_EQ(Extract(w), 0);
      EXPECT_EQ(ReadAll(Dest / "packed.bin"), data);
    }
  }
}

// Method 0x33 at unpack version 20 cannot be decoded. The run reports "Unknown method" for
// old.bin, writes no file, and ends with code 1 rather than the CRC code 3.
TEST_F(ExtractTest, UnknownMethodIsReportedAndNotWritten) {
  ArchiveWriter w;
  EntryOptions old;
  old.unpackVersion = 20;
  old.packMethod = 0x33;
  old.dataCrc = 0;
  old.declaredUnpackedSize = 10;
  w.AddFile("old.bin", TestBytes(10, 4), old);
  EntryOptions oldStored;
  oldStored.unpackVersion = 20;  // stored data extracts whatever the version
  // stored.bin has the same version but no packing method, and it extracts. The refusal depends on
  // the method, and it stops only that one entry.
  w.AddFile("stored.bin", Bytes{9, 9}, oldStored);
  EXPECT_EQ(Extract(w), 1);
  EXPECT_TRUE(Sink.HasError("Unknown method in old.bin"));
  EXPECT_FALSE(fs::exists(Dest / "old.bin"));
  EXPECT_EQ(ReadAll(Dest / "stored.bin"), (Bytes{9, 9}));
}

// These entries are never written: a name starting with "__tav_" in any folder and in any letter
// case, the FileNeverExtract flag, and attributes 0x08. kept__tav_.txt shows the prefix is matched
// only at the start of a name.
TEST_F(ExtractTest, EntriesThatAreNeverSelected) {
  ArchiveWriter w;
  w.AddFile("__tav_setup.ini", Bytes{1});
  w.AddFile("dir\\__TAV_x.tmp", Bytes{2});
  EntryOptions never;
  never.extraFlags = tav::FileNeverExtract;
  w.AddFile("flagged.txt", Bytes{3}, never);
  EntryOptions label;
  label.attributes = 0x08;
  w.AddFile("LABEL", Bytes{}, label);
  w.AddFile("kept__tav_.txt", Bytes{4});
  ASSERT_EQ(Extract(w), 0);
  EXPECT_FALSE(fs::exists(Dest / "__tav_setup.ini"));
  EXPECT_FALSE(fs::exists(Dest / "dir" / "__TAV_x.tmp"));
  EXPECT_FALSE(fs::exists(Dest / "flagged.txt"));
  EXPECT_FALSE(fs::exists(Dest / "LABEL"));
  EXPECT_EQ(ReadAll(Dest / "kept__tav_.txt"), Bytes{4});
  // One log line, for the one entry extracted.
  EXPECT_EQ(Sink.Lines.size(), 1u);
}

TEST_F(ExtractTest, StopBlocksEndTheArchive) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers and the cases fit in
    // a const array.
    void (*add)(ArchiveWriter&);
  };
  const Case cases[] = {
      {"AV service block", [](ArchiveWriter& w) { w.AddService("AV", Bytes{}); }},
      {"block 0x76", [](ArchiveWriter& w) { w.AddRawBlock(0x76, 0, Bytes{}); }},
      {"block 0x79", [](ArchiveWriter& w) { w.AddRawBlock(0x79, 0, Bytes{}); }},
  };
  // Each of these blocks must end the reading without an error. before.txt is written, neither
  // later file is, and the code stays 0.
  for (const Case& c : cases) {
    fs::remove_all(Dest);
    fs::create_directories(Dest);
    Errors.Reset();
    ArchiveWriter w;
    w.AddFile("before.txt", Bytes{1});
    c.add(w);
    w.AddFile("after1.txt", Bytes{2});
    w.AddFile("after2.txt", Bytes{3});
    EXPECT_EQ(Extract(w), 0) << c.what;
    EXPECT_TRUE(fs::exists(Dest / "before.txt")) << c.what;
    EXPECT_FALSE(fs::exists(Dest / "after1.txt")) << c.what;
    EXPECT_FALSE(fs::exists(Dest / "after2.txt")) << c.what;
  }
}

// An archive with no entries returns 1, the nothing-extracted warning, and writes no log line at
// all.
TEST_F(ExtractTest, NothingExtractedEndsWithWarningAndNoMessage) {
  ArchiveWriter w;
  EXPECT_EQ(Extract(w), 1);
  EXPECT_TRUE(Sink.Lines.empty());
}

TEST_F(ExtractTest, StopBeforeTheFirstEntryIsNoNothingExtractedWarning) {
  // The window's Cancel arrives while the first entry is being announced.
  struct CancellingSink : ReplySink {
    // PumpOneMessage runs while the first entry is announced, so setting StopRequested here stops
    // the run before any data is written.
    void PumpOneMessage() override { StopState = StopStateValue::StopRequested; }
  } cancelling;
  SetUiSink(&cancelling);
  ArchiveWriter w;
  w.AddFile("a.txt", Bytes{'a'});
  int code = Extract(w);
  // The fixture's sink and the Running state are put back right after the run and before any
  // check. That way the global stop state does not reach later tests.
  SetUiSink(&Sink);
  StopState = StopStateValue::Running;
  EXPECT_EQ(code, 0) << "the stop decides the code at the end of the run, not a warning";
  EXPECT_FALSE(fs::exists(Dest / "a.txt"));
}

TEST_F(ExtractTest, MissingArchiveIsAnOpenError) {
  // An archive that cannot be opened gives code 6 and exactly one error line.
  EXPECT_EQ(ExtractFile(Root / "missing.tav"), 6);
  EXPECT_EQ(Sink.ErrorLines().size(), 1u);
}

TEST_F(ExtractTest, NotAnArchiveGivesWarningForTavNames) {
  WriteAll(Root / "junk.tav", TestBytes(3000, 5));
  // Random bytes under a .tav name give only the warning code 1 and log no error line.
  EXPECT_EQ(ExtractFile(Root / "junk.tav"), 1);
  EXPECT_TRUE(Sink.ErrorLines().empty());
}

// An encrypted entry with no password ends the whole archive. later.txt, which comes after it, is
// not extracted either, and the code is 1.
TEST_F(ExtractTest, EncryptedEntryWithoutPasswordEndsTheArchive) {
  ArchiveWriter w;
  EntryOptions enc;
  enc.extraFlags = tav::FileEncrypted;
  w.AddFile("secret.bin", Bytes{1, 2, 3}, enc);
  w.AddFile("later.txt", Bytes{4});
  EXPECT_EQ(Extract(w), 1);
  EXPECT_TRUE(Sink.HasError("Wrong password for secret.bin"));
  EXPECT_FALSE(fs::exists(Dest / "secret.bin"));
  EXPECT_FALSE(fs::exists(Dest / "later.txt"));
  EXPECT_EQ(ErrorLineCount, 2);  // the silent counting line and the message
}

TEST_F(ExtractTest, TruncatedArchivesEndWithoutLeavingFiles) {
  ArchiveWriter full;
  full.AddFile("first.txt", Bytes{7});
  full.AddFile("cut.bin", TestBytes(100000, 6));
  // Finish completes the archive, so Bytes() and Blocks() describe the whole file. The ASSERT
  // guards against FindBlock returning -1.
  full.Finish();
  const Bytes all = full.Bytes();
  int cutIndex = full.FindBlock(tav::BlockFile, 1);
  ASSERT_GE(cutIndex, 0);
  const tav::BlockInfo cut = full.Blocks()[size_t(cutIndex)];
  // Cut inside the data, inside the header, and right after the header.
  const size_t cuts[] = {size_t(cut.DataOffset() + 5000), size_t(cut.offset + 10), size_t(cut.DataOffset())};
  for (size_t at : cuts) {
    fs::remove_all(Dest);
    fs::create_directories(Dest);
    Errors.Reset();
    // Only the first `at` bytes are written, so the archive file ends at the cut.
    WriteAll(ArchivePath, Bytes(all.begin(), all.begin() + std::ptrdiff_t(at)));
    int code = ExtractFile(ArchivePath);
    // Every cut must give a nonzero code, keep first.txt complete, and leave no partial cut.bin.
    EXPECT_NE(code, 0) << at;
    EXPECT_EQ(ReadAll(Dest / "first.txt"), Bytes{7}) << at;
    EXPECT_FALSE(fs::exists(Dest / "cut.bin")) << at;
  }
}

TEST_F(ExtractTest, TestRunChecksWithoutWriting) {
  ArchiveWriter w;
  w.AddDirectory("d");
  w.AddFile("d\\ok.txt", Bytes{1});
  EntryOptions bad;
  bad.badDataCrc = true;
  w.AddFile("bad.txt", Bytes{2}, bad);
  // A test run decodes and checks without writing. Dest stays empty, the bad CRC still gives code
  // 3, and FilesExtracted still counts the folder and both files: 3.
  EXPECT_EQ(Extract(w, /*testOnly=*/true), 3);
  EXPECT_TRUE(Sink.HasError("CRC failed in bad.txt"));
  EXPECT_TRUE(fs::is_empty(Dest));
  EXPECT_EQ(FilesExtracted, 3);
}

// In a solid archive the unselected entry is still processed, logged as "Skipping", and nothing is
// written for it. kept.bin after it must still come out intact.
TEST_F(ExtractTest, SolidArchiveDecodesUnselectedEntriesWithoutOutput) {
  tav::MainOptions solid;
  solid.solid = true;
  ArchiveWriter w(solid);
  w.AddFile("__tav_skip.bin", TestBytes(100, 7));
  w.AddFile("kept.bin", Bytes{5, 6});
  ASSERT_EQ(Extract(w), 0);
  EXPECT_TRUE(Sink.Logged("Skipping __tav_skip.bin"));
  EXPECT_FALSE(fs::exists(Dest / "__tav_skip.bin"));
  EXPECT_EQ(ReadAll(Dest / "kept.bin"), (Bytes{5, 6}));
}

TEST_F(ExtractTest, EntryContinuingInAMissingVolumeFails) {
  ArchiveWriter w;
  EntryOptions split;
  // FileContinuesInNext with no further volume gives code 3, the absent-volume error, and no
  // partial file.
  split.extraFlags = tav::FileContinuesInNext;
  w.AddFile("split.bin", TestBytes(50, 8), split);
  EXPECT_EQ(Extract(w), 3);
  EXPECT_TRUE(Sink.HasError("The required volume is absent"));
  EXPECT_FALSE(fs::exists(Dest / "split.bin"));
}

#ifdef _WIN32
// Names the file system refuses are repaired once, after the create error.
TEST_F(ExtractTest, InvalidNameIsRepairedAfterTheCreateError) {
  // '?' and '<' make the first create fail. The name is then repaired by replacing each of them
  // with '_', and the file is written as a_b_c.txt with code 9.
  ArchiveWriter w;
  EntryOptions o;
  o.rawName = "a?b<c.txt";
  w.AddFile("a?b<c.txt", Bytes{1}, o);
  EXPECT_EQ(Extract(w), 9);
  EXPECT_EQ(ReadAll(Dest / "a_b_c.txt"), Bytes{1});
}
#endif

}  // namespace
}  // namespace extracttest

namespace extracttest {
namespace {

// The installer gives no destination: paths are relative to the current
// folder, which its window has made the chosen one.
TEST_F(ExtractTest, EmptyDestinationMeansTheCurrentFolder) {
  // DestFolder is left empty here, so output paths are relative to the process's current folder.
  // That folder is switched to Dest for the run and switched back afterwards.
  ArchiveWriter w;
  w.AddFile("plain.txt", Bytes{1});
  EntryOptions o;
  o.nameForm = tav::NameForm::Utf8;
  // The UTF-8 entry inside "d" also needs its folder created relative to the current folder.
  w.AddFile("d\\\xC3\xBC.txt", Bytes{2}, o);
  w.Finish();
  ASSERT_TRUE(w.WriteToPath(ArchivePath.string()));
  fs::path previous = fs::current_path();
  fs::current_path(Dest);
  tav::ExtractOptions options;
  options.FileMasks.AppendText("*");
  options.ArchiveNames.AppendText(ArchivePath.string().c_str());
  {
    tav::ExtractionRun run(options);
    run.Run();
  }
  fs::current_path(previous);
  EXPECT_EQ(Errors.ExitCode, 0);
  EXPECT_EQ(ReadAll(Dest / "plain.txt"), Bytes{1});
  EXPECT_EQ(ReadAll(Dest / "d" / fs::path(u8"\u00fc.txt")), Bytes{2});
}

}  // namespace
}  // namespace extracttest
