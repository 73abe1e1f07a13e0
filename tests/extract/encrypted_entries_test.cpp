// Encrypted archives end to end: made by the writer with a password (and
// fresh salts), read back by the extraction run through the key derivation and
// the CBC decryption of the packed-data pipe and of the header reader.
#include "archive/archive_reader.h"
#include "crypt/crc32.h"
#include "extract_fixture.h"
#include "pack/lz_encoder.h"

namespace extracttest {
namespace {

using tav::ArchiveWriter;
using tav::EntryOptions;

// A 127-byte password with characters beyond ASCII (code page 1252 bytes).
std::string LongPassword() {
  std::string p;
  while (p.size() < 120) p += "Kennwort-";
  p.resize(120);
  p += "\xE9\xFC\xF1\xE5\xDF\xE6\xA7";
  return p;
}

Bytes Text(size_t size) {
  Bytes b;
  for (size_t i = 0; i < size; i++) b.push_back(uint8_t("encrypted entries compress too "[i % 31]));
  return b;
}

// Adds `data` LZ-packed (solid continuation when `solid`).
void AddPacked(ArchiveWriter& w, tav::LzEncoder& encoder, const std::string& name, const Bytes& data, bool solid) {
  Bytes packed;
  ASSERT_TRUE(encoder.EncodeEntry(data.data(), data.size(), solid, packed));
  EntryOptions o;
  o.packMethod = encoder.Method();
  o.unpackVersion = tav::LzEncoder::kUnpackVersion;
  o.declaredUnpackedSize = data.size();
  o.dataCrc = ~Crc32Update(0xFFFFFFFFu, data.data(), data.size());
  if (solid) o.extraFlags |= tav::FileSolidEntry;
  ASSERT_TRUE(w.AddFile(name, packed, o)) << w.Error();
}

class EncryptedTest : public ExtractTest {
 protected:
  void Reset() {
    Sink.Lines.clear();
    Errors.Reset();
    fs::remove_all(Dest);
    fs::create_directories(Dest);
  }
};

// Stored entries of a whole number of cipher blocks and of a ragged size, an
// empty one, and packed data, with passwords of 1, 8 and 127 characters.
TEST_F(EncryptedTest, RoundTripsForEveryPasswordLength) {
  const Bytes even = TestBytes(4096, 3), ragged = TestBytes(1001, 4), packedText = Text(5000);
  for (const std::string& password : {std::string("x"), std::string("pa\xDFwort8"), LongPassword()}) {
    SCOPED_TRACE(password.size());
    Reset();
    ArchiveWriter w;
    ASSERT_TRUE(w.SetEncryption(password, false));
    w.AddFile("even.bin", even);
    w.AddFile("ragged.bin", ragged);
    w.AddFile("empty.bin", Bytes{});
    tav::LzEncoder encoder(3);
    AddPacked(w, encoder, "packed.txt", packedText, false);
    Password = password;
    ASSERT_EQ(Extract(w), 0);
    EXPECT_EQ(ReadAll(Dest / "even.bin"), even);
    EXPECT_EQ(ReadAll(Dest / "ragged.bin"), ragged);
    EXPECT_EQ(ReadAll(Dest / "empty.bin"), Bytes{});
    EXPECT_EQ(ReadAll(Dest / "packed.txt"), packedText);
    EXPECT_EQ(Sink.PasswordAsks, 0);
    // The data areas are padded to whole blocks and are not the plain bytes.
    const auto& blocks = w.Blocks();
    EXPECT_EQ(blocks[size_t(w.FindBlock(tav::BlockFile, 0))].dataSize, 4096u);
    EXPECT_EQ(blocks[size_t(w.FindBlock(tav::BlockFile, 1))].dataSize, 1008u);
    const Bytes& bytes = w.Bytes();
    const auto& first = blocks[size_t(w.FindBlock(tav::BlockFile, 0))];
    EXPECT_FALSE(std::equal(even.begin(), even.begin() + 64, bytes.begin() + std::ptrdiff_t(first.DataOffset())));
  }
}

// Without a password in the options the first encrypted entry asks; the
// answer serves every later entry.
TEST_F(EncryptedTest, PasswordIsAskedOncePerRun) {
  ArchiveWriter w;
  ASSERT_TRUE(w.SetEncryption("once", false));
  const Bytes a = TestBytes(300, 5), b = TestBytes(70000, 6);
  w.AddFile("a.bin", a);
  w.AddFile("b.bin", b);
  Sink.PasswordAnswer = "once";
  ASSERT_EQ(Extract(w), 0);
  EXPECT_EQ(Sink.PasswordAsks, 1);
  EXPECT_EQ(ReadAll(Dest / "a.bin"), a);
  EXPECT_EQ(ReadAll(Dest / "b.bin"), b);
}

TEST_F(EncryptedTest, WrongPasswordFailsEachEntryAndLeavesNoOutput) {
  ArchiveWriter w;
  ASSERT_TRUE(w.SetEncryption("right", false));
  w.AddFile("a.bin", TestBytes(100, 7));
  tav::LzEncoder encoder(2);
  AddPacked(w, encoder, "b.txt", Text(3000), false);
  Password = "wrong";
  EXPECT_EQ(Extract(w), 3);
  EXPECT_TRUE(Sink.HasError("CRC failed in the encrypted file a.bin (wrong password ?)"));
  EXPECT_TRUE(Sink.HasError("CRC failed in the encrypted file b.txt (wrong password ?)"));
  EXPECT_FALSE(fs::exists(Dest / "a.bin"));
  EXPECT_FALSE(fs::exists(Dest / "b.txt"));
}

// No password (the prompt was cancelled or left empty): the archive ends at
// the entry with "Wrong password" and exit code 1, also when a folder before
// it was made.
TEST_F(EncryptedTest, NoPasswordEndsTheArchive) {
  ArchiveWriter w;
  ASSERT_TRUE(w.SetEncryption("secret", false));
  w.AddDirectory("docs");
  w.AddFile("a.bin", TestBytes(100, 8));
  w.AddFile("b.bin", TestBytes(100, 9));
  EXPECT_EQ(Extract(w), 1);
  EXPECT_EQ(Sink.PasswordAsks, 1);
  EXPECT_EQ(Sink.ErrorLines(), std::vector<std::string>{"Wrong password for a.bin"});
  EXPECT_FALSE(fs::exists(Dest / "a.bin"));
}

TEST_F(EncryptedTest, DamagedCiphertextFailsTheCrcCheck) {
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed);
    Reset();
    ArchiveWriter w;
    ASSERT_TRUE(w.SetEncryption("pw", false));
    if (packed) {
      tav::LzEncoder encoder(3);
      AddPacked(w, encoder, "f.bin", Text(20000), false);
    } else {
      w.AddFile("f.bin", TestBytes(20000, 10));
    }
    w.Finish();
    w.CorruptData(w.FindBlock(tav::BlockFile));
    Password = "pw";
    EXPECT_EQ(Extract(w), 3);
    EXPECT_TRUE(Sink.HasError("CRC failed in the encrypted file f.bin (wrong password ?)"));
    EXPECT_FALSE(fs::exists(Dest / "f.bin"));
  }
}

// Each entry has its own fresh salt, and so its own key.
TEST_F(EncryptedTest, EntriesGetDistinctSalts) {
  ArchiveWriter w;
  ASSERT_TRUE(w.SetEncryption("pw", false));
  const Bytes same = TestBytes(64, 11);
  w.AddFile("one.bin", same);
  w.AddFile("two.bin", same);
  Password = "pw";
  ASSERT_EQ(Extract(w), 0);
  EXPECT_EQ(ReadAll(Dest / "one.bin"), same);
  EXPECT_EQ(ReadAll(Dest / "two.bin"), same);

  tav::ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchiveFile(ArchivePath.string().c_str()));
  std::vector<std::vector<uint8_t>> salts, data;
  while (reader.ReadBlock() > 0 && reader.LastBlockType == tav::BlockFile) {
    ASSERT_TRUE(reader.EntryRecord.HasFlag(tav::FileEncrypted));
    ASSERT_TRUE(reader.EntryRecord.HasFlag(tav::FileHasSalt));
    salts.emplace_back(reader.EntryRecord.Salt, reader.EntryRecord.Salt + 8);
    reader.SeekToNextBlock();
  }
  ASSERT_EQ(salts.size(), 2u);
  EXPECT_NE(salts[0], salts[1]);
  const Bytes& bytes = w.Bytes();
  const auto& b0 = w.Blocks()[size_t(w.FindBlock(tav::BlockFile, 0))];
  const auto& b1 = w.Blocks()[size_t(w.FindBlock(tav::BlockFile, 1))];
  EXPECT_FALSE(std::equal(bytes.begin() + std::ptrdiff_t(b0.DataOffset()),
                          bytes.begin() + std::ptrdiff_t(b0.DataOffset() + 64),
                          bytes.begin() + std::ptrdiff_t(b1.DataOffset())))
      << "equal plain data under different salts gives different ciphertext";
}

// A solid archive whose headers are encrypted too: names are not in the
// file, the right password reads everything, a wrong one stops at the first
// header after the main block.
TEST_F(EncryptedTest, SolidArchiveWithEncryptedHeaders) {
  tav::MainOptions main;
  main.solid = true;
  ArchiveWriter w(main);
  ASSERT_TRUE(w.SetEncryption("hidden", true));
  tav::LzEncoder encoder(3);
  const Bytes first = Text(7000), second = Text(9000);
  AddPacked(w, encoder, "dir\\first.txt", first, false);
  AddPacked(w, encoder, "second.txt", second, true);
  w.AddFile("stored.bin", TestBytes(33, 12));
  w.Finish();
  const Bytes& bytes = w.Bytes();
  const std::string needle = "second.txt";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()), bytes.end());

  Password = "hidden";
  ASSERT_EQ(Extract(w), 0);
  EXPECT_EQ(ReadAll(Dest / "dir" / "first.txt"), first);
  EXPECT_EQ(ReadAll(Dest / "second.txt"), second);
  EXPECT_EQ(ReadAll(Dest / "stored.bin"), TestBytes(33, 12));

  Reset();
  Password = "other";
  EXPECT_EQ(ExtractFile(ArchivePath), 3);
  EXPECT_TRUE(Sink.HasError("CRC failed in the encrypted file " + ArchivePath.string() + " (wrong password ?)"));
  EXPECT_TRUE(fs::is_empty(Dest));
}

// Encrypted headers cut anywhere, or with a flipped byte, end the archive with
// a message and a failure code, never with a read beyond what was read.
TEST_F(EncryptedTest, TruncatedOrDamagedEncryptedHeadersEndCleanly) {
  ArchiveWriter w;
  ASSERT_TRUE(w.SetEncryption("pw", true));
  w.AddFile("a.bin", TestBytes(40, 13));
  w.AddFile("b.bin", TestBytes(40, 14));
  w.Finish();
  const Bytes whole = w.Bytes();
  const size_t secondHeader = size_t(w.Blocks()[size_t(w.FindBlock(tav::BlockFile, 1))].offset);
  Password = "pw";
  // Cut inside the first header after the main block: that header fails.
  for (size_t cut : {size_t(20), size_t(27), size_t(28), size_t(40)}) {
    SCOPED_TRACE(cut);
    Reset();
    WriteAll(ArchivePath, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)));
    EXPECT_NE(ExtractFile(ArchivePath), 0);
    EXPECT_FALSE(fs::exists(Dest / "a.bin"));
  }
  // Cut inside the salt or the first cipher unit of the second header: the
  // archive ends there (a partial unit is never decrypted or used), after the
  // first entry.
  for (size_t cut : {secondHeader + 3, secondHeader + 8, secondHeader + 20}) {
    SCOPED_TRACE(cut);
    Reset();
    WriteAll(ArchivePath, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)));
    ExtractFile(ArchivePath);
    EXPECT_EQ(ReadAll(Dest / "a.bin"), TestBytes(40, 13));
    EXPECT_FALSE(fs::exists(Dest / "b.bin"));
  }
  Reset();
  Bytes damaged = whole;
  damaged[secondHeader + 12] ^= 0x40;
  WriteAll(ArchivePath, damaged);
  EXPECT_EQ(ExtractFile(ArchivePath), 3);
  EXPECT_EQ(ReadAll(Dest / "a.bin"), TestBytes(40, 13));
  EXPECT_FALSE(fs::exists(Dest / "b.bin"));
}

}  // namespace
}  // namespace extracttest
