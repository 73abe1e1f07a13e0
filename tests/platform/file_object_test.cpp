/*
 * Exercises FileObject against real files in the per-test folder that TempFolderTest provides,
 * covering opening, creating, reading, writing, seeking, closing, the reporting variants and the
 * helpers built on them. Each open object is expected to enter the process-wide OpenFileTable and
 * leave it when closed. TearDown checks this after every test, so a leaked entry fails the test
 * that left it. CloseAllFiles is tested as a sweep over that table, and kOpenFileTableSize bounds
 * what the sweep can reach. On POSIX a last test caps the file size to force a short write and
 * follows the retry through the sink's AskRetryWrite.
 */
#include "platform/file_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/error_state.h"
#include "platform/stored_time.h"
#include "support/recording_sink.h"
#include "temp_folder_fixture.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace {

class FileObjectTest : public TempFolderTest {
 protected:
  void TearDown() override {
    // No test may leave its objects in the process-wide table.
    for (FileObject* slot : OpenFileTable) EXPECT_EQ(slot, nullptr);
    TempFolderTest::TearDown();
  }

  // Compares pointers only, so it answers whether this exact object holds a slot; an object opened
  // after the table is full is expected to be absent.
  bool InTable(const FileObject* file) const {
    for (FileObject* slot : OpenFileTable) {
      if (slot == file) return true;
    }
    return false;
  }
};

}  // namespace

// Reads follow short-read rules: with 6 of 10 bytes left, a 16-byte request returns 6, the next
// returns 0, and ReadByte at the end yields 0. Close is counted on every call, even on an object
// that is already closed.
TEST_F(FileObjectTest, OpenReadsAndRecordsTheNames) {
  WriteFileBytes("data.bin", "0123456789");
  FileObject file;
  ASSERT_TRUE(file.Open(PathOf("data.bin").c_str(), nullptr));
  EXPECT_FALSE(file.CreatedForWriting);
  EXPECT_STREQ(file.FileName, PathOf("data.bin").c_str());
  // Only a narrow name was given, so the wide name is expected to stay an empty string.
  EXPECT_EQ(file.WideFileName[0], WCHAR(0));
  EXPECT_TRUE(InTable(&file));

  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 6);
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(file.ReadByte(), 0);
  EXPECT_EQ(file.Length(), 10);
  EXPECT_FALSE(file.IsDevice());

  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(InTable(&file));
  EXPECT_EQ(file.CloseCount, 1u);
  EXPECT_TRUE(file.Close());  // already closed: still counted
  EXPECT_EQ(file.CloseCount, 2u);
}

// A failed Open leaves Handle invalid and the object out of the table, but FileName still holds
// first.bin, the name of the last successful open.
TEST_F(FileObjectTest, FailedOpenKeepsThePreviousNames) {
  WriteFileBytes("first.bin", "x");
  FileObject file;
  ASSERT_TRUE(file.Open(PathOf("first.bin").c_str(), nullptr));
  file.Close();
  EXPECT_FALSE(file.Open(PathOf("missing.bin").c_str(), nullptr));
  EXPECT_EQ(file.Handle, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(file.FileName, PathOf("first.bin").c_str());
  EXPECT_FALSE(InTable(&file));
}

// Given only a wide name, Open derives FileName from it, and WideFileName keeps the wide text
// exactly.
TEST_F(FileObjectTest, OpenByWideNameOnlyDerivesTheNarrowName) {
  WriteFileBytes("wide.bin", "w");
  std::basic_string<WCHAR> wide;
  // Each byte goes through unsigned char first; a plain char would sign-extend bytes above 0x7F
  // into large WCHAR values.
  for (char c : PathOf("wide.bin")) wide.push_back(WCHAR(static_cast<unsigned char>(c)));
  FileObject file;
  ASSERT_TRUE(file.Open(nullptr, wide.c_str()));
  EXPECT_STREQ(file.FileName, PathOf("wide.bin").c_str());
  EXPECT_EQ(std::basic_string<WCHAR>(file.WideFileName), wide);
}

// The root plus an 1100-character name is longer than the name buffers, so Create fails, sets
// ERROR_FILENAME_EXCED_RANGE as the last error and leaves Handle invalid.
TEST_F(FileObjectTest, NamesLongerThanTheBuffersAreRefused) {
  std::string longName = Root + "\\" + std::string(1100, 'n');
  FileObject file;
  EXPECT_FALSE(file.Create(longName.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(file.Handle, INVALID_HANDLE_VALUE);
}

// Opening an object that is already open closes the first file (CloseCount becomes 1) and reads
// from the new one, while the object keeps a single table slot.
TEST_F(FileObjectTest, ReopeningAnOpenObjectClosesItFirst) {
  WriteFileBytes("a.bin", "a");
  WriteFileBytes("b.bin", "b");
  FileObject file;
  ASSERT_TRUE(file.Open(PathOf("a.bin").c_str(), nullptr));
  ASSERT_TRUE(file.Open(PathOf("b.bin").c_str(), nullptr));
  EXPECT_EQ(file.CloseCount, 1u);
  EXPECT_EQ(file.ReadByte(), 'b');
  int entries = 0;
  // Counts slots holding this object; a second slot taken on reopen would make the count 2.
  for (FileObject* slot : OpenFileTable) entries += slot == &file;
  EXPECT_EQ(entries, 1);
}

// kept is closed before the block ends and keeps its three bytes. dropped is still open when its
// destructor runs, and as a created file it is removed, so a partly written output does not
// remain.
TEST_F(FileObjectTest, DestroyingAnOpenCreatedFileDeletesIt) {
  {
    FileObject kept;
    ASSERT_TRUE(kept.Create(PathOf("kept.bin").c_str(), nullptr));
    EXPECT_TRUE(kept.CreatedForWriting);
    kept.Write("abc", 3);
    kept.Close();
    FileObject dropped;
    ASSERT_TRUE(dropped.Create(PathOf("dropped.bin").c_str(), nullptr));
    dropped.Write("abc", 3);
  }
  EXPECT_EQ(ReadFileBytes("kept.bin"), "abc");
  EXPECT_FALSE(Exists("dropped.bin"));
}

// The parent folder nofolder does not exist, so creation fails. CreateOrReport still marks the
// object as created for writing and stores the name. It sets Errors.ExitCode to ExitCreate and
// writes exactly one error line, which names the path.
TEST_F(FileObjectTest, CreateOrReportRecordsTheCreateError) {
  RecordingSink sink;
  FileObject file;
  std::string name = PathOf("nofolder\\out.bin");
  EXPECT_FALSE(file.CreateOrReport(name.c_str(), nullptr));
  EXPECT_TRUE(file.CreatedForWriting);
  EXPECT_STREQ(file.FileName, name.c_str());
  EXPECT_EQ(Errors.ExitCode, ExitCreate);
  ASSERT_EQ(sink.ErrorLines().size(), 1u);
  EXPECT_NE(sink.ErrorLines()[0].find(name), std::string::npos);
}

// Unlike CreateOrReport, a failed OpenOrReport writes its one error line but leaves the exit code
// at 0.
TEST_F(FileObjectTest, OpenOrReportLeavesTheExitCode) {
  RecordingSink sink;
  FileObject file;
  EXPECT_FALSE(file.OpenOrReport(PathOf("missing.bin").c_str(), nullptr));
  EXPECT_EQ(Errors.ExitCode, 0);
  EXPECT_EQ(sink.ErrorLines().size(), 1u);
}

// The cases run in order on one object, so each FILE_CURRENT row starts where the previous row
// left off: 90 - 5 = 85, then 85 + 3 = 88. The last row seeks to 5 << 32 = 21474836480, far past
// the end of the 100-byte file, to show that the high 32 bits of the offset reach the system.
TEST_F(FileObjectTest, SeekFollowsTheMethods) {
  WriteFileBytes("hundred.bin", std::string(100, 'h'));
  FileObject file;
  ASSERT_TRUE(file.Open(PathOf("hundred.bin").c_str(), nullptr));
  struct Case {
    int64_t offset;
    int method;
    int64_t expected;
  } cases[] = {
      {-10, FILE_END, 90}, {-5, FILE_CURRENT, 85}, {3, FILE_CURRENT, 88},
      {0, FILE_END, 100},  {7, FILE_BEGIN, 7},     {int64_t(5) << 32, FILE_BEGIN, int64_t(5) << 32},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(file.Seek(c.offset, c.method)) << c.offset << " " << c.method;
    EXPECT_EQ(file.Tell(), c.expected) << c.offset << " " << c.method;
  }
  // A negative absolute position must fail; ReportErrors is off only around this call, so the
  // expected failure makes no report.
  file.ReportErrors = false;
  EXPECT_FALSE(file.Seek(-1, FILE_BEGIN));
  file.ReportErrors = true;
}

// With no handle, Seek returns true without doing anything, while Tell and Read return -1 and a
// non-empty Write fails.
TEST_F(FileObjectTest, ClosedObjectSeeksSilentlyButCannotTell) {
  FileObject file;
  EXPECT_TRUE(file.Seek(10, FILE_BEGIN));
  file.ReportErrors = false;
  EXPECT_EQ(file.Tell(), -1);
  char byte;
  EXPECT_EQ(file.Read(&byte, 1), -1);
  EXPECT_TRUE(file.Write(&byte, 0));  // nothing to write: the system is not called
  EXPECT_FALSE(file.Write(&byte, 1));
}

// SavedPosition seeks back on leaving its scope: 40 returns to 20. When the file was closed and
// another one opened inside the scope, the position 5 set on two.bin is kept.
TEST_F(FileObjectTest, SavedPositionRestoresUnlessTheFileWasClosed) {
  WriteFileBytes("one.bin", std::string(50, '1'));
  WriteFileBytes("two.bin", std::string(50, '2'));
  FileObject file;
  ASSERT_TRUE(file.Open(PathOf("one.bin").c_str(), nullptr));
  file.Seek(20, FILE_BEGIN);
  {
    SavedPosition saved(file);
    file.Seek(40, FILE_BEGIN);
  }
  EXPECT_EQ(file.Tell(), 20);
  // Length must not move the position; Tell reads 20 both before and after it.
  EXPECT_EQ(file.Length(), 50);
  EXPECT_EQ(file.Tell(), 20);
  {
    SavedPosition saved(file);
    file.Close();
    ASSERT_TRUE(file.Open(PathOf("two.bin").c_str(), nullptr));
    file.Seek(5, FILE_BEGIN);
  }
  EXPECT_EQ(file.Tell(), 5);
}

// Preallocate makes the new file 4096 bytes long and rewinds to 0. Truncate cuts at the current
// position, so after writing two bytes and seeking to 2, only "xy" remains on disk.
TEST_F(FileObjectTest, PreallocateSizesTheFileAndRewinds) {
  FileObject file;
  ASSERT_TRUE(file.Create(PathOf("pre.bin").c_str(), nullptr));
  file.Preallocate(4096);
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(file.Length(), 4096);
  file.Write("xy", 2);
  file.Seek(2, FILE_BEGIN);
  EXPECT_TRUE(file.Truncate());
  EXPECT_EQ(file.Length(), 2);
  file.Close();
  EXPECT_EQ(ReadFileBytes("pre.bin"), "xy");
}

// SetTimes receives the modification time, an unset StoredTime and a null pointer. The value read
// back is compared with StoredTimeToFileTime's own conversion of the same StoredTime.
TEST_F(FileObjectTest, SetTimesSetsTheModificationTime) {
  FileObject file;
  ASSERT_TRUE(file.Create(PathOf("timed.bin").c_str(), nullptr));
  StoredTime modified{2011, 6, 15, 12, 30, 20, 0};
  modified.Remainder = 1234500;
  StoredTime unset;
  ASSERT_TRUE(file.SetTimes(&modified, &unset, nullptr));
  FILETIME expected, actual;
  ASSERT_TRUE(StoredTimeToFileTime(modified, &expected));
  // The time is read through the handle, so this must happen before Close.
  ASSERT_TRUE(GetFileTime(file.Handle, nullptr, nullptr, &actual));
  file.Close();
  // File systems keep at least microseconds; compare to the second.
  uint64_t e = (uint64_t(expected.dwHighDateTime) << 32) | expected.dwLowDateTime;
  uint64_t a = (uint64_t(actual.dwHighDateTime) << 32) | actual.dwLowDateTime;
  // FILETIME counts 100-nanosecond intervals, so dividing by 10,000,000 gives whole seconds.
  EXPECT_EQ(e / 10000000, a / 10000000);
}

// The object is closed before SetAttributes is called, so the call can work only from the stored
// name; passing 0 clears the read-only bit again.
TEST_F(FileObjectTest, SetAttributesWorksByName) {
  FileObject file;
  ASSERT_TRUE(file.Create(PathOf("attr.bin").c_str(), nullptr));
  file.Close();
  EXPECT_TRUE(file.SetAttributes(FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesA(PathOf("attr.bin").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(file.SetAttributes(0));
  EXPECT_EQ(GetFileAttributesA(PathOf("attr.bin").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// CloseAllFiles invalidates both handles, keeps the input file and deletes the created output that
// was still open. It leaves the input's ReportErrors false and brings CloseAllDepth back to 0 when
// done.
TEST_F(FileObjectTest, CloseAllFilesClosesTheTableAndDeletesOutputs) {
  WriteFileBytes("input.bin", "in");
  FileObject input, output;
  ASSERT_TRUE(input.Open(PathOf("input.bin").c_str(), nullptr));
  ASSERT_TRUE(output.Create(PathOf("output.bin").c_str(), nullptr));
  EXPECT_TRUE(CloseAllFiles());
  EXPECT_EQ(input.Handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(output.Handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(input.ReportErrors);
  EXPECT_TRUE(Exists("input.bin"));
  EXPECT_FALSE(Exists("output.bin"));
  EXPECT_EQ(CloseAllDepth, 0);
}

// Opens kOpenFileTableSize + 1 objects on one file. The last object gets no slot but still reads
// normally. CloseAllFiles reaches only table entries and leaves its handle open, so the test
// closes it by hand.
TEST_F(FileObjectTest, FilesBeyondTheTableWorkButAreNotClosedByCloseAllFiles) {
  WriteFileBytes("shared.bin", "s");
  std::vector<std::unique_ptr<FileObject>> files;
  // Relies on the table starting empty, which TearDown checks after every earlier test; leftover
  // entries would make the table fill sooner.
  for (int i = 0; i < kOpenFileTableSize + 1; i++) {
    files.push_back(std::make_unique<FileObject>());
    ASSERT_TRUE(files.back()->Open(PathOf("shared.bin").c_str(), nullptr)) << i;
  }
  FileObject& extra = *files.back();
  EXPECT_FALSE(InTable(&extra));
  EXPECT_EQ(extra.ReadByte(), 's');
  EXPECT_TRUE(CloseAllFiles());
  EXPECT_EQ(files.front()->Handle, INVALID_HANDLE_VALUE);
  EXPECT_NE(extra.Handle, INVALID_HANDLE_VALUE);
  extra.Close();
}

#ifndef _WIN32
namespace {

// Lifts the file size limit when asked to retry, as a user freeing disk space.
class RetrySink : public RecordingSink {
 public:
  // Counts the question, removes both the soft and the hard file size limit, and returns true to
  // have the write tried again.
  bool AskRetryWrite(const char*) override {
    Asked++;
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &unlimited);
    return true;
  }
  int Asked = 0;
};

}  // namespace

// Writes "head", caps the file size at 100 bytes and then writes 200 more, so only part of the
// body fits at first. The sink must be asked exactly once, Tell must reach 204, and the file must
// hold head plus body exactly, with no piece written twice or shifted.
TEST_F(FileObjectTest, RetryAfterAPartialWriteWritesTheBufferOnceInPlace) {
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // AskRetryWrite raises the limit to unlimited, which works only when the hard limit already is
  // unlimited; otherwise the test could not undo its change and is skipped.
  if (saved.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the file size limit cannot be restored";
  RetrySink sink;
  // With SIGXFSZ ignored, going over the limit makes the write come back short or fail with EFBIG
  // instead of ending the process.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  FileObject file;
  ASSERT_TRUE(file.Create(PathOf("retry.bin").c_str(), nullptr));
  file.Write("head", 4);
  std::string body(200, 'b');
  // A repeating a-to-z pattern makes any repeated or shifted piece of the body show in the final
  // comparison, which a single repeated letter would hide.
  for (size_t i = 0; i < body.size(); i++) body[i] = char('a' + i % 26);
  struct rlimit limited = {100, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &limited);
  EXPECT_TRUE(file.Write(body.data(), body.size()));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(sink.Asked, 1);
  EXPECT_EQ(file.Tell(), 204);
  file.Close();
  EXPECT_EQ(ReadFileBytes("retry.bin"), "head" + body);
}
#endif
