// Volume sets as written: every part is read back block by block with the
// archive reader, and the pieces of each file are checked against what went
// in (flags, sizes, per-part CRCs, end blocks, names), at several volume
// sizes, solid and not, with and without encryption.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "pack/archive_writer.h"
#include "pack/file_sink.h"
#include "pack/volume_writer.h"
#include "platform/error_state.h"
#include "platform/paths.h"

using namespace tav;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Standard CRC-32: start from all ones and invert the result.
uint32_t Crc(const Bytes& b) { return ~Crc32Update(0xFFFFFFFFu, b.data(), b.size()); }

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deterministic pseudo-random bytes: the same seed always gives the same content, taken from the
// top eight bits of each generator output.
Bytes Pattern(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& x : b) x = uint8_t(rng() >> 24);
  return b;
}

// One header of a part, as the reader decoded it, with its data area.
struct Piece {
  uint8_t type = 0;
  uint16_t flags = 0;
  std::string name;
  int64_t unpacked = 0;
  uint32_t dataCrc = 0;
  // Kept so continuation pieces can be compared with the entry's first piece and encrypted data
  // can be decrypted.
  uint8_t salt[8] = {};
  // The data area as stored in the part, still encrypted when the set is.
  Bytes packed;
};

// Everything ReadPart learns about one part file. broken collects an open failure, a header CRC
// mismatch, a short data read, bytes after the end block or a reader error.
struct Part {
  uint64_t fileSize = 0;
  uint16_t mainFlags = 0;
  std::vector<Piece> pieces;  // file and service blocks in order
  bool hasEnd = false;
  uint16_t endFlags = 0;
  uint16_t endNumber = 0;
  bool broken = false;
};

// Opens one part with its own reader and walks its blocks in order. The password is copied into a
// zeroed buffer of the reader's capacity. The shared Errors state is reset first, so an earlier
// part's error cannot mark this one broken.
Part ReadPart(const fs::path& path, const char* password) {
  Part part;
  part.fileSize = fs::file_size(path);
  char buffer[kPasswordCapacity] = {};
  if (password) std::strcpy(buffer, password);
  ArchiveReader reader;
  reader.UsePasswordBuffer(buffer);
  Errors.Reset();
  if (!reader.OpenArchiveFile(path.string().c_str())) {
    part.broken = true;
    return part;
  }
  part.mainFlags = reader.MainRecord.BlockFlags;
  // A main header whose stored CRC differs from the computed one marks the part broken, but
  // reading goes on.
  part.broken = reader.ComputedHeaderCrc != reader.MainRecord.HeaderCrc;
  while (reader.ReadBlock() > 0) {
    if (reader.LastBlockType == BlockEnd) {
      part.hasEnd = true;
      part.endFlags = reader.EndRecord.BlockFlags;
      part.endNumber = reader.EndRecord.VolumeNumber;
      reader.SeekToNextBlock();
      // Nothing may follow the end block.
      if (reader.ReadBlock() != 0 || reader.Tell() != int64_t(part.fileSize)) part.broken = true;
      break;
    }
    const EntryRecord& e = reader.CurrentEntry();
    Piece p;
    p.type = reader.LastBlockType;
    p.flags = e.BlockFlags;
    p.name = e.NarrowName;
    p.unpacked = e.UnpackedSize;
    p.dataCrc = e.DataCrc;
    std::memcpy(p.salt, e.Salt, 8);
    p.packed.resize(size_t(e.PackedSize));
    // The data area is the last PackedSize bytes before the next block, so the reader seeks back
    // from NextBlock to read it.
    reader.Seek(reader.NextBlock - e.PackedSize, FILE_BEGIN);
    if (!p.packed.empty() && reader.Read(p.packed.data(), p.packed.size()) != int(p.packed.size()))
      part.broken = true;
    part.pieces.push_back(p);
    reader.SeekToNextBlock();
  }
  // Header damage reported by the reader, or a non-zero exit code in the shared error state, also
  // counts as broken.
  part.broken |= reader.BrokenHeader || Errors.ExitCode != 0;
  return part;
}

// Works on a copy: derives the key from the password and the piece's salt, then decrypts the whole
// buffer in place, padding included.
Bytes Decrypt(const Bytes& cipher, const char* password, const uint8_t salt[8]) {
  Bytes plain = cipher;
  AesContext context;
  DeriveKey(context, password, salt, true, false);
  DecryptInPlace(context, plain.data(), long(plain.size()));
  return plain;
}

class VolumeWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random_device values name a separate folder per test; Base is the set name within it.
    Folder = fs::temp_directory_path() / ("tav_vol_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(Folder);
    Base = (Folder / "set").string();
  }
  void TearDown() override {
    std::error_code ignored;
    // Errors while removing are ignored, so cleanup cannot fail a test.
    fs::remove_all(Folder, ignored);
  }
  std::vector<std::string> FilesInFolder() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename().string());
    // Sorted so the listing can be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path Folder;
  std::string Base;
};

struct Input {
  std::string name;
  Bytes data;
  bool directory = false;
};

// A directory, an empty file, a small file, a long name whose header grows large, a 20000-byte
// file spread over many parts, and a 37-byte file whose size is not a multiple of 16.
std::vector<Input> SampleTree() {
  return {{"docs", {}, true},
          {"docs\\empty.txt", {}},
          {"docs\\small.txt", Bytes{'h', 'e', 'l', 'l', 'o'}},
          {"docs\\a-rather-long-file-name-that-makes-the-header-larger-than-a-tiny-volume.bin", Pattern(3000, 1)},
          {"big.bin", Pattern(20000, 2)},
          {"last.txt", Pattern(37, 3)}};
}

// For the smallest volumes (a byte of data per part): short names, little data.
std::vector<Input> TinyTree() {
  return {{"d", {}, true}, {"d\\e", {}}, {"s", Pattern(40, 1)}, {"a-name-longer-than-the-volume", Pattern(5, 2)}};
}

struct Case {
  const char* label;
  uint64_t volumeSize;
  bool solid;
  int encryption;  // 0 none, 1 data, 2 data and headers
  int streamed;  // 0 AddFile; 1 BeginFile/AppendData/EndFile; 2 the same
                 // for a packed stream (the bytes stand for packed data)
};

// Writes the sample tree as a set and checks every part.
// `prefix`: bytes ahead of the archive in the first part (an installer module).
void WriteAndCheck(const Case& c, const std::string& base, const std::vector<Input>& tree,
                   const Bytes& prefix = {}) {
  // Each call carries its case label, since the helper runs many times per test. The inner scope
  // destroys the writer and the set before the parts are read back.
  SCOPED_TRACE(c.label);
  const char* password = c.encryption ? "secret" : nullptr;
  std::vector<std::string> names;
  {
    // A prefix changes the first part's extension from tav to sfx.
    VolumeSet set(base, c.volumeSize, prefix.empty() ? "tav" : "sfx");
    ASSERT_TRUE(set.Open());
    // WritePrefix is called even with an empty prefix.
    ASSERT_TRUE(set.WritePrefix(prefix.data(), prefix.size()));
    MainOptions main;
    main.solid = c.solid;
    ArchiveWriter w(&set, main);
    ASSERT_TRUE(w.WritesVolumes());
    if (password) ASSERT_TRUE(w.SetEncryption(password, c.encryption == 2));
    ASSERT_TRUE(w.AddComment(Bytes{'c', 'm', 't'}));
    bool first = true;
    for (const Input& in : tree) {
      EntryOptions o;
      if (in.directory) {
        ASSERT_TRUE(w.AddDirectory(in.name, o));
        continue;
      }
      // In a solid set every file after the first is marked solid; directories neither get the
      // flag nor count as the first file.
      if (c.solid && !first) o.extraFlags |= FileSolidEntry;
      first = false;
      if (c.streamed) {
        if (c.streamed == 2) o.packMethod = 0x33;
        ASSERT_TRUE(w.BeginFile(in.name, in.data.size(), o)) << w.Error();
        // Feeds the data in 777-byte slices, so a 3000-byte file arrives as three slices of 777
        // and one of 669, and slice ends fall at arbitrary points within parts.
        for (size_t at = 0; at < in.data.size(); at += 777)
          ASSERT_TRUE(w.AppendData(in.data.data() + at, std::min<size_t>(777, in.data.size() - at)));
        // For a packed stream the writer is given the unpacked size and CRC, because the bytes it
        // received stand for packed data.
        if (c.streamed == 2)
          ASSERT_TRUE(w.EndPackedFile(in.data.size(), Crc(in.data))) << w.Error();
        else
          ASSERT_TRUE(w.EndFile()) << w.Error();
      } else {
        ASSERT_TRUE(w.AddFile(in.name, in.data, o)) << w.Error();
      }
    }
    ASSERT_TRUE(w.Finish());
    // The writer's part count must agree with the set's.
    EXPECT_EQ(w.Parts(), set.Parts());
    // Commit fills names with the part file paths in order.
    ASSERT_TRUE(set.Commit(false, &names));
  }
  ASSERT_FALSE(names.empty());

  std::vector<Part> parts;
  for (size_t i = 0; i < names.size(); i++) {
    // Parts are named by their zero-based index.
    EXPECT_EQ(names[i], VolumePartName(base, uint32_t(i), prefix.empty() ? "tav" : "sfx"));
    parts.push_back(ReadPart(names[i], password));
  }

  // Walk the pieces: reassemble every entry and check the flags between parts.
  std::map<std::string, Bytes> packedOf;
  // firstOf and lastOf point into parts, which no longer changes once this loop starts, so the
  // pointers stay valid.
  std::map<std::string, const Piece*> lastOf;
  std::map<std::string, const Piece*> firstOf;
  std::string open;  // the entry that continues into the next part
  for (size_t i = 0; i < parts.size(); i++) {
    SCOPED_TRACE("part " + std::to_string(i + 1));
    const Part& p = parts[i];
    EXPECT_FALSE(p.broken);
    EXPECT_TRUE(p.mainFlags & MainNumberedVolumes);
    EXPECT_EQ((p.mainFlags & MainSolid) != 0, c.solid);
    EXPECT_EQ((p.mainFlags & MainEncryptedHeaders) != 0, c.encryption == 2);
    ASSERT_TRUE(p.hasEnd);
    const bool last = i + 1 == parts.size();
    // Only the last part lacks the next-volume flag, and every end block carries its zero-based
    // part number.
    EXPECT_EQ(p.endFlags & EndNextVolume, last ? 0 : EndNextVolume);
    EXPECT_TRUE(p.endFlags & EndHasVolumeNumber);
    EXPECT_EQ(p.endNumber, i);
    ASSERT_FALSE(p.pieces.empty()) << "a part without progress";
    // The size: at most the volume size, unless one block alone overflows
    // an empty part (a header larger than the volume, or the comment).
    if (p.fileSize > c.volumeSize) {
      // Such an oversized part holds a single block, and a file block there carries at most one
      // byte of data.
      EXPECT_EQ(p.pieces.size(), 1u);
      const Piece& only = p.pieces[0];
      if (only.type == BlockFile) EXPECT_LE(only.packed.size(), 1u);
    }
    for (size_t k = 0; k < p.pieces.size(); k++) {
      const Piece& piece = p.pieces[k];
      const bool from = piece.flags & FileContinuedFromPrevious;
      const bool into = piece.flags & FileContinuesInNext;
      // A part opens with a continuation exactly when the previous part ended inside an entry, and
      // the continuation must be of that same entry.
      EXPECT_EQ(from, k == 0 && !open.empty()) << piece.name;
      if (from) EXPECT_EQ(piece.name, open);
      // Only a part's last piece may continue, never in the last part, and service blocks are
      // never split.
      EXPECT_FALSE(into && k + 1 != p.pieces.size()) << piece.name;
      EXPECT_FALSE(into && last) << piece.name;
      if (piece.type == BlockService) EXPECT_FALSE(from || into);
      if (into) {
        // A part that continues carries the CRC of its packed bytes.
        EXPECT_EQ(piece.dataCrc, Crc(piece.packed)) << piece.name;
        EXPECT_FALSE(piece.packed.empty());
      }
      if (from) {
        // Continuation pieces repeat the first piece's unpacked size, salt and flags, apart from
        // the two continuation bits.
        EXPECT_EQ(piece.unpacked, firstOf[piece.name]->unpacked);
        EXPECT_EQ(std::memcmp(piece.salt, firstOf[piece.name]->salt, 8), 0);
        EXPECT_EQ(piece.flags & ~(FileContinuedFromPrevious | FileContinuesInNext),
                  firstOf[piece.name]->flags & ~(FileContinuedFromPrevious | FileContinuesInNext));
      } else {
        // A piece that does not continue starts an entry, so finding its name already collected
        // means the entry was written twice.
        EXPECT_EQ(packedOf.count(piece.name), 0u) << "entry twice: " << piece.name;
        firstOf[piece.name] = &piece;
      }
      Bytes& all = packedOf[piece.name];
      all.insert(all.end(), piece.packed.begin(), piece.packed.end());
      lastOf[piece.name] = &piece;
      // open names the entry left unfinished at the end of the part, and is empty otherwise.
      open = into ? piece.name : std::string();
    }
  }
  // The last part must not leave an entry unfinished.
  EXPECT_TRUE(open.empty());

  ASSERT_EQ(packedOf.count("CMT"), 1u);
  EXPECT_EQ(packedOf["CMT"], (Bytes{'c', 'm', 't'}));
  // The comment is stored as given and comes first, as the first piece of the first part.
  EXPECT_EQ(parts[0].pieces[0].name, "CMT");
  for (const Input& in : tree) {
    SCOPED_TRACE(in.name);
    ASSERT_EQ(packedOf.count(in.name), 1u);
    Bytes data = packedOf[in.name];
    if (password && !in.directory) {
      // Encrypted data is padded to whole 16-byte blocks, so the 37-byte file occupies 48 bytes.
      // It is decrypted with the first piece's salt and cut back to the input size. Directories
      // carry no data and are skipped.
      EXPECT_EQ(data.size(), (in.data.size() + 15) / 16 * 16);
      data = Decrypt(data, password, firstOf[in.name]->salt);
      data.resize(std::min(data.size(), in.data.size()));
    }
    EXPECT_EQ(data, in.data);
    EXPECT_EQ(firstOf[in.name]->unpacked, int64_t(in.data.size()));
    // The whole file's CRC is in its last piece, while earlier pieces carry the CRC of their own
    // bytes.
    if (!in.directory) EXPECT_EQ(lastOf[in.name]->dataCrc, Crc(in.data));
  }
}

}  // namespace

TEST_F(VolumeWriterTest, PartsReadBackBlockByBlock) {
  // Cases below 200 bytes use the small tree, so a part can still make progress with only a byte
  // or so of data.
  const uint64_t tiny = MinimumVolumeSize(0, false, false);
  const Case cases[] = {
      {"tiny", tiny, false, 0, 0},
      {"tiny solid streamed", tiny, true, 0, 1},
      {"smaller than one header", 120, false, 0, 0},
      {"smaller than one header, bigger tree", 300, false, 0, 0},
      {"mid", 4096, false, 0, 0},
      {"mid solid streamed", 4096, true, 0, 1},
      {"mid solid, packed stream", 4096, true, 0, 2},
      {"tiny, packed stream", tiny, false, 0, 2},
      {"encrypted headers, packed stream", 2000, true, 2, 2},
      {"larger than the archive", 1 << 20, false, 0, 0},
      {"encrypted data, split inside a cipher block", 1001, false, 1, 0},
      {"encrypted data streamed", 1001, true, 1, 1},
      {"encrypted headers", 1500, false, 2, 0},
      {"encrypted headers streamed, tiny", MinimumVolumeSize(0, true, true), false, 2, 1},
  };
  // Each case writes under its own base name, so the sets do not overwrite each other.
  int index = 0;
  for (const Case& c : cases) {
    const bool tiny = c.volumeSize < 200;
    WriteAndCheck(c, Base + std::to_string(index++), tiny ? TinyTree() : SampleTree());
    // An ASSERT inside the helper returns only from the helper, so the loop stops here after a
    // fatal failure.
    if (HasFatalFailure()) return;
  }
  // Nothing but the parts: no temporary file is left.
  for (const std::string& name : FilesInFolder()) EXPECT_NE(name.find(".part"), std::string::npos) << name;
  for (const std::string& name : FilesInFolder()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(VolumeWriterTest, LargeStreamedFilePatchesHeadersAlreadyOnDisk) {
  // Parts above the writer's 1 MiB buffer: the part headers are patched in
  // the file, not in the buffer.
  const std::vector<Input> tree = {{"huge.bin", Pattern(5u << 20, 9)}};
  // A 5 MiB file in 1.5 MiB parts makes four parts, the last one partly filled; the first is
  // exactly the volume size.
  WriteAndCheck({"large", 1536u << 10, false, 0, 1}, Base, tree);
  WriteAndCheck({"large encrypted", 1536u << 10, false, 1, 1}, Base + "e", tree);
  WriteAndCheck({"large packed stream", 1536u << 10, false, 0, 2}, Base + "p", tree);
  EXPECT_EQ(fs::file_size(VolumePartName(Base, 0)), 1536u << 10);
  // The same behind a module: the first part's positions start after it.
  const Bytes module = Pattern(300000, 10);
  // The 300000-byte module counts toward the first part's 1.5 MiB, and the part begins with it.
  WriteAndCheck({"large after a module", 1536u << 10, false, 1, 1}, Base + "m", tree, module);
  const Bytes first = ReadAll(VolumePartName(Base + "m", 0, "sfx"));
  EXPECT_EQ(first.size(), 1536u << 10);
  EXPECT_TRUE(std::equal(module.begin(), module.end(), first.begin()));
}

TEST_F(VolumeWriterTest, EveryPartNamesTheNextAsTheReaderSteps) {
  // Covers each first-part extension and indexes 0 to 11, crossing from part9 to part10, with a
  // dot in the directory name that must not be taken for an extension.
  for (const char* first : {"tav", "exe", "sfx"}) {
    for (uint32_t i = 0; i < 12; i++) {
      char name[1024];
      // Copied into a writable buffer, because NameOfNextVolume rewrites the name in place.
      std::snprintf(name, sizeof name, "%s", VolumePartName("dir.v2/setup", i, first).c_str());
      ASSERT_TRUE(NameOfNextVolume(name, false, sizeof name));
      EXPECT_EQ(std::string(name), VolumePartName("dir.v2/setup", i + 1, first)) << first << " " << i;
    }
  }
}

TEST(VolumeNames, BaseFromTheGivenPath) {
  struct {
    const char* path;
    bool installer;
    const char* base;
  } cases[] = {
      {"out.tav", false, "out"},       {"out.TAV", false, "out"},          {"out", false, "out"},
      {"out.part1.tav", false, "out"}, {"out.part12", false, "out"},       {"a.b/out.zip", false, "a.b/out.zip"},
      {"setup.exe", true, "setup"},    {"setup.part1.exe", true, "setup"}, {"setup.sfx", true, "setup"},
      {"setup.exe", false, "setup.exe"}, {"dir/.tav", false, "dir/.tav"}, {".part3", false, ".part3"},
  };
  // The set extension is stripped in any letter case, along with a partN suffix; exe and sfx are
  // stripped only for an installer. A name whose file part would be left empty, as in dir/.tav and
  // .part3, is kept whole, and a dot in a directory does not count.
  for (const auto& c : cases) EXPECT_EQ(VolumeSetBase(c.path, c.installer), c.base) << c.path;
  EXPECT_EQ(VolumePartName("x", 0), "x.part1.tav");
  EXPECT_EQ(VolumePartName("x", 0, "exe"), "x.part1.exe");
  // Only the first part takes the given extension; later parts end in tav.
  EXPECT_EQ(VolumePartName("x", 9, "exe"), "x.part10.tav");
  // The installer extension is picked from the module's leading bytes.
  EXPECT_EQ(InstallerPartExtension(Bytes{'M', 'Z', 0}), "exe");
  EXPECT_EQ(InstallerPartExtension(Bytes{0x7F, 'E', 'L', 'F'}), "sfx");
}

TEST(VolumeSize, ParsedWithBinarySuffixes) {
  struct {
    const char* text;
    uint64_t size;  // 0: refused
  } cases[] = {
      {"1", 1},          {"4096", 4096},  {"10k", 10240},        {"10K", 10240}, {"3M", 3u << 20},
      {"2g", 2ull << 30}, {"0", 0},       {"0k", 0},             {"", 0},        {"k", 0},
      {"10kb", 0},       {"-5", 0},       {"1.5M", 0},           {" 5", 0},      {"5 ", 0},
      {"10T", 0},        {"99999999999999999999", 0},            {"5000000000G", 0},
  };
  // Suffixes k, M and G are powers of 1024 in either letter case, so 10k is 10240. Zero, empty
  // text, a bare or two-letter suffix, a sign, fractions, spaces, T and overlarge values are
  // refused.
  for (const auto& c : cases) {
    // Starts at 123 so a parsed value must overwrite it; a refused text must come with an error
    // message.
    uint64_t size = 123;
    std::string error;
    EXPECT_EQ(ParseVolumeSize(c.text, size, error), c.size != 0) << c.text;
    if (c.size != 0) EXPECT_EQ(size, c.size) << c.text;
    else EXPECT_FALSE(error.empty()) << c.text;
  }
}

TEST_F(VolumeWriterTest, StaleLaterPartsOfAnOlderSetGo) {
  // Plants a file under the name of the part with the given zero-based index.
  auto plant = [&](uint32_t index, const std::string& content) {
    std::ofstream(VolumePartName(Base, index), std::ios::binary) << content;
  };
  const std::string signature("Tav!\x1A\x07\x00", 7);
  // 3000 bytes in 2000-byte volumes make two parts. Older parts that directly follow them are
  // removed, from part3 up to the first gap; part6, beyond the missing part5, stays.
  plant(2, signature + "old");      // part3: removed
  plant(3, signature + "old");      // part4: removed
  plant(5, signature + "old");      // part6: after a gap, kept
  const std::vector<Input> tree = {{"f.bin", Pattern(3000, 4)}};
  WriteAndCheck({"two parts", 2000, false, 0, 0}, Base, tree);
  EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"set.part1.tav", "set.part2.tav", "set.part6.tav"}));

  // A file under a part's name that is not a part stays, and ends the search.
  plant(2, "not an archive");
  // Now part3 has no signature, so it is kept and the search stops there, leaving part4 even
  // though it starts with the signature.
  plant(3, signature + "old");
  WriteAndCheck({"again", 2000, false, 0, 0}, Base, tree);
  EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"set.part1.tav", "set.part2.tav", "set.part3.tav",
                                                       "set.part4.tav", "set.part6.tav"}));
}

TEST_F(VolumeWriterTest, AnAbandonedSetLeavesNothing) {
  {
    // Writer and set go out of scope without Finish or Commit; more than ten parts have been
    // started by then, and none stays on disk.
    VolumeSet set(Base, 200);
    ASSERT_TRUE(set.Open());
    ArchiveWriter w(&set);
    ASSERT_TRUE(w.AddFile("f.bin", Pattern(5000, 5)));
    EXPECT_GT(set.Parts(), 10u);
  }
  EXPECT_TRUE(FilesInFolder().empty());
}

TEST_F(VolumeWriterTest, InstallerModuleCountsInTheFirstPart) {
  const Bytes module = Pattern(3000, 6);
  // A 3000-byte module in 4000-byte volumes leaves about 1000 bytes of the first part for the
  // comment and the start of the file.
  VolumeSet set(Base, 4000, "sfx");
  ASSERT_TRUE(set.Open());
  ASSERT_TRUE(set.WritePrefix(module.data(), module.size()));
  ArchiveWriter w(&set);
  ASSERT_TRUE(w.AddComment(Bytes(50, 'x')));
  ASSERT_TRUE(w.AddFile("f.bin", Pattern(6000, 7)));
  ASSERT_TRUE(w.Finish());
  std::vector<std::string> names;
  // Three parts: the module part named sfx, then tav parts, the first two exactly at the volume
  // size.
  ASSERT_TRUE(set.Commit(true, &names));
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], Base + ".part1.sfx");
  EXPECT_EQ(names[1], Base + ".part2.tav");
  EXPECT_EQ(fs::file_size(names[0]), 4000u);
  EXPECT_EQ(fs::file_size(names[1]), 4000u);
  const Bytes first = ReadAll(names[0]);
  EXPECT_TRUE(std::equal(module.begin(), module.end(), first.begin()));
  // The first part reads back past its module prefix: the comment, then the start of f.bin
  // continuing into the next part.
  const Part p = ReadPart(names[0], nullptr);
  EXPECT_FALSE(p.broken);
  ASSERT_EQ(p.pieces.size(), 2u);
  EXPECT_EQ(p.pieces[0].name, "CMT");
  EXPECT_TRUE(p.pieces[1].flags & FileContinuesInNext);
#ifndef _WIN32
  // Outside Windows only the first part, which holds the module, is made executable.
  EXPECT_NE(fs::status(names[0]).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(names[1]).permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
}
