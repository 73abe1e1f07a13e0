// Multi-volume archives: entries whose data goes on in the next volume, the
// two naming schemes, the end block's next-volume flag, the per-part packed
// CRC, the next-volume prompt and its Cancel, volumes that are not archives
// or belong to another set, and encrypted data cut at arbitrary points.
#include <cstdio>

#include "archive/archive_reader.h"
#include "extract_fixture.h"
#include "pack/volume_writer.h"
#include "support/volume_set.h"

namespace extracttest {
namespace {

using volumetest::PackedEntry;
using volumetest::SplitEntry;
using volumetest::StoredEntry;
using volumetest::VolumeSet;

Bytes Text(size_t size, uint32_t seed) {
  static const char* words[] = {"volume ", "part ", "split ", "entry ", "data ", "next ", "set "};
  Bytes b;
  uint32_t x = seed;
  while (b.size() < size) {
    x = x * 1103515245u + 12345u;
    for (const char* p = words[(x >> 16) % 7]; *p != 0 && b.size() < size; p++) b.push_back(uint8_t(*p));
  }
  return b;
}

class VolumeTest : public ExtractTest {
 protected:
  std::string P(const std::string& name) const { return (Root / name).string(); }

  std::vector<std::string> Paths(const std::vector<std::string>& names) const {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(P(n));
    return paths;
  }

  // Writes the set under `names` and extracts from the first.
  int ExtractSet(VolumeSet& set, const std::vector<std::string>& names) {
    EXPECT_TRUE(set.Write(Paths(names)));
    return ExtractFile(Root / names[0]);
  }

  // The log lines in order, errors marked with "! ".
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& l : Sink.Lines) out.push_back((l.isError ? "! " : "") + l.text);
    return out;
  }
  std::string LogText() const {
    std::string all;
    for (const std::string& l : Log()) all += l + "\n";
    return all;
  }
  // Index of the first log line equal to `line` (errors with "! "), or -1.
  int LineIndex(const std::string& line) const {
    std::vector<std::string> log = Log();
    for (size_t i = 0; i < log.size(); i++)
      if (log[i] == line) return int(i);
    return -1;
  }
};

// An entry over three volumes between two whole ones, in every naming scheme,
// stored and LZ-packed: the data is read through, the log names each new
// volume, nobody is asked.
TEST_F(VolumeTest, EntryOverThreeVolumesInEveryNamingScheme) {
  struct Case {
    const char* label;
    bool numbered;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"old", false, {"a.tav", "a.t00", "a.t01"}},
      {"new", true, {"a.part1.tav", "a.part2.tav", "a.part3.tav"}},
      {"module old", false, {"setup.exe", "setup.t00", "setup.t01"}},
      {"module new", true, {"setup.part1.exe", "setup.part2.tav", "setup.part3.tav"}},
      {"new past nine", true, {"a.part9.tav", "a.part10.tav", "a.part11.tav"}},
  };
  const Bytes big = Text(200000, 1);
  for (const Case& c : cases) {
    for (bool packed : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (packed ? " packed" : " stored"));
      Sink.Lines.clear();
      Errors.Reset();
      fs::remove_all(Dest);
      fs::create_directories(Dest);
      VolumeSet set(3, c.numbered);
      set[0].AddFile("first.txt", Bytes{'1'});
      const SplitEntry e = packed ? PackedEntry("big.bin", big) : StoredEntry("big.bin", big);
      ASSERT_TRUE(set.Split(e, 0, {e.packed.size() / 3, e.packed.size() / 3}));
      set[2].AddFile("last.txt", Bytes{'3'});
      EXPECT_EQ(ExtractSet(set, c.names), 0) << LogText();
      EXPECT_EQ(ReadAll(Dest / "big.bin"), big);
      EXPECT_EQ(ReadAll(Dest / "first.txt"), Bytes{'1'});
      EXPECT_EQ(ReadAll(Dest / "last.txt"), Bytes{'3'});
      const int second = LineIndex("Extracting from " + c.names[1]);
      const int third = LineIndex("Extracting from " + c.names[2]);
      EXPECT_GE(second, 0) << LogText();
      EXPECT_GT(third, second) << LogText();
      EXPECT_TRUE(Sink.VolumeAsks.empty());
      EXPECT_TRUE(Sink.ErrorLines().empty()) << LogText();
      for (const std::string& n : c.names) fs::remove(Root / n);
    }
  }
}

// setup.part1.exe of the new scheme with its second volume named by the old
// one: setup.part2.tav is missing, setup.part1.t00 is taken without a prompt.
TEST_F(VolumeTest, NewNamingFallsBackToTheOldNameOnce) {
  const Bytes big = Text(5000, 2);
  VolumeSet set(2, true);
  ASSERT_TRUE(set.Split(StoredEntry("big.bin", big), 0, {1234}));
  EXPECT_EQ(ExtractSet(set, {"setup.part1.exe", "setup.part1.t00"}), 0) << LogText();
  EXPECT_EQ(ReadAll(Dest / "big.bin"), big);
  EXPECT_TRUE(Sink.Logged("Extracting from setup.part1.t00")) << LogText();
  EXPECT_TRUE(Sink.VolumeAsks.empty());
}

// An end block with the next-volume flag leads on even when no entry is split.
TEST_F(VolumeTest, EndBlockFlagLeadsToTheNextVolumeWithoutASplitEntry) {
  VolumeSet set(3);
  set[0].AddFile("a.txt", Bytes{'a'});
  set[1].AddFile("b.txt", Bytes{'b'});
  set[2].AddFile("c.txt", Bytes{'c'});
  EXPECT_EQ(ExtractSet(set, {"a.tav", "a.t00", "a.t01"}), 0) << LogText();
  EXPECT_EQ(ReadAll(Dest / "a.txt"), Bytes{'a'});
  EXPECT_EQ(ReadAll(Dest / "b.txt"), Bytes{'b'});
  EXPECT_EQ(ReadAll(Dest / "c.txt"), Bytes{'c'});
  EXPECT_EQ(FilesExtracted, 3);
}

// A damaged byte in the first part: the part's CRC message with the entry's
// name comes before the switch, the entry's CRC failure at its end, and the
// output is removed. A part whose stored CRC alone is wrong gets the message
// too, but its entry (whose data is right) is kept.
TEST_F(VolumeTest, PackedCrcOfAPartIsCheckedAtTheSwitch) {
  const Bytes big = Text(30000, 3);
  for (bool damagedData : {true, false}) {
    SCOPED_TRACE(damagedData ? "damaged data" : "wrong stored part CRC");
    Sink.Lines.clear();
    Errors.Reset();
    VolumeSet set(3);
    const SplitEntry e = StoredEntry("big.bin", big);
    if (damagedData) {
      ASSERT_TRUE(set.Split(e, 0, {10000, 10000}));
      set[0].CorruptData(set[0].FindBlock(tav::BlockFile, 0), 5);
    } else {
      ASSERT_TRUE(volumetest::AddPart(set[0], e, 0, 10000, 0, 3, 0x12345678u));
      ASSERT_TRUE(volumetest::AddPart(set[1], e, 10000, 10000, 1, 3));
      ASSERT_TRUE(volumetest::AddPart(set[2], e, 20000, 10000, 2, 3));
    }
    const int code = ExtractSet(set, {"a.tav", "a.t00", "a.t01"});
    const int packedCrc = LineIndex("! Packed data CRC failed in big.bin");
    EXPECT_GE(packedCrc, 0) << LogText();
    EXPECT_LT(packedCrc, LineIndex("Extracting from a.t00")) << LogText();
    // Only the damaged part: the second one is right.
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "! Packed data CRC failed in big.bin"), 1) << LogText();
    if (damagedData) {
      EXPECT_EQ(code, 3);
      EXPECT_GT(LineIndex("! CRC failed in big.bin"), packedCrc) << LogText();
      EXPECT_FALSE(fs::exists(Dest / "big.bin"));
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(ReadAll(Dest / "big.bin"), big);
    }
  }
}

// A missing volume: the prompt shows the expected name; a name typed there
// that does not open is asked about again; one that does continues, and the
// volume after it is named from the file just opened.
TEST_F(VolumeTest, MissingVolumeIsAskedForAndATypedNameContinues) {
  const Bytes big = Text(40000, 4);
  VolumeSet set(3);
  ASSERT_TRUE(set.Split(StoredEntry("big.bin", big), 0, {9000, 15000}));
  fs::create_directories(Root / "elsewhere");
  ASSERT_TRUE(set.Write({P("a.tav"), P("elsewhere/b.t00"), P("elsewhere/b.t01")}));
  Sink.VolumeAnswers = {P("nothing-here.t00"), P("elsewhere/b.t00")};
  EXPECT_EQ(ExtractFile(Root / "a.tav"), 0) << LogText();
  EXPECT_EQ(ReadAll(Dest / "big.bin"), big);
  ASSERT_EQ(Sink.VolumeAsks.size(), 2u);
  EXPECT_EQ(Sink.VolumeAsks[0], P("a.t00"));
  EXPECT_EQ(Sink.VolumeAsks[1], P("nothing-here.t00"));
  EXPECT_TRUE(Sink.Logged("Extracting from b.t00")) << LogText();
  EXPECT_TRUE(Sink.Logged("Extracting from b.t01")) << LogText();
}

// Cancel at the prompt: "The required volume is absent". Inside an entry's
// data the entry fails its CRC check (3) and leaves no file; between entries
// the archive ends with 1 and what was extracted stays.
TEST_F(VolumeTest, CancelledPromptEndsTheArchive) {
  for (bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "inside an entry" : "between entries");
    Sink.Lines.clear();
    Sink.VolumeAsks.clear();
    Errors.Reset();
    fs::remove_all(Dest);
    fs::create_directories(Dest);
    VolumeSet set(2);
    set[0].AddFile("first.txt", Bytes{'1'});
    if (inside) {
      ASSERT_TRUE(set.Split(StoredEntry("big.bin", Text(3000, 5)), 0, {1000}));
    }
    set[1].AddFile("second.txt", Bytes{'2'});
    ASSERT_TRUE(set.Write({P("a.tav"), P("a.t00")}));
    fs::remove(Root / "a.t00");
    EXPECT_EQ(ExtractFile(Root / "a.tav"), inside ? 3 : 1) << LogText();
    EXPECT_EQ(Sink.VolumeAsks, std::vector<std::string>{P("a.t00")});
    EXPECT_TRUE(Sink.HasError("The required volume is absent")) << LogText();
    EXPECT_EQ(Sink.HasError("CRC failed in big.bin"), inside) << LogText();
    EXPECT_EQ(ReadAll(Dest / "first.txt"), Bytes{'1'});
    EXPECT_FALSE(fs::exists(Dest / "big.bin"));
    EXPECT_FALSE(fs::exists(Dest / "second.txt"));
  }
}

// Prints the log to standard error, where a death test can see it.
class StderrSink : public RecordingSink {
 public:
  void AppendLine(const char* text, bool isError) override { std::fprintf(stderr, "%s\n", text); }
};

// A next volume that is not an archive ends the process with 2 and the
// message; the output being written is not left behind.
TEST_F(VolumeTest, NextVolumeThatIsNotAnArchiveEndsTheProcessWith2) {
  VolumeSet set(2);
  ASSERT_TRUE(set.Split(StoredEntry("big.bin", Text(3000, 6)), 0, {1000}));
  ASSERT_TRUE(set.Write({P("a.tav"), P("a.t00")}));
  WriteAll(Root / "a.t00", Bytes(5000, 'x'));
  EXPECT_EXIT(
      {
        StderrSink sink;
        ExtractFile(Root / "a.tav");
      },
      ::testing::ExitedWithCode(2), "The archive is either in unknown format or damaged");
  EXPECT_FALSE(fs::exists(Dest / "big.bin"));
}

// Encrypted data cut at points that are not multiples of 16: the cipher block
// split between two volumes is put together before it is decrypted. Stored
// data is read in 64 KiB steps, packed data in the decoder's steps.
TEST_F(VolumeTest, EncryptedEntrySplitInsideCipherBlocks) {
  struct Case {
    bool packed;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {false, {5}},
      {false, {17, 1000}},
      {false, {65536 + 3, 9}},
      {false, {0, 31}},
      {true, {7, 33}},
      {true, {1601, 2999}},
  };
  Password = "split secret";
  const Bytes big = Text(100000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.packed ? "packed " : "stored ") << c.sizes[0]);
    Sink.Lines.clear();
    Errors.Reset();
    fs::remove_all(Dest);
    fs::create_directories(Dest);
    VolumeSet set(c.sizes.size() + 1);
    const SplitEntry e = c.packed ? PackedEntry("big.bin", big, Password) : StoredEntry("big.bin", big, Password);
    ASSERT_TRUE(set.Split(e, 0, c.sizes));
    std::vector<std::string> names = {"a.tav"};
    for (size_t i = 1; i < set.Count(); i++) names.push_back("a.t0" + std::to_string(i - 1));
    EXPECT_EQ(ExtractSet(set, names), 0) << LogText();
    EXPECT_EQ(ReadAll(Dest / "big.bin"), big);
  }
}

// A second volume from another set: with the same entry name the data is
// wrong and the entry fails its CRC check; a volume whose first file block is
// another entry, or not marked as continued, is reported as a damaged header
// of the entry. Either way: exit code 3 and no file.
TEST_F(VolumeTest, VolumeOfAnotherSetFailsTheEntry) {
  enum Kind { SameNameOtherData, OtherName, NotContinued };
  const Bytes big = Text(6000, 8);
  for (Kind kind : {SameNameOtherData, OtherName, NotContinued}) {
    SCOPED_TRACE(int(kind));
    Sink.Lines.clear();
    Errors.Reset();
    fs::remove_all(Dest);
    fs::create_directories(Dest);
    VolumeSet set(2);
    const SplitEntry e = StoredEntry("big.bin", big);
    ASSERT_TRUE(volumetest::AddPart(set[0], e, 0, 2000, 0, 2));
    switch (kind) {
      case SameNameOtherData: {
        const SplitEntry other = StoredEntry("big.bin", Text(6000, 99));
        ASSERT_TRUE(volumetest::AddPart(set[1], other, 2000, 4000, 1, 2));
        break;
      }
      case OtherName: {
        const SplitEntry other = StoredEntry("other.bin", big);
        ASSERT_TRUE(volumetest::AddPart(set[1], other, 2000, 4000, 1, 2));
        break;
      }
      case NotContinued:
        set[1].AddFile("big.bin", Bytes(big.begin() + 2000, big.end()));
        break;
    }
    EXPECT_EQ(ExtractSet(set, {"a.tav", "a.t00"}), 3) << LogText();
    EXPECT_TRUE(Sink.HasError("CRC failed in big.bin")) << LogText();
    EXPECT_EQ(Sink.HasError("The file \"big.bin\" header is corrupt"), kind != SameNameOtherData) << LogText();
    EXPECT_FALSE(fs::exists(Dest / "big.bin"));
    EXPECT_FALSE(fs::exists(Dest / "other.bin"));
  }
}

// Sets written by the volume writer read back whole: volume sizes from the
// smallest possible (below one file header with encrypted headers) to parts
// that hold several entries, solid and not, with no encryption, encrypted
// data (cut anywhere inside cipher blocks) and encrypted headers.
TEST_F(VolumeTest, SetsOfTheVolumeWriterRoundTrip) {
  struct Input {
    std::string name;
    Bytes data;
    fs::path out;
  };
  const std::vector<Input> tree = {{"a.txt", Text(100, 10), "a.txt"},
                                   {"docs\\big.txt", Text(70000, 11), fs::path("docs") / "big.txt"},
                                   {"empty.bin", {}, "empty.bin"},
                                   {"z.txt", Text(3000, 13), "z.txt"},
                                   {"noise.bin", TestBytes(20000, 12), "noise.bin"}};
  // The smallest size takes about one data byte per part: a small tree.
  const std::vector<Input> small = {{"a.txt", Text(60, 14), "a.txt"}, {"b.bin", TestBytes(40, 15), "b.bin"}};
  // Size 0: the smallest the writer takes. Encrypted headers cost a key
  // derivation per header, so they are taken at two sizes only.
  struct Case {
    uint64_t volumeSize;
    bool solid;
    int encryption;
  };
  const Case cases[] = {{0, false, 0},   {0, true, 1},     {0, false, 2},    {777, false, 0}, {777, true, 1},
                        {777, false, 1}, {4099, true, 2},  {4099, false, 0}, {9000, true, 0}, {9000, false, 1}};
  for (const Case& c : cases) {
    const uint64_t size =
        c.volumeSize != 0 ? c.volumeSize : tav::MinimumVolumeSize(0, c.encryption > 0, c.encryption == 2);
    SCOPED_TRACE(testing::Message() << "size " << size << (c.solid ? " solid" : "") << " encryption " << c.encryption);
    Sink.Lines.clear();
    Errors.Reset();
    fs::remove_all(Dest);
    fs::create_directories(Dest);
    for (const auto& e : fs::directory_iterator(Root))
      if (e.is_regular_file()) fs::remove(e.path());
    Password = c.encryption > 0 ? "round trip" : "";
    const std::vector<Input>& files = c.volumeSize != 0 ? tree : small;
    {
      tav::VolumeSet set((Root / "set").string(), size);
      ASSERT_TRUE(set.Open());
      tav::MainOptions main;
      main.solid = c.solid;
      tav::ArchiveWriter w(&set, main);
      if (c.encryption > 0) {
        ASSERT_TRUE(w.SetEncryption(Password, c.encryption == 2));
      }
      tav::LzEncoder encoder(3);
      bool first = true;
      for (const Input& in : files) {
        Bytes packed;
        // Data that does not shrink (the empty file, the noise, which
        // comes last so that no solid entry follows it) is stored.
        if (!encoder.EncodeEntry(in.data.data(), in.data.size(), c.solid && !first, packed)) {
          ASSERT_TRUE(w.AddFile(in.name, in.data)) << w.Error();
          continue;
        }
        tav::EntryOptions o;
        o.packMethod = encoder.Method();
        o.unpackVersion = tav::LzEncoder::kUnpackVersion;
        o.declaredUnpackedSize = in.data.size();
        o.dataCrc = volumetest::Crc(in.data);
        if (c.solid && !first) o.extraFlags |= tav::FileSolidEntry;
        first = false;
        ASSERT_TRUE(w.AddFile(in.name, packed, o)) << w.Error();
      }
      ASSERT_TRUE(w.Finish());
      EXPECT_GE(w.Parts(), 3u);
      ASSERT_TRUE(set.Commit(false));
    }
    EXPECT_EQ(ExtractFile(Root / "set.part1.tav"), 0) << LogText();
    EXPECT_TRUE(Sink.VolumeAsks.empty());
    for (const Input& in : files) EXPECT_EQ(ReadAll(Dest / in.out), in.data) << in.name;
    EXPECT_EQ(FilesExtracted, int64_t(files.size()));
  }
}

// A failed switch leaves the reader as it was: the same file, position and
// records, whether the next volume was missing or was not the entry's.
TEST_F(VolumeTest, FailedSwitchLeavesTheReaderAsItWas) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "wrong volume" : "missing volume");
    Errors.Reset();
    VolumeSet set(2);
    ASSERT_TRUE(volumetest::AddPart(set[0], StoredEntry("big.bin", Text(3000, 9)), 0, 1000, 0, 2));
    set[1].AddFile("stranger.bin", Bytes(100, 's'));
    ASSERT_TRUE(set.Write({P("a.tav"), P("a.t00")}));
    if (!present) fs::remove(Root / "a.t00");
    tav::ArchiveReader reader;
    ASSERT_TRUE(reader.Open(P("a.tav").c_str(), nullptr) && reader.OpenArchive(false));
    ASSERT_GT(reader.FindBlock(tav::BlockFile), 0);
    const int64_t nextBlock = reader.NextBlock, blockStart = reader.BlockStart;
    reader.SeekOrFail(nextBlock, FILE_BEGIN);
    tav::VolumePart part;
    part.PackedRemaining = 0;
    part.ContinuesInNext = true;
    EXPECT_FALSE(reader.NextVolume(&part));
    EXPECT_EQ(std::string(reader.FileName), P("a.tav"));
    EXPECT_EQ(reader.Tell(), nextBlock);
    EXPECT_EQ(reader.BlockStart, blockStart);
    EXPECT_EQ(reader.NextBlock, nextBlock);
    EXPECT_EQ(reader.LastBlockType, tav::BlockFile);
    EXPECT_STREQ(reader.EntryRecord.NarrowName, "big.bin");
    EXPECT_TRUE(reader.EntryRecord.HasFlag(tav::FileContinuesInNext));
    EXPECT_EQ(part.PackedRemaining, 0);
    EXPECT_TRUE(part.ContinuesInNext);
    fs::remove(Root / "a.t00");
  }
}

}  // namespace
}  // namespace extracttest
