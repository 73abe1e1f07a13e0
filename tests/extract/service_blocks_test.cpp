// "ACL" and "STM" blocks after a file block: the descriptor reaches the
// system's security call, the stream is written beside the file's data, and
// a stored stream name that would leave the file is refused. On Linux the
// calls reach the recording stand-in of platform/nt_properties.h (without it
// both blocks are passed over); on Windows (and under Wine) they are real.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/service_blocks.h"
#include "extract_fixture.h"
#include "platform/codepage.h"
#include "platform/file_object.h"
#include "platform/nt_properties.h"
#include "platform/utf.h"
#include "support/wide_text.h"

#ifdef _WIN32
#include <sddl.h>
#endif

namespace extracttest {
namespace {

using tavtest::W;

// A self-relative descriptor: owner and group Everyone, a discretionary ACL
// with one ACE that allows Everyone everything.
Bytes SmallDescriptor() {
  const Bytes everyone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  Bytes d = {1, 0, 0x04, 0x80, 20, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 44, 0, 0, 0};
  d.insert(d.end(), everyone.begin(), everyone.end());
  d.insert(d.end(), everyone.begin(), everyone.end());
  const Bytes acl = {2, 0, 28, 0, 1, 0, 0, 0, /* ACE */ 0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0x00};
  d.insert(d.end(), acl.begin(), acl.end());
  d.insert(d.end(), everyone.begin(), everyone.end());
  return d;
}

// SetUp clears the privilege state so each test asks for privileges afresh. Off Windows it
// installs Recorder for the platform calls, and TearDown removes it before the fixture and its
// Recorder are gone.
class ServiceBlocksTest : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    tav::ResetPrivilegeState();
#ifndef _WIN32
    SetNtPropertiesRecorder(&Recorder);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    SetNtPropertiesRecorder(nullptr);
#endif
    ExtractTest::TearDown();
  }

  // Extracts the archive into Dest, or with `intoCurrentFolder` into the
  // current folder made Dest (an empty destination, as the installer runs).
  int Run(tav::ArchiveWriter& writer, bool restoreSecurity = true, bool intoCurrentFolder = false) {
    writer.Finish();
    EXPECT_TRUE(writer.WriteToPath(ArchivePath.string())) << writer.Error();
    tav::ExtractOptions options;
    options.FileMasks.AppendText("*");
    options.ArchiveNames.AppendText(ArchivePath.string().c_str());
    options.RestoreSecurity = restoreSecurity;
    const fs::path before = fs::current_path();
    if (intoCurrentFolder)
      fs::current_path(Dest);
    else
      std::snprintf(options.DestFolder, sizeof options.DestFolder, "%s", Dest.string().c_str());
    {
      tav::ExtractionRun run(options);
      run.Run();
    }
    if (intoCurrentFolder) fs::current_path(before);
    return Errors.ExitCode;
  }

  // The engine's path of an entry below Dest.
  std::string DestPath(const std::string& name) const { return Dest.string() + "\\" + name; }

  // The bytes of stream `name` (":s") of the file `file` (UTF-8) below Dest;
  // through the system's own stream syntax on Windows, as the stand-in's file
  // of that name on Linux.
  Bytes ReadStream(const std::string& file, const std::string& name) const {
    // The stream's name is simply appended to the file's name, for example "f.txt" and ":s" give
    // "f.txt:s".
    return ReadThroughSystem(Dest / fs::u8path(file + name));
  }

  // The bytes of a file read through the system's file calls (the C library
  // of the Windows build does not take a stream's name in every form).
  static Bytes ReadThroughSystem(const fs::path& p) {
#ifdef _WIN32
    Bytes out;
    HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    uint8_t buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.insert(out.end(), buffer, buffer + got);
    CloseHandle(h);
    return out;
#else
    return ReadAll(p);
#endif
  }

  static bool IsReadOnly(const fs::path& p) {
    const DWORD a = GetAttributes(p.string().c_str());
    // INVALID_FILE_ATTRIBUTES is checked first, so a missing file is never reported as read-only.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
  }

  bool LoggedErrors() const { return !Sink.ErrorLines().empty(); }

#ifndef _WIN32
  NtPropertiesRecorder Recorder;

  // Keeps only the recorded names that contain ':', which are the streams, and leaves out plain
  // files.
  std::vector<std::string> StreamsCreated() const {
    std::vector<std::string> out;
    for (const std::string& name : Recorder.CreatedFiles)
      if (name.find(':') != std::string::npos) out.push_back(name);
    return out;
  }
#endif
};

// --- stream names ---------------------------------------------------------

TEST(StreamNameTest, OnlyPlainStreamNamesPass) {
  struct Case {
    std::u16string name;
    bool safe;
  };
  // The limit counts the characters after the leading ':', not including a ":$DATA" suffix. Both
  // longest forms pass, while one more character fails.
  const std::u16string longest = u":" + std::u16string(tav::kMaxStreamNameLength, u'n');
  // A name must start with ':' and may end in one ":$DATA", in either case. ":s:x", ":s:$DATAX"
  // and a doubled ":$DATA" fail, as do separators, "..", ".", control characters and wildcards.
  const Case cases[] = {
      {u":s", true},
      {u":Zone.Identifier", true},
      {u":.hidden", true},
      {u":s:$DATA", true},
      {u":s:$data", true},
      {u":caf\u00e9 \u4e2d", true},
      {longest, true},
      {longest + u":$DATA", true},
      {u"", false},
      {u":", false},
      {u"s", false},
      {u"::$DATA", false},
      {u":s:", false},
      {u":s:x", false},
      {u":s:$DATA:$DATA", false},
      {u":s:$DATAX", false},
      {u":$I30:$INDEX_ALLOCATION", false},
      {u":..\\..\\evil", false},
      {u":a\\b", false},
      {u":a/b", false},
      {u":..", false},
      {u":.", false},
      {u":a..b", false},
      {u":C:\\x", false},
      {u"C:\\x", false},
      {u"\\\\.\\PhysicalDrive0", false},
      {u":\\\\.\\CON", false},
      {std::u16string(u":a\0b", 4), false},
      {u":a\x1b[2J", false},
      {u":a\n", false},
      {u":a\x7f", false},
      {u":a*", false},
      {u":a?", false},
      {u":<a>", false},
      {u":a|b", false},
      {u":\"a\"", false},
      {u":" + std::u16string(tav::kMaxStreamNameLength + 1, u'n'), false},
  };
  for (const Case& c : cases) {
    // The size is passed explicitly, so the NUL inside ":a\0b" is seen and not taken as the end.
    const std::basic_string<WCHAR> w = W(c.name);
    EXPECT_EQ(tav::IsSafeStreamName(w.data(), w.size()), c.safe) << Utf16ToUtf8(c.name);
  }
}

TEST(StreamNameTest, DecodedFromServiceDataWithEveryCharacter) {
  tav::ServiceRecord block;
  // The units are read little-endian, so 0x34, 0x12 gives U+1234. The zero unit is kept as a
  // character, and the lone trailing 'z' byte is ignored.
  const uint8_t bytes[] = {':', 0, 'a', 0, 0, 0, 'b', 0, 0x34, 0x12, 'z'};  // a trailing odd byte
  block.ServiceData.SetSize(int32_t(sizeof bytes));
  std::memcpy(block.ServiceData.Data(), bytes, sizeof bytes);
  WCHAR name[8];
  // The return is the full length of 5 units. With room for 8 the name is also terminated after
  // them.
  ASSERT_EQ(tav::StreamNameOf(block, name, 8), 5u);
  EXPECT_EQ(std::u16string(name, name + 5), std::u16string(u":a\0b\u1234", 5));
  EXPECT_EQ(name[5], 0);
  WCHAR small[3];
  // With room for only 3, the first 3 units are copied, and the return still reports all 5.
  EXPECT_EQ(tav::StreamNameOf(block, small, 3), 5u);
  EXPECT_EQ(std::u16string(small, small + 3), std::u16string(u":a\0", 3));
}

// --- streams --------------------------------------------------------------

TEST_F(ServiceBlocksTest, StreamIsWrittenBesideTheData) {
  // The stream block follows f.txt and belongs to it. g.txt comes after it, to show reading goes
  // on past the stream.
  const Bytes data = TestBytes(70000, 1), streamData = TestBytes(70000, 2);
  tav::ArchiveWriter w;
  w.AddFile("f.txt", data);
  w.AddStream(u":s", streamData);
  w.AddFile("g.txt", Bytes{1, 2});
  EXPECT_EQ(Run(w), 0);
  EXPECT_FALSE(LoggedErrors());
  EXPECT_EQ(ReadAll(Dest / "f.txt"), data);
  EXPECT_EQ(ReadStream("f.txt", ":s"), streamData);
  EXPECT_EQ(ReadAll(Dest / "g.txt"), (Bytes{1, 2}));
#ifndef _WIN32
  EXPECT_EQ(StreamsCreated(), std::vector<std::string>{DestPath("f.txt") + ":s"});
#endif
}

TEST_F(ServiceBlocksTest, StreamOfAUnicodeEntryGoesThroughTheWidePath) {
  const Bytes streamData = {'z', 'o', 'n', 'e'};
  tav::ArchiveWriter w;
  w.AddFile("caf\xc3\xa9.txt", Bytes{7});
  // The entry's non-ASCII name sends the stream through the wide-character path, and the recorded
  // name is its UTF-8 form.
  w.AddStream(u":\u00e9t\u00e9", streamData);
  EXPECT_EQ(Run(w), 0);
  EXPECT_EQ(ReadAll(Dest / fs::u8path("caf\xc3\xa9.txt")), Bytes{7});
  EXPECT_EQ(ReadStream("caf\xc3\xa9.txt", ":\xc3\xa9t\xc3\xa9"), streamData);
#ifndef _WIN32
  EXPECT_EQ(StreamsCreated(), std::vector<std::string>{DestPath("caf\xc3\xa9.txt") + ":\xc3\xa9t\xc3\xa9"});
#endif
}

TEST_F(ServiceBlocksTest, OneLetterFileGetsItsStreamThroughDotBackslash) {
  tav::ArchiveWriter w;
  w.AddFile("a", Bytes{'A'});
  w.AddStream(u":s", Bytes{'S'});
  // Extracting into the current folder makes the path just "a". The stream must be created as
  // ".\\a:s", as the recorded name shows.
  EXPECT_EQ(Run(w, true, true), 0);
  EXPECT_EQ(ReadAll(Dest / "a"), Bytes{'A'});
#ifdef _WIN32
  const fs::path before = fs::current_path();
  fs::current_path(Dest);
  EXPECT_EQ(ReadThroughSystem(".\\a:s"), Bytes{'S'});  // "a:s" alone would be drive a:
  fs::current_path(before);
  // Wine keeps a stream as a file of that name, which a folder listing shows;
  // the C++ library would take "a:s" from it for drive a: and never finish
  // removing the folder.
  DeleteFileW(((Dest / "a").wstring() + L":s").c_str());
#else
  EXPECT_EQ(ReadStream("a", ":s"), Bytes{'S'});
  EXPECT_EQ(StreamsCreated(), std::vector<std::string>{".\\a:s"});
#endif
}

TEST_F(ServiceBlocksTest, ReadOnlyFileStaysReadOnlyWithItsTimes) {
  tav::EntryOptions readOnly;
  readOnly.attributes = 0x21;
  readOnly.dosTime = 0x2A6B5C3D;  // 2001-03-11 11:33:58
  Bytes withoutStream, withStream;
  // The same DOS time is used with and without a stream. Equal raw write times and the read-only
  // bit kept together show that writing the stream changes neither.
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream);
    tav::ArchiveWriter w;
    w.AddFile("ro.txt", Bytes{'r', 'o'}, readOnly);
    if (stream) w.AddStream(u":s", Bytes{'S', 'S'});
    EXPECT_EQ(Run(w), 0);
    EXPECT_TRUE(IsReadOnly(Dest / "ro.txt"));
    FoundEntry found;
    ASSERT_TRUE(LookUpOne((Dest / "ro.txt").string().c_str(), found));
    (stream ? withStream : withoutStream).assign(reinterpret_cast<const uint8_t*>(&found.RawWriteTime),
                                                 reinterpret_cast<const uint8_t*>(&found.RawWriteTime + 1));
    if (stream) {
      EXPECT_EQ(ReadStream("ro.txt", ":s"), (Bytes{'S', 'S'}));
    }
    // The read-only bit is cleared first so that the removal of Dest succeeds.
    ClearAttributes((Dest / "ro.txt").string().c_str());
    fs::remove_all(Dest);
    fs::create_directories(Dest);
  }
  EXPECT_EQ(withStream, withoutStream);
}

// Every name that is not a plain stream name: "Cannot create", ExitCreate,
// and nothing new anywhere.
TEST_F(ServiceBlocksTest, HostileStreamNamesAreRefused) {
  const std::u16string names[] = {
      u":..\\..\\evil",
      u":a\\..\\..\\evil",
      u":x/../../evil",
      u"\\..\\evil",
      u"..\\evil",
      u":C:\\evil",
      u"C:\\evil",
      u"\\\\.\\PhysicalDrive0",
      u":\\\\.\\CON",
      u"::$DATA",
      u":s:$INDEX_ALLOCATION",
      u":s:x",
      u":..",
      u"",
      u":",
      u":a\x1b]0;t\x07",
      std::u16string(u":a\0\\..\\evil", 11),
      u":a*",
      u":" + std::u16string(300, u'n'),
  };
  // Each name starts from a cleared log, errors and recorder, so only its own outcome is counted.
  for (const std::u16string& name : names) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    Sink.Lines.clear();
    Errors.Reset();
#ifndef _WIN32
    Recorder.CreatedFiles.clear();
#endif
    tav::ArchiveWriter w;
    w.AddFile("f.txt", Bytes{'f'});
    w.AddStream(name, Bytes{'e', 'v', 'i', 'l'});
    EXPECT_EQ(Run(w), ExitCreate);
    const std::vector<std::string> errors = Sink.ErrorLines();
    ASSERT_EQ(errors.size(), 1u);
    const std::string prefix = "Cannot create " + DestPath("f.txt");
    EXPECT_EQ(errors[0].compare(0, prefix.size(), prefix), 0) << errors[0];
    // The full message is compared only for names without a NUL and shorter than 100 units. For
    // the others only the prefix is checked.
    if (name.find(u'\0') == std::u16string::npos && name.size() < 100) {
      EXPECT_EQ(errors[0], prefix + Utf16ToUtf8(name));
    }
    EXPECT_EQ(TreeBelowRoot(), (std::vector<std::string>{"a.tav", "out", "out/f.txt"}));
    EXPECT_EQ(ReadAll(Dest / "f.txt"), Bytes{'f'});
#ifndef _WIN32
    EXPECT_TRUE(StreamsCreated().empty());
#endif
    // f.txt is removed so the next extraction does not meet an existing file and trigger a replace
    // prompt.
    fs::remove(Dest / "f.txt");
  }
}

TEST_F(ServiceBlocksTest, OverlongStreamPathIsDamagedDataWithoutAMessage) {
  tav::ArchiveWriter w;
  w.AddFile("f.txt", Bytes{'f'});
  // With the destination's path this passes 1025 characters in any folder.
  w.AddStream(u":" + std::u16string(tav::kStreamPathCapacity, u'n'), Bytes{'x'});
  // A stream path too long for its buffer gives ExitCrc with no message, and no stream is created.
  EXPECT_EQ(Run(w), ExitCrc);
  EXPECT_FALSE(LoggedErrors());
  EXPECT_EQ(TreeBelowRoot(), (std::vector<std::string>{"a.tav", "out", "out/f.txt"}));
}

// Damaged or cut stream data: the reader's and the pipe's rules, and no
// half-written stream left behind, also on a read-only file.
TEST_F(ServiceBlocksTest, DamagedStreamDataLeavesNoStream) {
  tav::EntryOptions readOnly;
  readOnly.attributes = 0x21;
  struct Case {
    const char* what;
    bool badCrc;
    bool cut;
  };
  for (const Case& c : {Case{"data CRC", true, false}, Case{"archive cut in the stream's data", false, true}}) {
    SCOPED_TRACE(c.what);
    Errors.Reset();
    tav::ArchiveWriter w;
    w.AddFile("ro.txt", Bytes{'r'}, readOnly);
    tav::EntryOptions streamOptions;
    streamOptions.badDataCrc = c.badCrc;
    w.AddStream(u":s", TestBytes(100000, 3), streamOptions);
    // The cut case truncates the last 50000 bytes, which lie within the stream's 100000 data
    // bytes.
    w.Finish(!c.cut);
    if (c.cut) w.Truncate(w.Bytes().size() - 50000);
    ASSERT_TRUE(w.WriteToPath(ArchivePath.string()));
    EXPECT_EQ(ExtractFile(ArchivePath), ExitCrc);
    EXPECT_EQ(TreeBelowRoot(), (std::vector<std::string>{"a.tav", "out", "out/ro.txt"}));
    // The file stays read-only even when its stream failed, and no partial stream is left.
    EXPECT_TRUE(IsReadOnly(Dest / "ro.txt"));
    ClearAttributes((Dest / "ro.txt").string().c_str());
    fs::remove(Dest / "ro.txt");
  }
}

TEST_F(ServiceBlocksTest, StreamBlockWithABadHeaderIsPassedOver) {
  tav::ArchiveWriter w;
  w.AddFile("f.txt", Bytes{'f'});
  tav::EntryOptions bad;
  bad.badHeaderCrc = true;
  w.AddStream(u":s", Bytes{'s'}, bad);
  // A stream block with a bad header CRC is passed over with a "header is corrupt" message and
  // code ExitWarning, and f.txt is kept.
  EXPECT_EQ(Run(w), ExitWarning);
  EXPECT_TRUE(Sink.HasError("The file \"STM- ???\" header is corrupt"));
  EXPECT_EQ(TreeBelowRoot(), (std::vector<std::string>{"a.tav", "out", "out/f.txt"}));
}

// --- descriptors ------------------------------------------------------------

TEST_F(ServiceBlocksTest, DescriptorAboveTheMemoryCapIsRefusedAsDamaged) {
  tav::ArchiveWriter w;
  w.AddFile("f.txt", Bytes{'f'});
  tav::EntryOptions big;
  // One byte over kMaxServiceDataInMemory is refused as a corrupt header with ExitCrc, before any
  // security call is made.
  big.declaredUnpackedSize = tav::kMaxServiceDataInMemory + 1;
  w.AddService("ACL", SmallDescriptor(), big);
  EXPECT_EQ(Run(w), ExitCrc);
  EXPECT_TRUE(Sink.HasError("The file \"ACL\" header is corrupt"));
  EXPECT_EQ(ReadAll(Dest / "f.txt"), Bytes{'f'});
#ifndef _WIN32
  EXPECT_TRUE(Recorder.SecurityCalls.empty());
#endif
}

#ifndef _WIN32

TEST_F(ServiceBlocksTest, DescriptorReachesTheSystemWithTheSystemAclWhenPrivileged) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held);
    tav::ResetPrivilegeState();
    // Recorder and the privilege state are reset for each value of held, so the call and privilege
    // counts belong to this pass alone.
    Recorder = NtPropertiesRecorder();
    Recorder.SecurityPrivilegeHeld = held;
    Errors.Reset();
    fs::remove_all(Dest);
    fs::create_directories(Dest);
    tav::ArchiveWriter w;
    w.AddFile("f.txt", Bytes{'f'});
    w.AddService("ACL", SmallDescriptor());
    w.AddFile("caf\xc3\xa9.txt", Bytes{'c'});
    w.AddService("ACL", SmallDescriptor());
    EXPECT_EQ(Run(w), 0);
    ASSERT_EQ(Recorder.SecurityCalls.size(), 2u);
    const auto& narrow = Recorder.SecurityCalls[0];
    EXPECT_EQ(narrow.Name, DestPath("f.txt"));
    EXPECT_FALSE(narrow.Wide);
    // These are the well-known Windows flags: owner, group and DACL information make 1|2|4 = 7.
    // With the security privilege, SACL information (8) is added, giving 15.
    EXPECT_EQ(narrow.Information, held ? 15u : 7u);
    EXPECT_EQ(narrow.Descriptor, SmallDescriptor());
    EXPECT_EQ(Recorder.SecurityCalls[1].Name, DestPath("caf\xc3\xa9.txt"));
    // The second file's non-ASCII name goes through the wide call.
    EXPECT_TRUE(Recorder.SecurityCalls[1].Wide);
    // The privileges are asked for once.
    EXPECT_EQ(Recorder.TokenOpens, 1);
    const std::vector<std::string> enabled =
        held ? std::vector<std::string>{"SeSecurityPrivilege", "SeRestorePrivilege"}
             : std::vector<std::string>{"SeRestorePrivilege"};
    EXPECT_EQ(Recorder.PrivilegesEnabled, enabled);
  }
}

TEST_F(ServiceBlocksTest, RefusedOrMalformedDescriptorKeepsTheFileWithAWarning) {
  const Bytes good = SmallDescriptor();
  // Copies the good descriptor and changes one byte, so each malformed case differs from it in a
  // single place.
  auto with = [&](size_t at, uint8_t value) {
    Bytes d = good;
    d[at] = value;
    return d;
  };
  struct Case {
    const char* what;
    Bytes descriptor;
    bool refused;         // by the system; otherwise never handed over
  };
  const Case cases[] = {
      {"refused by the system", good, true},
      {"empty", Bytes{}, false},
      {"shorter than its header", Bytes(good.begin(), good.begin() + 19), false},
      {"owner cut off", Bytes(good.begin(), good.begin() + 28), false},
      {"not self-relative", with(3, 0x00), false},
      {"owner beyond the bytes", with(4, 200), false},
      {"ACL larger than the bytes", with(46, 200), false},
  };
  // Every case gives ExitWarning and keeps the file. The system is called only in the refused
  // case, so malformed descriptors are rejected before any call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder.SecurityCalls.clear();
    Recorder.RefuseDescriptors = c.refused;
    tav::ArchiveWriter w;
    w.AddFile("f.txt", Bytes{'f'});
    w.AddService("ACL", c.descriptor);
    EXPECT_EQ(Run(w), ExitWarning);
    // Message 996 is not in the string table: nothing is shown.
    EXPECT_FALSE(LoggedErrors());
    EXPECT_EQ(ReadAll(Dest / "f.txt"), Bytes{'f'});
    EXPECT_EQ(Recorder.SecurityCalls.size(), c.refused ? 1u : 0u);
    Sink.Lines.clear();
    Errors.Reset();
    fs::remove(Dest / "f.txt");
  }
}

TEST_F(ServiceBlocksTest, DescriptorsWaitForTheRestoreSecuritySwitch) {
  tav::ArchiveWriter w;
  w.AddFile("f.txt", Bytes{'f'});
  w.AddService("ACL", SmallDescriptor());
  w.AddStream(u":s", Bytes{'s'});
  // With RestoreSecurity off, there is no security call and no token is opened, yet the stream is
  // still written. Only descriptors wait for the switch.
  EXPECT_EQ(Run(w, false), 0);
  EXPECT_TRUE(Recorder.SecurityCalls.empty());
  EXPECT_EQ(Recorder.TokenOpens, 0);
  EXPECT_EQ(ReadStream("f.txt", ":s"), Bytes{'s'});
}

// Blocks after the entry that failed its CRC are not applied. The lowercase "stm" and "acl" blocks
// after f.txt are not acted on either, so block names are matched in their exact case.
TEST_F(ServiceBlocksTest, BlocksAfterAFailedEntryOrOfOtherNamesDoNothing) {
  tav::ArchiveWriter w;
  tav::EntryOptions badCrc;
  badCrc.badDataCrc = true;
  w.AddFile("bad.txt", Bytes{'b'}, badCrc);
  w.AddService("ACL", SmallDescriptor());
  w.AddStream(u":s", Bytes{'s'});
  w.AddFile("f.txt", Bytes{'f'});
  tav::EntryOptions stm;
  stm.serviceData = {':', 0, 's', 0};
  w.AddService("stm", Bytes{'s'}, stm);
  w.AddService("acl", SmallDescriptor());
  EXPECT_EQ(Run(w), ExitCrc);
  EXPECT_TRUE(Recorder.SecurityCalls.empty());
  EXPECT_TRUE(StreamsCreated().empty());
}

// Shipped Linux programs install no recorder, and a system outside the NT
// family keeps no such properties either: both blocks are passed over
// without a trace.
TEST_F(ServiceBlocksTest, WithoutNtPropertiesBothBlocksArePassedOverQuietly) {
  // An older family is simulated by setting TAV_WINVER to 0. Otherwise the recorder is removed.
  // The version cache is reset after each change so the new setting is used.
  for (bool olderFamily : {false, true}) {
    SCOPED_TRACE(olderFamily);
    Recorder = NtPropertiesRecorder();
    if (olderFamily) {
      setenv("TAV_WINVER", "0", 1);
    } else {
      SetNtPropertiesRecorder(nullptr);
    }
    ResetWinNtVersionCache();
    tav::ArchiveWriter w;
    w.AddFile("f.txt", Bytes{'f'});
    w.AddService("ACL", SmallDescriptor());
    w.AddStream(u":s", Bytes{'s'});
    // Even this name, which the safety check refuses elsewhere, gives no error here, because both
    // kinds of block are passed over first.
    w.AddStream(u":..\\..\\evil", Bytes{'e'});
    EXPECT_EQ(Run(w), 0);
    unsetenv("TAV_WINVER");
    SetNtPropertiesRecorder(&Recorder);
    ResetWinNtVersionCache();
    EXPECT_FALSE(LoggedErrors());
    EXPECT_TRUE(Recorder.SecurityCalls.empty());
    EXPECT_EQ(Recorder.TokenOpens, 0);
    EXPECT_EQ(TreeBelowRoot(), (std::vector<std::string>{"a.tav", "out", "out/f.txt"}));
    Sink.Lines.clear();
    fs::remove(Dest / "f.txt");
  }
}

#else  // _WIN32: the system's own calls (under Wine as far as it has them)

// A self-relative descriptor from its text form.
Bytes DescriptorFromText(const wchar_t* text) {
  // Converts the text form into a self-relative descriptor and copies it out before LocalFree. On
  // failure it returns no bytes, which the callers ASSERT against.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ULONG size = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, &size)) return Bytes{};
  Bytes out(static_cast<uint8_t*>(sd), static_cast<uint8_t*>(sd) + size);
  LocalFree(sd);
  return out;
}

// The access Everyone has by the file's discretionary ACL (0 when no ACE
// allows it anything).
DWORD EveryoneAccess(const fs::path& file) {
  DWORD need = 0;
  // The first call only asks for the size. A size of zero or a failed second call counts as no
  // access.
  GetFileSecurityW(file.wstring().c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
  std::vector<uint8_t> buffer(need);
  if (need == 0 || !GetFileSecurityW(file.wstring().c_str(), DACL_SECURITY_INFORMATION, buffer.data(), need, &need))
    return 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(buffer.data(), &present, &dacl, &defaulted) || !present || dacl == nullptr) return 0;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  DWORD access = 0;
  // Masks are ORed only from allow entries for the World SID. Deny entries are ignored.
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&allowed->SidStart, everyone))
      access |= allowed->Mask;
  }
  FreeSid(everyone);
  return access;
}

TEST_F(ServiceBlocksTest, DescriptorIsAppliedByTheSystem) {
  tav::ArchiveWriter w;
  w.AddFile("open.txt", Bytes{'o'});
  // Owner and group the administrators, Everyone may do anything.
  const Bytes descriptor = DescriptorFromText(L"O:BAG:BAD:P(A;;FA;;;WD)");
  ASSERT_FALSE(descriptor.empty());
  w.AddService("ACL", descriptor);
  w.AddFile("plain.txt", Bytes{'p'});
  EXPECT_EQ(Run(w), 0);
  EXPECT_FALSE(LoggedErrors());
  EXPECT_NE(EveryoneAccess(Dest / "open.txt") & FILE_WRITE_DATA, 0u);
  // plain.txt got no ACL block, so it must not have the write access that open.txt gained from its
  // descriptor.
  EXPECT_EQ(EveryoneAccess(Dest / "plain.txt") & FILE_WRITE_DATA, 0u);
}

TEST_F(ServiceBlocksTest, DescriptorTheSystemRefusesKeepsTheFileWithAWarning) {
  // Owner information is always applied, and this descriptor has no owner:
  // the system refuses it (ERROR_INVALID_SECURITY_DESCR under Wine).
  const Bytes noOwner = DescriptorFromText(L"D:P(A;;FA;;;WD)");
  ASSERT_FALSE(noOwner.empty());
  const Bytes small = SmallDescriptor();
  const Bytes truncated(small.begin(), small.begin() + 28);
  // The system refuses the owner-less descriptor, and the 28-byte one is cut off inside its owner.
  // Both keep the file and give only ExitWarning.
  for (const Bytes& descriptor : {noOwner, truncated}) {
    tav::ArchiveWriter w;
    w.AddFile("f.txt", Bytes{'f'});
    w.AddService("ACL", descriptor);
    EXPECT_EQ(Run(w), ExitWarning);
    EXPECT_FALSE(LoggedErrors());
    EXPECT_EQ(ReadAll(Dest / "f.txt"), Bytes{'f'});
    Errors.Reset();
    fs::remove(Dest / "f.txt");
  }
}

#endif

}  // namespace
}  // namespace extracttest
