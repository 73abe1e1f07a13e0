// The encrypted-header path of the reader, driven by a stand-in cipher: every
// header after the main block is preceded by an 8-byte salt and stored in
// whole 16-byte units.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/reader_fixtures.h"
#include "support/recording_sink.h"

using namespace readertest;
using tav::ArchiveReader;

namespace {

// XOR with one byte derived from the password and the salt: enough to tell a
// right key from a wrong one and to see that every unit is decrypted.
class XorDecryptor : public tav::HeaderDecryptor {
 public:
  void Key(const char* password, const uint8_t* salt, bool keepInput) override {
    KeyByte = uint8_t(password[0] ^ salt[0]);
    KeyCount++;
  }
  void DecryptInPlace(uint8_t* data, size_t size) override {
    EXPECT_EQ(size % 16, 0u);
    for (size_t i = 0; i < size; i++) data[i] ^= KeyByte;
  }
  uint8_t KeyByte = 0;
  int KeyCount = 0;
};

Bytes EncryptedBlock(const Bytes& header, char password, uint8_t salt0) {
  Bytes out{salt0, 1, 2, 3, 4, 5, 6, 7};
  Bytes padded = header;
  padded.resize((header.size() + 15) / 16 * 16, 0);
  for (uint8_t& b : padded) b ^= uint8_t(password ^ salt0);
  Append(out, padded);
  return out;
}

Bytes EncryptedArchive(char password) {
  Bytes a = Signature();
  Append(a, RawBlock(tav::BlockMain, tav::MainEncryptedHeaders, Bytes(6, 0)));
  RawEntry e;
  e.name = {'s', 'e', 'c', 'r', 'e', 't'};
  e.packed = 3;
  e.unpacked = 3;
  Append(a, EncryptedBlock(RawBlock(tav::BlockFile, 0, e.Body()), password, 0x40));
  Append(a, Bytes{0xD1, 0xD2, 0xD3});
  Append(a, EncryptedBlock(RawBlock(tav::BlockEnd, 0, {}), password, 0x41));
  return a;
}

}  // namespace

TEST(EncryptedHeaders, AreDecryptedWithThePassword) {
  RecordingSink sink;
  TempArchive file(EncryptedArchive('k'), "enc");
  XorDecryptor cipher;
  char password[tav::kPasswordCapacity] = "k";
  ArchiveReader reader;
  reader.SetHeaderDecryptor(&cipher);
  reader.UsePasswordBuffer(password);
  ASSERT_TRUE(OpenReader(reader, file));
  EXPECT_TRUE(reader.EncryptedHeaders);

  ASSERT_GT(reader.ReadBlock(), 0);
  EXPECT_STREQ(reader.EntryRecord.NarrowName, "secret");
  EXPECT_FALSE(reader.BrokenHeader);
  // Salt + padded header + data.
  const int64_t headerSize = 7 + 25 + 6;
  EXPECT_EQ(reader.NextBlock, reader.BlockStart + 8 + (headerSize + 15) / 16 * 16 + 3);
  ASSERT_TRUE(reader.Seek(reader.NextBlock - reader.EntryRecord.PackedSize, FILE_BEGIN));
  uint8_t data[3];
  ASSERT_EQ(reader.Read(data, 3), 3);
  EXPECT_EQ(data[0], 0xD1);
  reader.SeekToNextBlock();

  ASSERT_GT(reader.ReadBlock(), 0);
  EXPECT_EQ(reader.LastBlockType, tav::BlockEnd);
  reader.SeekToNextBlock();
  EXPECT_EQ(reader.ReadBlock(), 0);
  EXPECT_TRUE(sink.Lines.empty());
  EXPECT_EQ(Errors.ExitCode, 0);
}

TEST(EncryptedHeaders, WrongPasswordFailsTheFirstHeaderAndClosesTheArchive) {
  RecordingSink sink;
  TempArchive file(EncryptedArchive('k'), "encwrong");
  XorDecryptor cipher;
  char password[tav::kPasswordCapacity] = "w";
  ArchiveReader reader;
  reader.SetHeaderDecryptor(&cipher);
  reader.UsePasswordBuffer(password);
  ASSERT_TRUE(reader.Open(file.Path.c_str(), nullptr));
  // The look-ahead for a comment already reads the first header.
  EXPECT_TRUE(reader.OpenArchive(false));
  EXPECT_EQ(reader.Handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(reader.BrokenHeader);
  EXPECT_EQ(Errors.ExitCode, 3);
  EXPECT_EQ(sink.ErrorLines(),
            std::vector<std::string>{"CRC failed in the encrypted file " + file.Path + " (wrong password ?)"});
}

// Nobody gives a password for the headers (the prompt is cancelled): the
// archive cannot be read on and the run ends as stopped by the user.
TEST(EncryptedHeaders, WithoutAPasswordTheRunEndsAsStopped) {
  RecordingSink sink;
  TempArchive file(EncryptedArchive('k'), "encnone");
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(file.Path.c_str(), nullptr));
  EXPECT_EXIT(reader.OpenArchive(false), ::testing::ExitedWithCode(255), "");
}
