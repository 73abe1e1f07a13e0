// UnpackServiceData through the reader: the archive comment is the usual case.
#include "extract_fixture.h"
#include "crypt/crc32.h"
#include "extract/packed_data_pipe.h"
#include "pack/lz_encoder.h"

namespace extracttest {
namespace {

// Tests UnpackServiceData on service blocks that ArchiveWriter builds and ArchiveReader reads
// back. Each test writes an archive to ArchivePath, opens it, and calls
// FindBlock(tav::BlockService) before unpacking, because unpacking reads from the block the reader
// last found. The tests cover stored data larger than one copy buffer, empty data, damaged or
// undecodable blocks with their exit codes, and size caps. Comment blocks ("CMT") are capped at
// kMaxCommentSize and other blocks at kMaxServiceDataInMemory, and a refused size must leave `out`
// unallocated.
class ServiceDataTest : public ExtractTest {
 protected:
  // Writes an archive whose first block is a "CMT" service block and unpacks
  // its data into `out`; returns the result of UnpackServiceData.
  bool UnpackComment(const Bytes& text, const tav::EntryOptions& options, DynArray<uint8_t>& out) {
    tav::ArchiveWriter w;
    w.AddService("CMT", text, options);
    w.AddFile("f.txt", Bytes{1});
    w.Finish();
    EXPECT_TRUE(w.WriteToPath(ArchivePath.string()));
    tav::ArchiveReader reader;
    EXPECT_TRUE(reader.OpenArchiveFile(ArchivePath.string().c_str()));
    // A result above zero means a service block was found, and the reader now sits on it for
    // UnpackServiceData.
    EXPECT_GT(reader.FindBlock(tav::BlockService), 0);
    return tav::UnpackServiceData(reader, &out, nullptr);
  }
};

TEST_F(ServiceDataTest, StoredDataIntoMemory) {
  Bytes text = TestBytes(70000, 9);  // more than one copy buffer
  DynArray<uint8_t> out;
  ASSERT_TRUE(UnpackComment(text, {}, out));
  // The output must match the input byte for byte, across every buffer refill.
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.GetSize()), text);
  EXPECT_EQ(Errors.ExitCode, 0);
}

TEST_F(ServiceDataTest, EmptyDataIsSuccessWithoutDecoding) {
  DynArray<uint8_t> out;
  // Starting from a non-empty array shows that empty data resets `out` to size 0 instead of
  // leaving old contents.
  out.SetSize(3);
  ASSERT_TRUE(UnpackComment(Bytes{}, {}, out));
  EXPECT_EQ(out.GetSize(), 0);
}

TEST_F(ServiceDataTest, Failures) {
  struct Case {
    const char* what;
    tav::EntryOptions options;
    int exitCode;
  };
  tav::EntryOptions badCrc;
  badCrc.badDataCrc = true;
  tav::EntryOptions badHeader;
  badHeader.badHeaderCrc = true;
  tav::EntryOptions badMethod;
  // This packMethod value is one that makes unpacking fail without setting an exit code.
  badMethod.packMethod = 0x36;
  tav::EntryOptions encrypted;
  encrypted.extraFlags = tav::FileEncrypted;
  // An exitCode of 0 here means the code is not checked (see the `if` below), not that it must
  // stay 0.
  const Case cases[] = {
      {"data CRC", badCrc, 3},
      {"header CRC", badHeader, 3},
      {"method", badMethod, 0},
      {"encrypted without password", encrypted, 0},
  };
  for (const Case& c : cases) {
    // Resetting on every pass keeps an exit code from an earlier case from leaking into the next
    // check.
    Errors.Reset();
    DynArray<uint8_t> out;
    EXPECT_FALSE(UnpackComment(Bytes{'h', 'i'}, c.options, out)) << c.what;
    // A failed unpack must leave `out` empty, whatever the cause.
    EXPECT_EQ(out.GetSize(), 0) << c.what;
    // The header check in the reader itself records 1 for a bad header CRC.
    if (c.exitCode != 0) {
      EXPECT_EQ(Errors.ExitCode, c.exitCode) << c.what;
    }
  }
}

TEST_F(ServiceDataTest, DeclaredSizeAboveTheMemoryCapIsRefusedBeforeAnyAllocation) {
  // Packed data that really expands past the comment cap, with its true CRC.
  const Bytes big(tav::kMaxCommentSize + 1, 'A');
  tav::LzEncoder encoder(1);
  Bytes packed;
  ASSERT_TRUE(encoder.EncodeEntry(big.data(), big.size(), false, packed));
  tav::EntryOptions honestlyBig;
  honestlyBig.packMethod = encoder.Method();
  honestlyBig.declaredUnpackedSize = big.size();
  // The CRC follows the usual CRC-32 form (start at all ones, invert the result), so the data is
  // valid and only the size cap can refuse it.
  honestlyBig.dataCrc = ~Crc32Update(0xFFFFFFFFu, big.data(), big.size());

  tav::EntryOptions gigabyte;
  gigabyte.declaredUnpackedSize = 1ull << 30;
  tav::EntryOptions aboveFourGiB;  // the low half alone (2) would pass
  aboveFourGiB.declaredUnpackedSize = 0x100000002ull;
  tav::EntryOptions unknown;
  unknown.unknownSize = true;
  tav::EntryOptions atTheCap;
  // The cap is inclusive: a declared size equal to kMaxCommentSize is accepted.
  atTheCap.declaredUnpackedSize = tav::kMaxCommentSize;
  tav::EntryOptions aclAtTheCap;
  // A block other than "CMT" is checked against the larger kMaxServiceDataInMemory, and its
  // refusal names the block as a file.
  aclAtTheCap.declaredUnpackedSize = tav::kMaxServiceDataInMemory;
  tav::EntryOptions aclAbove;
  aclAbove.declaredUnpackedSize = tav::kMaxServiceDataInMemory + 1;

  const char kCommentRefused[] = "The archive comment header is corrupt";
  struct Case {
    const char* what;
    const char* name;
    Bytes data;
    tav::EntryOptions options;
    const char* refusal;  // null: accepted
  };
  const Case cases[] = {
      {"comment expanding past the cap", "CMT", packed, honestlyBig, kCommentRefused},
      {"comment declaring 1 GiB", "CMT", Bytes{'h', 'i'}, gigabyte, kCommentRefused},
      {"comment declaring 4 GiB + 2", "CMT", Bytes{'h', 'i'}, aboveFourGiB, kCommentRefused},
      {"comment of unknown size", "CMT", Bytes{'h', 'i'}, unknown, kCommentRefused},
      {"comment at the cap", "CMT", Bytes{'h', 'i'}, atTheCap, nullptr},
      {"ACL block at its cap", "ACL", Bytes{'h', 'i'}, aclAtTheCap, nullptr},
      {"ACL block above its cap", "ACL", Bytes{'h', 'i'}, aclAbove, "The file \"ACL\" header is corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the sink makes HasError see only this case's messages.
    Sink.Lines.clear();
    Errors.Reset();
    tav::ArchiveWriter w;
    w.AddService(c.name, c.data, c.options);
    // Unlike UnpackComment, no file entry follows, so the service block is the archive's only
    // entry.
    w.Finish();
    ASSERT_TRUE(w.WriteToPath(ArchivePath.string()));
    tav::ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchiveFile(ArchivePath.string().c_str()));
    ASSERT_GT(reader.FindBlock(tav::BlockService), 0);
    DynArray<uint8_t> out;
    const bool unpacked = tav::UnpackServiceData(reader, &out, nullptr);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(unpacked);
      EXPECT_EQ(Bytes(out.Data(), out.Data() + out.GetSize()), c.data);
      EXPECT_EQ(Errors.ExitCode, 0);
    } else {
      EXPECT_FALSE(unpacked);
      EXPECT_EQ(out.GetSize(), 0);
      EXPECT_EQ(out.GetCapacity(), 0);  // nothing was allocated for it
      EXPECT_TRUE(Sink.HasError(c.refusal));
      // Every size refusal records exit code 3, the same code as a CRC failure.
      EXPECT_EQ(Errors.ExitCode, 3);
    }
  }
}

}  // namespace
}  // namespace extracttest
