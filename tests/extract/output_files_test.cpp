// Existing outputs: the replace prompt and its answers, read-only files, files
// standing where a folder goes.
#include <algorithm>

#include "extract_fixture.h"

namespace extracttest {
namespace {

using tav::ArchiveWriter;

class ReplaceTest : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    WriteAll(Dest / "sub" / "f.txt", Bytes{'o', 'l', 'd'});
  }
  int ExtractNew() {
    ArchiveWriter w;
    w.AddFile("sub\\f.txt", Bytes{'n', 'e', 'w'});
    w.AddFile("g.txt", Bytes{'g'});
    return Extract(w);
  }
};

TEST_F(ReplaceTest, YesReplaces) {
  // Answers are used in order, one per prompt. Asked records the full path each prompt named,
  // written with backslashes after Dest.
  Sink.Answers = {{'Y', ""}};
  EXPECT_EQ(ExtractNew(), 0);
  ASSERT_EQ(Sink.Asked.size(), 1u);
  EXPECT_EQ(Sink.Asked[0], (Dest.string() + "\\sub\\f.txt"));
  EXPECT_EQ(ReadAll(Dest / "sub" / "f.txt"), (Bytes{'n', 'e', 'w'}));
}

TEST_F(ReplaceTest, YesReplacesAReadOnlyFile) {
  std::string path = (Dest / "sub" / "f.txt").string();
  // The existing file is made read-only first. Yes must still replace its contents.
  ASSERT_TRUE(SetPathAttributes(path.c_str(), nullptr, FILE_ATTRIBUTE_READONLY));
  Sink.Answers = {{'Y', ""}};
  EXPECT_EQ(ExtractNew(), 0);
  EXPECT_EQ(ReadAll(Dest / "sub" / "f.txt"), (Bytes{'n', 'e', 'w'}));
}

TEST_F(ReplaceTest, NoKeepsTheExistingFileSilently) {
  // No keeps the old contents, logs no error line, and lets the run go on to g.txt.
  Sink.Answers = {{'N', ""}};
  EXPECT_EQ(ExtractNew(), 0);
  EXPECT_EQ(ReadAll(Dest / "sub" / "f.txt"), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(Sink.ErrorLines().empty());
  EXPECT_EQ(ReadAll(Dest / "g.txt"), Bytes{'g'});
}

TEST_F(ReplaceTest, RenameToABareNameStaysInTheEntrysFolder) {
  // A rename answer without a folder part is resolved in the entry's own folder "sub", not in the
  // destination root.
  Sink.Answers = {{'R', "renamed.txt"}};
  EXPECT_EQ(ExtractNew(), 0);
  EXPECT_EQ(ReadAll(Dest / "sub" / "f.txt"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(ReadAll(Dest / "sub" / "renamed.txt"), (Bytes{'n', 'e', 'w'}));
}

TEST_F(ReplaceTest, RenameToAnExistingNameAsksAgain) {
  WriteAll(Dest / "sub" / "taken.txt", Bytes{'t'});
  // taken.txt already exists, so the first rename triggers a second prompt for that path.
  // taken.txt is left untouched, and the data goes to free.txt.
  Sink.Answers = {{'R', "taken.txt"}, {'R', "free.txt"}};
  EXPECT_EQ(ExtractNew(), 0);
  ASSERT_EQ(Sink.Asked.size(), 2u);
  EXPECT_EQ(Sink.Asked[1], (Dest.string() + "\\sub\\taken.txt"));
  EXPECT_EQ(ReadAll(Dest / "sub" / "taken.txt"), Bytes{'t'});
  EXPECT_EQ(ReadAll(Dest / "sub" / "free.txt"), (Bytes{'n', 'e', 'w'}));
}

TEST_F(ReplaceTest, RenameWithAFolderPartReplacesTheWholePath) {
  std::string target = (Root / "elsewhere.txt").string();
  // A rename answer with a folder part replaces the whole output path, even one outside Dest.
  Sink.Answers = {{'R', target}};
  EXPECT_EQ(ExtractNew(), 0);
  EXPECT_EQ(ReadAll(Root / "elsewhere.txt"), (Bytes{'n', 'e', 'w'}));
}

TEST_F(ReplaceTest, CancelEndsTheRunWith255) {
  Sink.Answers = {{'C', ""}};
  // EXPECT_EXIT runs the call in a child process, because Cancel ends the process itself with code
  // 255.
  EXPECT_EXIT(ExtractNew(), ::testing::ExitedWithCode(255), "");
}

TEST_F(ExtractTest, FileInTheWayOfAFolderIsReplacedAfterYes) {
  // A plain file named d stands where folder d must go. Yes replaces it with a folder, and
  // d\\in.txt goes inside.
  WriteAll(Dest / "d", Bytes{'x'});
  Sink.Answers = {{'Y', ""}};
  ArchiveWriter w;
  w.AddDirectory("d");
  w.AddFile("d\\in.txt", Bytes{'i'});
  EXPECT_EQ(Extract(w), 0);
  EXPECT_TRUE(fs::is_directory(Dest / "d"));
  EXPECT_EQ(ReadAll(Dest / "d" / "in.txt"), Bytes{'i'});
}

TEST_F(ExtractTest, FileInTheWayOfAFolderKeptAfterNo) {
  WriteAll(Dest / "d", Bytes{'x'});
  // After No the file d is kept, the folder entry reports "Cannot create folder", and the code is
  // 9.
  Sink.Answers = {{'N', ""}};
  ArchiveWriter w;
  w.AddDirectory("d");
  EXPECT_EQ(Extract(w), 9);
  EXPECT_TRUE(Sink.HasError("Cannot create folder " + Dest.string() + "\\d"));
  EXPECT_EQ(ReadAll(Dest / "d"), Bytes{'x'});
}

// Links in the destination: fs::create_symlink needs a right that Windows
// accounts may lack; without it there is nothing to test.
class LinkTest : public ExtractTest {
 protected:
  // sub becomes a folder link to Root/outside and file.txt a link to outside/victim.txt, with
  // targets relative to Dest. ec carries the first failure, so the file link is tried only after
  // the folder link worked.
  void SetUp() override {
    ExtractTest::SetUp();
    WriteAll(Root / "outside" / "victim.txt", Bytes{'v'});
    std::error_code ec;
    fs::create_directory_symlink(fs::path("..") / "outside", Dest / "sub", ec);
    if (!ec) fs::create_symlink(fs::path("..") / "outside" / "victim.txt", Dest / "file.txt", ec);
    if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();
  }
};

TEST_F(LinkTest, NothingIsWrittenThroughALinkInTheDestination) {
  Sink.Answers = {{'Y', ""}, {'Y', ""}};
  ArchiveWriter w;
  w.AddFile("sub\\planted.txt", Bytes{'p'});
  w.AddFile("file.txt", Bytes{'n', 'e', 'w'});
  w.AddFile("sub\\deeper\\planted.txt", Bytes{'p'});
  // Entries below the linked sub fail with "Cannot create" and code 9. The tree shows nothing new
  // beside victim.txt, whose contents stay 'v'.
  EXPECT_EQ(Extract(w), 9);
  EXPECT_EQ(TreeBelowRoot(), (std::vector<std::string>{"a.tav", "out", "out/file.txt", "out/sub", "outside",
                                                       "outside/victim.txt"}));
  EXPECT_EQ(ReadAll(Root / "outside" / "victim.txt"), Bytes{'v'});
  // The link at the file's own name was replaced by a real file.
  EXPECT_FALSE(fs::is_symlink(Dest / "file.txt"));
  EXPECT_EQ(ReadAll(Dest / "file.txt"), (Bytes{'n', 'e', 'w'}));
  EXPECT_TRUE(Sink.HasError("Cannot create " + Dest.string() + "\\sub\\planted.txt"));
  EXPECT_TRUE(Sink.HasError("Cannot create " + Dest.string() + "\\sub\\deeper\\planted.txt"));
}

TEST_F(LinkTest, ALinkWhereAFolderGoesIsReplacedByARealFolderAfterYes) {
  // One Yes is queued and exactly one prompt is expected, for the link at sub. The link becomes a
  // real folder, and in.txt is written there, not in outside.
  Sink.Answers = {{'Y', ""}};
  ArchiveWriter w;
  w.AddDirectory("sub");
  w.AddFile("sub\\in.txt", Bytes{'i'});
  EXPECT_EQ(Extract(w), 0);
  ASSERT_EQ(Sink.Asked.size(), 1u);
  EXPECT_FALSE(fs::is_symlink(Dest / "sub"));
  EXPECT_EQ(ReadAll(Dest / "sub" / "in.txt"), Bytes{'i'});
  EXPECT_FALSE(fs::exists(Root / "outside" / "in.txt"));
}

TEST_F(LinkTest, ALinkWhereAFolderGoesIsKeptAfterNo) {
  // No answer is queued here. The link is kept, the folder entry fails with code 9, and in.txt
  // must not appear through the link.
  ArchiveWriter w;
  w.AddDirectory("sub");
  w.AddFile("sub\\in.txt", Bytes{'i'});
  EXPECT_EQ(Extract(w), 9);
  EXPECT_TRUE(fs::is_symlink(Dest / "sub"));
  EXPECT_FALSE(fs::exists(Root / "outside" / "in.txt"));
  EXPECT_TRUE(Sink.HasError("Cannot create folder " + Dest.string() + "\\sub"));
}

// Names that Windows takes for devices or streams are repaired before they
// reach the file system there (reported, exit code 9, then written under the
// repaired name); elsewhere they are ordinary names and are kept.
TEST_F(ExtractTest, DeviceNamesAndStreamsGetRepairedNamesOnWindowsOnly) {
  // On Windows a reserved device name gets a leading '_' in whatever folder it stands, and ':'
  // becomes '_'. "console.txt" shows that a name merely starting with a device name is left as it
  // is.
  struct Case {
    const char* entry;
    const char* onWindows;  // the name on disk, '/' separated
  } cases[] = {
      {"NUL", "_NUL"},
      {"COM1", "_COM1"},
      {"con.txt", "_con.txt"},
      {"Lpt3.log", "_Lpt3.log"},
      {"aux .txt", "_aux .txt"},
      {"readme.txt:x", "readme.txt_x"},
      {"sub\\prn\\in.txt", "sub/_prn/in.txt"},
      {"console.txt", "console.txt"},
  };
  ArchiveWriter w;
  for (const Case& c : cases) w.AddFile(c.entry, Bytes{'d'});
  w.AddDirectory("CON");
  EXPECT_EQ(Extract(w), kDeviceNamesReserved ? 9 : 0);
  for (const Case& c : cases) {
    std::string onDisk = c.entry;
    std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
    if (kDeviceNamesReserved) onDisk = c.onWindows;
    EXPECT_EQ(ReadAll(Dest / fs::path(onDisk)), Bytes{'d'}) << c.entry;
    // Only an entry whose name changed on disk is expected to log "Cannot create" for its original
    // path. This keeps console.txt, and every entry off Windows, free of errors.
    const bool repaired = kDeviceNamesReserved && onDisk != c.entry;
    std::string original = Dest.string() + "\\" + c.entry;
    EXPECT_EQ(Sink.HasError("Cannot create " + original), repaired) << c.entry;
  }
  // A folder entry named CON is repaired in the same way, to _CON, and reports "Cannot create
  // folder".
  EXPECT_TRUE(fs::is_directory(Dest / (kDeviceNamesReserved ? "_CON" : "CON")));
  EXPECT_EQ(Sink.HasError("Cannot create folder " + Dest.string() + "\\CON"), kDeviceNamesReserved);
}

}  // namespace
}  // namespace extracttest
