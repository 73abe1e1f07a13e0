// UnpackServiceData through the reader: the archive comment is the usual case.
#include "extract_fixture.h"
#include "extract/packed_data_pipe.h"

namespace extracttest {
namespace {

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
    EXPECT_GT(reader.FindBlock(tav::BlockService), 0);
    return tav::UnpackServiceData(reader, &out, nullptr);
  }
};

TEST_F(ServiceDataTest, StoredDataIntoMemory) {
  Bytes text = TestBytes(70000, 9);  // more than one copy buffer
  DynArray<uint8_t> out;
  ASSERT_TRUE(UnpackComment(text, {}, out));
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.GetSize()), text);
  EXPECT_EQ(Errors.ExitCode, 0);
}

TEST_F(ServiceDataTest, EmptyDataIsSuccessWithoutDecoding) {
  DynArray<uint8_t> out;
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
  badMethod.packMethod = 0x36;
  tav::EntryOptions encrypted;
  encrypted.extraFlags = tav::FileEncrypted;
  const Case cases[] = {
      {"data CRC", badCrc, 3},
      {"header CRC", badHeader, 3},
      {"method", badMethod, 0},
      {"encrypted without password", encrypted, 0},
  };
  for (const Case& c : cases) {
    Errors.Reset();
    DynArray<uint8_t> out;
    EXPECT_FALSE(UnpackComment(Bytes{'h', 'i'}, c.options, out)) << c.what;
    EXPECT_EQ(out.GetSize(), 0) << c.what;
    // The header check in the reader itself records 1 for a bad header CRC.
    if (c.exitCode != 0) {
      EXPECT_EQ(Errors.ExitCode, c.exitCode) << c.what;
    }
  }
}

}  // namespace
}  // namespace extracttest
