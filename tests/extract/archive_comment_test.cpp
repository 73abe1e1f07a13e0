// The archive comment as the installer receives it: where it is looked for,
// its stored forms (plain or packed, single-byte or UTF-16), the archives that
// have none, and the module image with the archive appended to it.
#include <cstring>
#include <string>

#include "archive/archive_reader.h"
#include "extract/archive_comment.h"
#include "extract/packed_data_pipe.h"
#include "extract_fixture.h"
#include "platform/codepage.h"

namespace extracttest {
namespace {

// Error text that Load is expected to log when the file holds no archive; checked at the end of
// ModuleWithoutAnArchiveIsReported.
const char kUnknownArchive[] = "The archive is either in unknown format or damaged";

Bytes Utf16Le(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The ANSI form of `wide` on this system: what a single-byte comment holds.
std::string AnsiOf(const std::u16string& wide) {
  // WideToAnsi reads a zero-terminated wide string, so the terminator is appended here; the ANSI
  // result must fit in 1024 bytes, and a failed conversion is reported by EXPECT_TRUE rather than
  // stopping the test.
  std::vector<WCHAR> w(wide.begin(), wide.end());
  w.push_back(0);
  char ansi[1024];
  EXPECT_TRUE(WideToAnsi(w.data(), ansi, sizeof ansi));
  return ansi;
}

// A script with text beyond ASCII, long and repetitive enough to pack well.
std::u16string SampleScript() {
  // The two accented letters make the single-byte and UTF-16 forms differ, and the 20 identical
  // lines make the text compress, which EveryStoredFormGivesTheSameAnsiText checks for its packed
  // cases.
  std::u16string s = u"Title=Caf\u00e9 \u00fcber alles\r\nText\r\n{\r\n";
  for (int i = 0; i < 20; i++) s += u"Line of the welcome text that repeats\r\n";
  return s + u"}\r\nSilent=1\r\n";
}

class CommentTest : public ExtractTest {
 protected:
  // LoadComment on `path`; checks that the length and the zero-terminated
  // text agree and returns the text.
  std::string Load(const fs::path& path) {
    DynArray<char> text;
    const int32_t length = tav::LoadComment(path.string().c_str(), text);
    // A length of 0 means the archive has no usable comment, and the array must then be empty
    // rather than holding a lone terminator.
    if (length == 0) {
      EXPECT_EQ(text.GetSize(), 0);
      return std::string();
    }
    // Otherwise the array holds the text plus one terminating zero, and strlen equal to the length
    // proves the text itself has no zero inside it.
    EXPECT_EQ(text.GetSize(), length + 1);
    EXPECT_EQ(text.Data()[length], 0);
    EXPECT_EQ(std::strlen(text.Data()), size_t(length));
    return std::string(text.Data(), size_t(length));
  }

  std::string LoadArchive(tav::ArchiveWriter& w) {
    // Finish must come before WriteToPath, because the archive's bytes are written from the
    // finished writer.
    w.Finish();
    EXPECT_TRUE(w.WriteToPath(ArchivePath.string()));
    return Load(ArchivePath);
  }
};

TEST_F(CommentTest, EveryStoredFormGivesTheSameAnsiText) {
  const std::u16string script = SampleScript();
  const std::string expected = AnsiOf(script);
  ASSERT_NE(expected.find("Title=Caf"), std::string::npos);
  struct Case {
    const char* what;
    bool utf16;
    int level;
  };
  const Case cases[] = {
      {"stored single-byte", false, 0},
      {"stored UTF-16", true, 0},
      {"packed single-byte", false, 3},
      {"packed UTF-16", true, 5},
  };
  for (const Case& c : cases) {
    // Reset for each case so that ExitCode reflects only this case's archive and no earlier one.
    Errors.Reset();
    // The UTF-16 cases store the wide script, while the single-byte cases store its ANSI
    // conversion, so all four are compared against the same ANSI text.
    const Bytes text = c.utf16 ? Utf16Le(script) : AsBytes(expected);
    tav::ArchiveWriter w;
    ASSERT_TRUE(w.AddComment(text, tav::CommentOptions{c.utf16, c.level})) << c.what;
    w.AddFile("f.txt", Bytes{1, 2, 3});
    const tav::BlockInfo& block = w.Blocks()[size_t(w.FindBlock(tav::BlockService))];
    // For a packed level, the service block's data must be smaller than the text; otherwise this
    // case would only test the stored path again.
    if (c.level > 0) {
      ASSERT_LT(block.dataSize, text.size()) << c.what << ": the comment was not packed";
    }
    EXPECT_EQ(LoadArchive(w), expected) << c.what;
    EXPECT_EQ(Errors.ExitCode, 0) << c.what;
  }
}

TEST_F(CommentTest, TextEndsAtItsFirstZeroCharacter) {
  struct Case {
    const char* what;
    Bytes text;
    bool utf16;
  };
  const Case cases[] = {
      {"single-byte with a zero", AsBytes(std::string("Silent=1\0junk", 13)), false},
      {"UTF-16 with a zero unit", Utf16Le(std::u16string(u"Silent=1\0junk", 13)), true},
      {"UTF-16 with an odd last byte", [] {
         // A UTF-16 text with one byte left over: the unpaired last byte must not show up in the
         // result.
         Bytes b = Utf16Le(u"Silent=1");
         b.push_back('x');
         return b;
       }(), true},
  };
  for (const Case& c : cases) {
    tav::ArchiveWriter w;
    ASSERT_TRUE(w.AddComment(c.text, c.utf16));
    EXPECT_EQ(LoadArchive(w), "Silent=1") << c.what;
  }
}

TEST_F(CommentTest, CommentIsFoundAmongTheServiceBlocksAfterTheMainBlock) {
  struct Case {
    const char* what;
    bool oldFlag;
    bool otherServiceFirst;
  };
  const Case cases[] = {
      {"another service block before it", false, true},
      // The old form's flag does not hide the "CMT" block that follows.
      {"old-form flag set as well", true, false},
  };
  for (const Case& c : cases) {
    tav::MainOptions main;
    main.oldCommentFlag = c.oldFlag;
    tav::ArchiveWriter w(main);
    // The "XYZ" service block is placed before the comment, so the lookup has to go past a service
    // block with another name.
    if (c.otherServiceFirst) w.AddService("XYZ", Bytes{9, 9});
    ASSERT_TRUE(w.AddComment(AsBytes("Path=C:\\Tools")));
    w.AddFile("f.txt", Bytes{1});
    EXPECT_EQ(LoadArchive(w), "Path=C:\\Tools") << c.what;
  }
}

TEST_F(CommentTest, ArchivesWithoutAUsableComment) {
  struct Case {
    const char* what;
    void (*build)(tav::ArchiveWriter&);
    int exitCode;
  };
  const Case cases[] = {
      {"no comment at all", [](tav::ArchiveWriter& w) { w.AddFile("f.txt", Bytes{1}); }, 0},
      {"old form only",
       [](tav::ArchiveWriter& w) {
         w.Main().oldComment = AsBytes("Silent=1");
         w.AddFile("f.txt", Bytes{1});
       },
       0},
      {"\"CMT\" after a file block",
       [](tav::ArchiveWriter& w) {
         w.AddFile("f.txt", Bytes{1});
         // Placed after a file block, this "CMT" block lies outside the service blocks that follow
         // the main block, so it is not found.
         w.AddService("CMT", AsBytes("Silent=1"));
       },
       0},
      {"0-byte comment", [](tav::ArchiveWriter& w) { w.AddComment(Bytes{}); }, 0},
      {"damaged comment CRC",
       [](tav::ArchiveWriter& w) {
         tav::EntryOptions o;
         o.badDataCrc = true;
         w.AddService("CMT", AsBytes("Silent=1"), o);
       },
       3},
      {"damaged comment header",
       [](tav::ArchiveWriter& w) {
         tav::EntryOptions o;
         o.badHeaderCrc = true;
         w.AddService("CMT", AsBytes("Silent=1"), o);
       },
       0},
      {"encrypted, no password yet",
       [](tav::ArchiveWriter& w) {
         tav::EntryOptions o;
         o.extraFlags = tav::FileEncrypted;
         w.AddService("CMT", AsBytes("Silent=1"), o);
       },
       0},
      {"unsupported method",
       [](tav::ArchiveWriter& w) {
         tav::EntryOptions o;
         o.packMethod = 0x36;
         w.AddService("CMT", AsBytes("Silent=1"), o);
       },
       0},
  };
  for (const Case& c : cases) {
    // The log is cleared for each case so that the check below sees only this case's lines.
    Sink.Lines.clear();
    tav::ArchiveWriter w;
    c.build(w);
    EXPECT_EQ(LoadArchive(w), "") << c.what;
    EXPECT_EQ(Errors.ExitCode, c.exitCode) << c.what;
    // The reasons have no text of their own: nothing reaches the log.
    for (const std::string& line : Sink.ErrorLines()) EXPECT_EQ(line, "") << c.what;
  }
}

TEST_F(CommentTest, DeclaredSizeBeyondTheDataKeepsOnlyTheData) {
  // A stored block that promises more than it holds, with the CRC of what it
  // holds: the text is the bytes that were there, nothing after them.
  tav::EntryOptions o;
  // The block declares 4000 unpacked bytes but carries only the 8 bytes of "Silent=1".
  o.declaredUnpackedSize = 4000;
  tav::ArchiveWriter w;
  w.AddService("CMT", AsBytes("Silent=1"), o);
  EXPECT_EQ(LoadArchive(w), "Silent=1");
  // The unpacked array itself holds no unfilled bytes after the text (which
  // the cut at the first zero might otherwise hide).
  tav::ArchiveReader reader;
  // Reopens the written archive and unpacks the comment block directly, so the exact size of the
  // array can be checked and not just its text up to the first zero.
  ASSERT_TRUE(reader.OpenArchiveFile(ArchivePath.string().c_str()));
  ASSERT_GT(reader.FindServiceBlock("CMT"), 0);
  DynArray<uint8_t> data;
  ASSERT_TRUE(tav::UnpackServiceData(reader, &data, nullptr));
  EXPECT_EQ(std::string(data.Data(), data.Data() + data.GetSize()), "Silent=1");
}

TEST_F(CommentTest, ModuleImageGivesTheScriptOfItsArchive) {
  // 70000 pseudo-random bytes from seed 5 stand for the module that comes before the archive.
  Bytes module = TestBytes(70000, 5);
  for (uint8_t& b : module)
    if (b == 'T') b = 'x';  // no signature inside the module's own bytes
  tav::ArchiveWriter w;
  const std::u16string script = SampleScript();
  ASSERT_TRUE(w.AddComment(Utf16Le(script), tav::CommentOptions{true, 3}));
  w.AddFile("f.txt", Bytes{1});
  w.Finish();
  // The image is the module followed directly by the whole archive, so the comment can only be
  // found by looking past the module's bytes.
  Bytes image = module;
  image.insert(image.end(), w.Bytes().begin(), w.Bytes().end());
  const fs::path path = Root / "setup.bin";
  WriteAll(path, image);

  Errors.SetCode(ExitCrc);  // left over from before: reading the comment starts afresh
  EXPECT_EQ(Load(path), AnsiOf(script));
  EXPECT_EQ(Errors.ExitCode, 0);
}

TEST_F(CommentTest, ModuleWithoutAnArchiveIsReported) {
  // A file with no archive in it must give the unknown-format message.
  const fs::path path = Root / "setup.bin";
  WriteAll(path, TestBytes(5000, 7));
  EXPECT_EQ(Load(path), "");
  EXPECT_TRUE(Sink.HasError(kUnknownArchive));

  Sink.Lines.clear();
  // A path that does not exist must give exactly one error line, and that line must start with
  // "Cannot open ".
  EXPECT_EQ(Load(Root / "missing.bin"), "");
  ASSERT_EQ(Sink.ErrorLines().size(), 1u);
  // rfind with position 0 returns 0 only when the line begins with the given prefix.
  EXPECT_EQ(Sink.ErrorLines()[0].rfind("Cannot open ", 0), 0u) << Sink.ErrorLines()[0];
}

TEST_F(CommentTest, ReadCommentGivesTheWideFormAndKeepsThePosition) {
  struct Case {
    const char* what;
    bool utf16;
  };
  const std::u16string script = SampleScript();
  for (const Case& c : {Case{"single-byte", false}, Case{"UTF-16", true}}) {
    tav::ArchiveWriter w;
    ASSERT_TRUE(w.AddComment(c.utf16 ? Utf16Le(script) : AsBytes(AnsiOf(script)), c.utf16));
    w.AddFile("f.txt", Bytes{1});
    w.Finish();
    ASSERT_TRUE(w.WriteToPath(ArchivePath.string()));

    tav::ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchiveFile(ArchivePath.string().c_str()));
    // The position just after opening, which ReadComment must leave unchanged.
    const int64_t before = reader.Tell();
    DynArray<uint8_t> bytes;
    DynArray<WCHAR> wide;
    ASSERT_TRUE(tav::ReadComment(reader, bytes, &wide)) << c.what;
    // Both stored forms give the same two results: ANSI bytes, and wide text equal to the original
    // script unit for unit.
    EXPECT_EQ(std::string(bytes.Data(), bytes.Data() + bytes.GetSize()), AnsiOf(script)) << c.what;
    EXPECT_EQ(std::u16string(wide.Data(), wide.Data() + wide.GetSize()), script) << c.what;
    EXPECT_EQ(reader.Tell(), before) << c.what;
    // Reading goes on from the first block after the main block.
    ASSERT_GT(reader.ReadBlock(), 0);
    EXPECT_EQ(reader.LastBlockType, tav::BlockService) << c.what;
  }
}

// UTF-8 is turned into UTF-16 only when it is valid and goes beyond ASCII; a UTF-8 or UTF-16
// byte-order mark is dropped; and bytes that are not valid UTF-8 (ANSI, overlong or cut short) are
// kept as they are in single-byte form.
TEST(CommentFromFile, ChoosesTheStoredForm) {
  struct Case {
    const char* what;
    Bytes file;
    Bytes stored;
    bool utf16;
  };
  const Case cases[] = {
      {"plain ASCII", AsBytes("Silent=1\r\n"), AsBytes("Silent=1\r\n"), false},
      {"UTF-8 beyond ASCII", AsBytes("Title=Caf\xC3\xA9"), Utf16Le(u"Title=Caf\u00e9"), true},
      {"UTF-8 with a byte-order mark", AsBytes("\xEF\xBB\xBFSilent=1"), AsBytes("Silent=1"), false},
      {"UTF-16 with a byte-order mark", [] {
         Bytes b{0xFF, 0xFE};
         Bytes t = Utf16Le(u"Title=\u00e9");
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }(), Utf16Le(u"Title=\u00e9"), true},
      {"ANSI text (not UTF-8)", AsBytes("Title=Caf\xE9"), AsBytes("Title=Caf\xE9"), false},
      {"overlong UTF-8 form", AsBytes("Title=\xC0\xAF"), AsBytes("Title=\xC0\xAF"), false},
      {"UTF-8 cut short at the end", AsBytes("Title=\xE2\x82"), AsBytes("Title=\xE2\x82"), false},
  };
  for (const Case& c : cases) {
    // CommentFromFile returns the bytes to store together with the flag that says whether they are
    // UTF-16.
    tav::CommentText t = tav::CommentFromFile(c.file);
    EXPECT_EQ(t.bytes, c.stored) << c.what;
    EXPECT_EQ(t.utf16, c.utf16) << c.what;
  }
}

}  // namespace
}  // namespace extracttest
