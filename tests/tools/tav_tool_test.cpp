// The tav tool as a user runs it: round trips of a generated tree, and the
// message and exit code of each failure.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "tools/tool_runner.h"

namespace fs = std::filesystem;
using tavtest::RunTool;
using tavtest::ToolResult;

namespace {

// Builds the path from the bytes read as UTF-8 through std::u8string. A path made from a plain
// std::string takes the system's narrow encoding, which on Windows need not be UTF-8.
fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
// The reverse of U8: the path's UTF-8 bytes in a std::string. Tool arguments and Snapshot keys go
// through it, so names compare byte for byte on every platform.
std::string Utf8Of(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Parent folders are created first, so callers can name files deep in a tree that doesn't exist
// yet. Binary mode keeps "\n" and NUL bytes as given, and the temporary stream is flushed and
// closed at the end of the statement.
void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Each test gets a fresh root folder under the system temp directory; its "scratch" subfolder is
// the directory handed to every tool run.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name of its own per run, so that builds testing side by side never meet.
    root = fs::temp_directory_path() /
           ("tav_tool_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // The tree is made writable before it is removed, so read-only files left in it (as the
    // round-trip test makes) do not stop remove_all.
    MakeWritable();
    fs::remove_all(root);
    // Tav passes this folder to RunTool, so it must exist before the first run.
    fs::create_directories(root / "scratch");
  }
  // Same order as SetUp: permissions first, then removal.
  void TearDown() override {
    MakeWritable();
    fs::remove_all(root);
  }
  // Uses only the error_code overloads, so a missing or unreadable tree never throws. An iterator
  // error just ends the walk, and each entry it reaches gets owner_write added.
  void MakeWritable() {
    std::error_code ec;
    // On the first SetUp the root does not exist yet, so there is nothing to do.
    if (!fs::exists(root, ec)) return;
    for (auto& e : fs::recursive_directory_iterator(root, ec))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  // Every run of the tool goes through here with root/scratch as its directory, so the tests pass
  // absolute paths built with P.
  ToolResult Tav(const std::vector<std::string>& args) { return RunTool(args, root / "scratch"); }
  // Paths become UTF-8 strings for argument lists and for the expected text in messages.
  std::string P(const fs::path& p) { return Utf8Of(p); }
  // Entries named by the writer, saved as an archive file.
  std::string Save(tav::ArchiveWriter& w, const std::string& name) {
    // Finish comes before WriteToPath, the same order VolumeSet::Write keeps.
    w.Finish();
    fs::path p = root / name;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. A failed write is still recorded, and the returned path then fails the tool run that
    // uses it.
    EXPECT_TRUE(w.WriteToPath(p.string()));
    return P(p);
  }

  fs::path root;
};

// One file or folder as seen on disk. Only files fill data, time and readOnly; folders keep the
// defaults, so two folders compare equal on everything but the directory flag.
struct TreeEntry {
  bool directory;
  std::string data;
  fs::file_time_type time;
  bool readOnly;
};

// Maps each entry below top, named relative to top in UTF-8, to what it holds. Two trees at
// different roots can then be compared key by key, and std::map keeps the keys sorted.
std::map<std::string, TreeEntry> Snapshot(const fs::path& top) {
  std::map<std::string, TreeEntry> m;
  for (auto& e : fs::recursive_directory_iterator(top)) {
    // Folder defaults: empty data, a zero time and not read-only.
    TreeEntry t{e.is_directory(), "", {}, false};
    if (!t.directory) {
      t.data = tavtest::ReadText(e.path());
      t.time = fs::last_write_time(e.path());
      // Read-only here means only that owner_write is missing; the group and other bits are not
      // checked.
      t.readOnly = (fs::status(e.path()).permissions() & fs::perms::owner_write) == fs::perms::none;
    }
    // Keys keep the system's separator, so both snapshots must be taken on the same platform.
    m[Utf8Of(fs::relative(e.path(), top))] = t;
  }
  return m;
}

}  // namespace

TEST_F(ToolTest, RoundTripOfATreeKeepsBytesTimesAndAttributes) {
  fs::path src = root / "src" / "top";
  // 3 MiB + 17 bytes, a size that is no round number.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // Each byte comes from its index; char keeps the low 8 bits of the shifted product, so i = 0
  // gives 0.
  for (size_t i = 0; i < big.size(); i++) big[i] = char((i * 2654435761u) >> 13);
  WriteFile(src / "a b.txt", "name with a space\n");
  // Binary content with a NUL and a high byte, three folders down.
  WriteFile(src / "nested" / "deeper" / "x.bin", std::string("\x00\x01\xFF\x7F", 4));
  // An empty file, and on the next line an empty folder, which must come back as a folder with no
  // content.
  WriteFile(src / "empty.txt", "");
  fs::create_directories(src / "empty dir");
  WriteFile(src / "big.bin", big);
  // Non-ASCII folder and file names, passed through U8 so the bytes are read as UTF-8.
  WriteFile(src / U8("Gr\xC3\xBC\xC3\x9F" "e") / U8("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"), "cyrillic");
  WriteFile(src / U8("\xE6\x97\xA5\xE6\x9C\xAC.txt"), "japanese");
  WriteFile(src / "ro.txt", "read only");

  // Fixed times in 100 ns steps with an odd second, as the format keeps them.
  auto base = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now()) -
              std::chrono::hours(24 * 40);
  // Counts files only, so each file gets its own whole second.
  int n = 0;
  for (auto& e : fs::recursive_directory_iterator(src)) {
    // Folder times are not set, and Snapshot does not compare them either.
    if (e.is_directory()) continue;
    // base is cut to whole seconds and set 40 days back. File n gets base + (2n + 1) s + 0.1234567
    // s, so n = 0 gives base + 1.1234567 s and n = 1 gives base + 3.1234567 s, each an odd second
    // with a 100 ns tail.
    auto t = base + std::chrono::seconds(2 * n + 1) + std::chrono::microseconds(123456) + std::chrono::nanoseconds(700);
    // The sum carries nanoseconds, so it is cast to the file clock's own duration before it is
    // set.
    fs::last_write_time(e.path(), std::chrono::time_point_cast<fs::file_time_type::duration>(t));
    n++;
  }
  // All three write bits are removed, which makes Snapshot record ro.txt as read-only.
  fs::permissions(src / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  std::string archive = P(root / "tree.tav");
  // The source is given as the "top" folder itself, so the archive keeps "top" as the first part
  // of each name.
  ToolResult c = Tav({"create", archive, P(src)});
  ASSERT_EQ(c.code, 0) << c.err;
  ToolResult t = Tav({"test", archive});
  EXPECT_EQ(t.code, 0) << t.err;
  ToolResult l = Tav({"list", archive});
  EXPECT_EQ(l.code, 0) << l.err;
  // The non-ASCII name must appear in the listing as the same UTF-8 bytes.
  EXPECT_NE(l.out.find("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"), std::string::npos) << l.out;
#ifdef _WIN32
  // Listings show stored names with the system's separator and the "top" prefix.
  EXPECT_NE(l.out.find("top\\nested\\deeper\\x.bin"), std::string::npos) << l.out;
#else
  EXPECT_NE(l.out.find("top/nested/deeper/x.bin"), std::string::npos) << l.out;
#endif

  ToolResult x = Tav({"extract", archive, P(root / "out")});
  ASSERT_EQ(x.code, 0) << x.err;
  // Both snapshots include the "top" folder, since extraction recreates it under out.
  auto before = Snapshot(root / "src");
  auto after = Snapshot(root / "out");
  // Equal counts together with the lookup below mean nothing is missing or added.
  ASSERT_EQ(before.size(), after.size());
  for (auto& [name, entry] : before) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.count(name));
    const TreeEntry& got = after[name];
    EXPECT_EQ(got.directory, entry.directory);
    // EXPECT_TRUE on == so that a mismatch of the 3 MiB file does not print both strings.
    EXPECT_TRUE(got.data == entry.data);
    // Exact equality, so the 100 ns tail and the odd second must both survive the round trip.
    EXPECT_TRUE(got.time == entry.time);
    EXPECT_EQ(got.readOnly, entry.readOnly);
  }
}

TEST_F(ToolTest, PackingMethodsRoundTrip) {
  // Text (words at random, with long repeats), binary data and tiny files.
  fs::path src = root / "src" / "top";
  // About 400000 bytes of text from eight words, plus 200000 bytes of the same index-derived
  // pattern as the round-trip test.
  std::string text, binary(200000, '\0');
  uint32_t r = 7;
  const char* words[] = {"the ", "installer ", "extracts ", "every ", "entry ", "into ", "a ", "folder.\n"};
  while (text.size() < 400000) {
    // A fixed linear congruential step. Its bits 16 and up, modulo 8, pick the next word; the loop
    // stops at the first size of at least 400000.
    r = r * 1103515245u + 12345u;
    text += words[(r >> 16) % 8];
  }
  for (size_t i = 0; i < binary.size(); i++) binary[i] = char((i * 2654435761u) >> 13);
  WriteFile(src / "doc.txt", text);
  WriteFile(src / "data.bin", binary);
  WriteFile(src / "small.txt", "short text\n");
  WriteFile(src / "one.bin", std::string("\x00", 1));
  // Repeats a 100000-byte stretch of doc.txt in another file.
  WriteFile(src / "doc2.txt", text.substr(1000, 100000));

  // Archive sizes keyed by the option label, for the comparisons after the loop.
  std::map<std::string, uintmax_t> sizes;
  // Covers both spellings of the option, "--method auto" and "--method=auto", and PPM with extra
  // numbers ("ppm:12:4").
  const std::vector<std::vector<std::string>> variants = {
      {"--level", "5"}, {"--method", "ppm"},         {"--method", "ppm:12:4", "--solid"},
      {"--method", "auto", "--solid"}, {"--method=auto"}, {"--level", "2", "--method", "lz"}};
  for (const auto& options : variants) {
    std::string label;
    // Each option is followed by a space, so {"--level", "5"} gives the label "--level 5 ". The
    // keys looked up after the loop carry that trailing space.
    for (const std::string& o : options) label += o + " ";
    SCOPED_TRACE(label);
    std::string archive = P(root / "m.tav");
    // Removes the previous variant's archive and output, so each variant is checked on its own.
    fs::remove(archive);
    fs::remove_all(root / "out");
    // Argument order: command, options, archive, source.
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    args.push_back(P(src));
    ToolResult c = Tav(args);
    ASSERT_EQ(c.code, 0) << c.err;
    sizes[label] = fs::file_size(archive);
    EXPECT_EQ(Tav({"test", archive}).code, 0);
    ASSERT_EQ(Tav({"extract", archive, P(root / "out")}).code, 0);
    auto before = Snapshot(root / "src");
    auto after = Snapshot(root / "out");
    ASSERT_EQ(before.size(), after.size());
    // operator[] inserts an empty entry for a name missing from after, so a missing file fails
    // here as a data mismatch.
    for (auto& [name, entry] : before) EXPECT_TRUE(after[name].data == entry.data) << name;
  }
  // PPM packs this text tighter than LZ at its best level.
  EXPECT_LT(sizes["--method ppm "], sizes["--level 5 "]);
  // The label of "--method=auto" is a single option, so its key is "--method=auto " with one
  // space.
  EXPECT_LT(sizes["--method=auto "], sizes["--level 5 "]);
}

TEST_F(ToolTest, FailuresHaveAMessageAndTheirExitCode) {
  WriteFile(root / "plain.txt", "this is not an archive, just some text that is long enough");
  WriteFile(root / "in" / "f.txt", "x");
  // Each case gives the arguments, the exit code expected and text that stderr must contain.
  // Missing inputs give 6; bad options, bad commands and a file of unknown format give 2. The PPM
  // cases show that "ppm:1", "ppm:65", "ppm:6:257" and "ppm:6:" are rejected.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"list", P(root / "missing.tav")}, 6, "Cannot open"},
      {{"extract", P(root / "missing.tav"), P(root / "o")}, 6, "Cannot open"},
      {{"test", P(root / "plain.txt")}, 2, "unknown format or damaged"},
      {{"create", P(root / "new.tav"), P(root / "no such file")}, 6, "Cannot open"},
      {{"create", "--level", "7", P(root / "new.tav"), P(root / "in")}, 2, "Invalid level"},
      {{"create", "--method", "zip", P(root / "new.tav"), P(root / "in")}, 2, "Invalid method"},
      {{"create", "--method", "ppm:1", P(root / "new.tav"), P(root / "in")}, 2, "Invalid method"},
      {{"create", "--method", "ppm:65", P(root / "new.tav"), P(root / "in")}, 2, "Invalid method"},
      {{"create", "--method", "ppm:6:257", P(root / "new.tav"), P(root / "in")}, 2, "Invalid method"},
      {{"create", "--method", "ppm:6:", P(root / "new.tav"), P(root / "in")}, 2, "Invalid method"},
      {{"create", "--method=ppmx", P(root / "new.tav"), P(root / "in")}, 2, "Invalid method"},
      {{"create", P(root / "new.tav")}, 2, "path"},
      {{"frobnicate"}, 2, "Unknown command"},
      {{"test", "--bogus", P(root / "plain.txt")}, 2, "Unknown option --bogus"},
  };
  for (const Case& c : cases) {
    // Names the case by its command and last argument, such as "create <root>/in".
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    ToolResult r = Tav(c.args);
    EXPECT_EQ(r.code, c.code);
    // find rather than equality, so only the key phrase is fixed and the rest of the message can
    // change.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Nothing half-written: no archive and no temporary file.
  for (auto& e : fs::directory_iterator(root)) EXPECT_EQ(e.path().filename().string().find("new.tav"), std::string::npos);
}

TEST_F(ToolTest, DamagedHeaderAndDataCrc) {
  // The entry's header is written with a wrong CRC, so the entry is damaged before any of its data
  // is read.
  tav::ArchiveWriter broken;
  tav::EntryOptions bad;
  bad.badHeaderCrc = true;
  broken.AddFile("a.txt", std::vector<uint8_t>{'a', 'b'}, bad);
  std::string headerArchive = Save(broken, "header.tav");
  ToolResult h = Tav({"extract", headerArchive, P(root / "h")});
  // A damaged header gives exit code 1, and the message names the entry.
  EXPECT_EQ(h.code, 1);
  EXPECT_NE(h.err.find("The file \"a.txt\" header is corrupt"), std::string::npos) << h.err;

  tav::ArchiveWriter damaged;
  damaged.AddFile("good.txt", std::vector<uint8_t>{'g'});
  damaged.AddFile("b.txt", std::vector<uint8_t>(1000, 'b'));
  // Index 1 picks b.txt, the entry whose CRC failure is expected below; good.txt stays intact.
  damaged.CorruptData(damaged.FindBlock(tav::BlockFile, 1));
  std::string dataArchive = Save(damaged, "data.tav");
  ToolResult d = Tav({"extract", dataArchive, P(root / "d")});
  // Data that fails its CRC gives exit code 3, a different code from the damaged header above.
  EXPECT_EQ(d.code, 3);
  EXPECT_NE(d.err.find("CRC failed in b.txt"), std::string::npos) << d.err;
  // The entry before the damaged one is still extracted, and no file is left behind for b.txt.
  EXPECT_TRUE(fs::exists(root / "d" / "good.txt"));
  EXPECT_FALSE(fs::exists(root / "d" / "b.txt"));
  // The test command reports the same exit code as extract.
  EXPECT_EQ(Tav({"test", dataArchive}).code, 3);
}

TEST_F(ToolTest, ListShowsHighAndUnknownSizes) {
  tav::ArchiveWriter w;
  tav::EntryOptions high;
  // Only the header claims this size; the stored data is 10 bytes.
  high.declaredUnpackedSize = 0x10000000Aull;  // 4 GiB + 10, with no such data
  tav::EntryOptions unknown;
  unknown.unknownSize = true;
  w.AddFile("high.bin", std::vector<uint8_t>(10, 1), high);
  w.AddFile("unknown.bin", std::vector<uint8_t>(10, 2), unknown);
  ToolResult l = Tav({"list", Save(w, "sizes.tav")});
  EXPECT_EQ(l.code, 0) << l.err;
  // 0x10000000A is 4294967306. A listing that cut the size to 32 bits would show 10, so this
  // checks that the full value is printed.
  EXPECT_NE(l.out.find("4294967306"), std::string::npos) << l.out;
  // An entry whose size is unknown is shown with "?".
  EXPECT_NE(l.out.find("? "), std::string::npos) << l.out;
}

// NTFS properties get a line each below their entry, with the size and, for
// a stream, its name made printable; a comment block gets none.
TEST_F(ToolTest, ListShowsSecurityDescriptorsAndStreamsBelowTheirEntry) {
  tav::ArchiveWriter w;
  // A comment block before the first file; it must add no line below any entry.
  w.AddComment({'h', 'i'});
  w.AddFile("f.txt", std::vector<uint8_t>{'f'});
  // A 72-byte "ACL" service block after f.txt. It is listed as "+ security descriptor" under
  // f.txt.
  w.AddService("ACL", std::vector<uint8_t>(72, 0));
  w.AddStream(u":Zone.Identifier", std::vector<uint8_t>(5, 'z'));
  // Each stream holds one byte; they check how the listing shows a name with a direction-control
  // character, one with an escape sequence, and one with a parent-folder part.
  w.AddStream(u":a\u202eb", std::vector<uint8_t>{'e'});
  w.AddStream(u":a\x1b[2J", std::vector<uint8_t>{'e'});
  w.AddStream(u":..\\evil", std::vector<uint8_t>{'e'});
  w.AddFile("g.txt", std::vector<uint8_t>{'g'});
  ToolResult l = Tav({"list", Save(w, "ntfs.tav")});
  EXPECT_EQ(l.code, 0) << l.err;
  // Strips the "\r" the Windows console adds, so the same expected text fits every platform.
  std::erase(l.out, '\r');  // the Windows console's line ends
  // The size is right-aligned in a 14-character column: "72" after 12 spaces and "5" or "1" after
  // 13. The 29 spaces that follow lead to the "+" text.
  const std::string pad(29, ' ');
  const std::string lines = std::string(12, ' ') + "72" + pad + "+ security descriptor\n" + std::string(13, ' ') + "5" +
                            pad + "+ stream :Zone.Identifier\n" + std::string(13, ' ') + "1" + pad +
                            "+ stream :a\\u202eb\n" + std::string(13, ' ') + "1" + pad +
                            "+ stream :a\\x1b[2J (not a stream name: refused)\n" + std::string(13, ' ') + "1" + pad +
                            "+ stream :..\\evil (not a stream name: refused)\n";
  // Both names are searched with a leading space and a trailing "\n", so only whole names at the
  // end of a line match.
  const size_t f = l.out.find(" f.txt\n"), g = l.out.find(" g.txt\n");
  ASSERT_NE(f, std::string::npos) << l.out;
  ASSERT_NE(g, std::string::npos) << l.out;
  // Takes the text that starts just after " f.txt\n" (7 characters) and runs up to g.txt. Its
  // start must be exactly the expected property lines.
  EXPECT_EQ(l.out.substr(f + 7, g - f - 7).substr(0, lines.size()), lines) << l.out;
  // g.txt has no properties, so no "+ " may follow it.
  EXPECT_EQ(l.out.find("+ ", g), std::string::npos) << l.out;
  EXPECT_EQ(l.out.find("CMT"), std::string::npos) << l.out;
  // Properties are not counted as files: the two files give "2 file(s)".
  EXPECT_NE(l.out.find("2 file(s)"), std::string::npos) << l.out;
}

// Each entry declares 0x7FFFFFFFFFFFFFFF bytes. Two give 18446744073709551614 (2^64 - 2). A third
// would go past 64 bits, so the total must stop at 18446744073709551615 (2^64 - 1).
TEST_F(ToolTest, ListTotalOfHugeDeclaredSizesStopsAtTheLargestValue) {
  struct Case {
    int entries;
    const char* total;
  } cases[] = {{2, "18446744073709551614"}, {3, "18446744073709551615"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    tav::ArchiveWriter w;
    tav::EntryOptions huge;
    huge.declaredUnpackedSize = 0x7FFFFFFFFFFFFFFFull;
    for (int i = 0; i < c.entries; i++) w.AddFile("h" + std::to_string(i), std::vector<uint8_t>{1}, huge);
    ToolResult l = Tav({"list", Save(w, "huge" + std::to_string(c.entries) + ".tav")});
    EXPECT_EQ(l.code, 0) << l.err;
    // The total, two spaces, then the file count, all on one line.
    EXPECT_NE(l.out.find(std::string(c.total) + "  " + std::to_string(c.entries) + " file(s)"), std::string::npos)
        << l.out;
  }
}

TEST_F(ToolTest, ControlCharactersFromTheArchiveAreShownEscaped) {
  struct Case {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"\x1b]0;pwned\x07.txt", "\\x1b]0;pwned\\x07.txt"},
      {"csi\xC2\x9B" "2J.txt", "csi\\x9b2J.txt"},
      {"evil\xE2\x80\xAEtxt.exe", "evil\\u202etxt.exe"},
      {"line\nbreak\r.txt", "line\\x0abreak\\x0d.txt"},
      {"caf\xC3\xA9 \xE2\x82\xAC.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt"},
  };
  tav::ArchiveWriter w;
  // A comment with CRLF line ends, an escape byte and a tab. Only the escape byte is shown
  // escaped; the tab stays raw.
  w.AddComment(std::vector<uint8_t>{'T', '=', '1', '\r', '\n', 0x1b, '[', '2', 'J', '\t', 'x', '\r', '\n', 'S'});
  tav::EntryOptions utf8;
  // Names are stored as UTF-8, so each case's bytes reach the archive as written.
  utf8.nameForm = tav::NameForm::Utf8;
  for (const Case& c : cases) w.AddFile(c.stored, std::vector<uint8_t>{'x'}, utf8);
  const std::string archive = Save(w, "controls.tav");

  ToolResult l = Tav({"list", archive});
  EXPECT_EQ(l.code, 0) << l.err;
  std::erase(l.out, '\r');
  // Each name must end its line in the exact escaped form. The last case shows that printable
  // non-ASCII characters are not escaped.
  for (const Case& c : cases) EXPECT_NE(l.out.find(std::string(c.shown) + "\n"), std::string::npos) << c.shown;
  // After the "\r" removal the comment's lines end in "\n". The escape byte becomes "\x1b", while
  // the tab and text are kept.
  EXPECT_NE(l.out.find("T=1\n\\x1b[2J\tx\nS\n"), std::string::npos) << l.out;

  // Windows refuses names with control characters ("Cannot create"); either
  // way the messages name the entry with its escapes.
  ToolResult x = Tav({"extract", archive, P(root / "out")});
  // stdout and stderr are searched together, because the name appears in a success line or in an
  // error, depending on the platform.
  EXPECT_NE((x.out + x.err).find("\\x1b]0;pwned\\x07.txt"), std::string::npos) << x.out << x.err;
  // Nothing a terminal would obey reaches it, from either command.
  for (const std::string& text : {l.out, l.err, x.out, x.err}) {
    // No raw control byte may appear in any of the four outputs, whatever the command's result.
    for (const char* raw : {"\x1b", "\x07", "\xC2\x9B", "\xE2\x80\xAE"})
      EXPECT_EQ(text.find(raw), std::string::npos) << text;
  }
}

TEST_F(ToolTest, ExistingFilesFollowTheReplaceRules) {
  tav::ArchiveWriter w;
  w.AddFile("f.txt", std::vector<uint8_t>{'n', 'e', 'w'});
  // A second file, so that a run that skips f.txt still extracts something
  // (a run that extracts nothing ends with a warning).
  w.AddFile("g.txt", std::vector<uint8_t>{'g'});
  std::string archive = Save(w, "one.tav");
  struct Case {
    const char* flag;
    int code;
    const char* content;
  } cases[] = {{nullptr, 1, "old"}, {"--skip-existing", 0, "old"}, {"--overwrite", 0, "new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "no flag");
    // Each case starts from a dest that holds only f.txt with "old".
    fs::remove_all(root / "dest");
    WriteFile(root / "dest" / "f.txt", "old");
    std::vector<std::string> args = {"extract"};
    if (c.flag) args.push_back(c.flag);
    args.push_back(archive);
    args.push_back(P(root / "dest"));
    ToolResult r = Tav(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(tavtest::ReadText(root / "dest" / "f.txt"), c.content);
    if (!c.flag) {
      EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    }
  }
}

// Stored names part their folders with '\'; the lines about them show the
// system's own separator, and the files land in the folders all the same.
TEST_F(ToolTest, MessagesShowTheSystemsSeparator) {
#ifdef _WIN32
  // The stored name uses '\'; messages must show it with the separator of the platform that runs
  // the test.
  const std::string shown = "docs\\sub\\notes.txt";
#else
  const std::string shown = "docs/sub/notes.txt";
#endif
  tav::ArchiveWriter w;
  w.AddFile("docs\\sub\\notes.txt", std::vector<uint8_t>{'n'});
  std::string archive = Save(w, "one.tav");
  ToolResult x = Tav({"extract", archive, P(root / "dest")});
  EXPECT_EQ(x.code, 0) << x.err;
  EXPECT_NE(x.out.find("Extracting " + shown), std::string::npos) << x.out;
  // The file lands in nested folders made from the stored name's parts.
  EXPECT_EQ(tavtest::ReadText(root / "dest" / "docs" / "sub" / "notes.txt"), "n");
  // A message about the file, on stderr: the replace rule's note.
  ToolResult again = Tav({"extract", archive, P(root / "dest")});
  // The second run meets the existing file, and its note shows the same converted name.
  EXPECT_NE(again.err.find(shown + " already exists"), std::string::npos) << again.err;
}

TEST_F(ToolTest, DestinationWithATrailingSeparatorIsCreated) {
  tav::ArchiveWriter w;
  w.AddFile("f.txt", std::vector<uint8_t>{'x'});
  std::string archive = Save(w, "one.tav");
  // Both one and two trailing slashes must name the same folder, which the tool has to create.
  for (const char* sep : {"/", "//"}) {
    SCOPED_TRACE(sep);
    // Removed first, so each case checks that the tool creates the folder.
    fs::remove_all(root / "made");
    ToolResult r = Tav({"extract", archive, P(root / "made") + sep});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(tavtest::ReadText(root / "made" / "f.txt"), "x");
  }
}

TEST_F(ToolTest, SfxAppendsTheArchiveToTheModule) {
  // A 4000-byte module of 0x90 bytes stands for the executable part.
  WriteFile(root / "module.bin", std::string(4000, '\x90'));
  WriteFile(root / "script.txt", "Silent=1\n");
  WriteFile(root / "payload" / "p.txt", "payload");
  std::string out = P(root / "setup.bin");
  ToolResult s = Tav({"sfx", "--module", P(root / "module.bin"), "--script", P(root / "script.txt"), out,
                      P(root / "payload")});
  ASSERT_EQ(s.code, 0) << s.err;
  std::string bytes = tavtest::ReadText(root / "setup.bin");
  // The module is copied unchanged to the start of the output.
  EXPECT_EQ(bytes.compare(0, 4000, std::string(4000, '\x90')), 0);
  // The archive follows the module directly, at offset 4000.
  EXPECT_EQ(bytes.compare(4000, 4, "Tav!"), 0);
  // The script is kept in the archive, and the bytes "CMT" appear in the file.
  EXPECT_NE(bytes.find("CMT"), std::string::npos);
#ifndef _WIN32
  // On systems with permission bits, the output is made executable for its owner.
  EXPECT_NE(fs::status(root / "setup.bin").permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
  // The extract command finds the archive behind the module.
  ToolResult x = Tav({"extract", out, P(root / "x")});
  EXPECT_EQ(x.code, 0) << x.err;
  EXPECT_EQ(tavtest::ReadText(root / "x" / "payload" / "p.txt"), "payload");

  // A module that already carries an archive is refused, and nothing is written.
  ToolResult again = Tav({"sfx", "--module", out, P(root / "second.bin"), P(root / "payload")});
  EXPECT_EQ(again.code, 2);
  EXPECT_NE(again.err.find("already contains"), std::string::npos) << again.err;
  EXPECT_FALSE(fs::exists(root / "second.bin"));
}

TEST_F(ToolTest, ListShowsTheScriptBeforeTheEntries) {
  WriteFile(root / "module.bin", std::string(4000, '\x90'));
  // UTF-8 beyond ASCII and Windows line ends; long enough to be packed.
  std::string script = "Title=Caf\xC3\xA9\r\n";
  // Twenty identical lines make the script long enough to be packed at --level 3.
  for (int i = 0; i < 20; i++) script += "Text=the same welcome line again\r\n";
  WriteFile(root / "script.txt", script);
  WriteFile(root / "payload" / "p.txt", "payload");
  std::string out = P(root / "setup.bin");
  ToolResult s = Tav({"sfx", "--module", P(root / "module.bin"), "--script", P(root / "script.txt"), "--level", "3",
                      out, P(root / "payload")});
  ASSERT_EQ(s.code, 0) << s.err;
  // Packed: the script's repeated line is not in the file as it is.
  EXPECT_EQ(tavtest::ReadText(root / "setup.bin").find("the same welcome line again\r\nText="), std::string::npos);

  ToolResult l = Tav({"list", out});
  ASSERT_EQ(l.code, 0) << l.err;
  // The console of Windows writes "\r\n" for each "\n".
  std::erase(l.out, '\r');
  std::string shown = "Title=Caf\xC3\xA9\n";
  for (int i = 0; i < 20; i++) shown += "Text=the same welcome line again\n";
  const std::string rule(74, '-');
  // The whole section must match: "Comment:", a rule of 74 dashes, the script lines, then the rule
  // again.
  const size_t at = l.out.find("Comment:\n" + rule + "\n" + shown + rule + "\n");
  ASSERT_NE(at, std::string::npos) << l.out;
  // The comment section comes before the entry names.
  EXPECT_LT(at, l.out.find("payload")) << l.out;

  // Without a comment there is no comment section.
  tav::ArchiveWriter w;
  w.AddFile("a.txt", std::vector<uint8_t>{'a'});
  ToolResult plain = Tav({"list", Save(w, "plain.tav")});
  EXPECT_EQ(plain.out.find("Comment:"), std::string::npos) << plain.out;
}

TEST_F(ToolTest, CommentDeclaringAHugeSizeIsRefused) {
  // Two bytes of data that claim to unpack to 1 GiB: refused from the header
  // alone, and the entries are still listed.
  tav::ArchiveWriter w;
  tav::EntryOptions huge;
  // 1 << 30 bytes is 1 GiB, declared for a comment that holds 2 bytes.
  huge.declaredUnpackedSize = 1ull << 30;
  w.AddService("CMT", std::vector<uint8_t>{'h', 'i'}, huge);
  w.AddFile("a.txt", std::vector<uint8_t>{'a'});
  ToolResult l = Tav({"list", Save(w, "huge.tav")});
  // Exit code 3 is reported, yet the entries are still listed.
  EXPECT_EQ(l.code, 3);
  EXPECT_NE(l.err.find("The archive comment header is corrupt"), std::string::npos) << l.err;
  EXPECT_EQ(l.out.find("Comment:"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("a.txt"), std::string::npos) << l.out;

  // The writer keeps to the same cap.
  WriteFile(root / "long.txt", std::string(tav::kMaxCommentSize + 1, 'x'));
  ToolResult c = Tav({"create", "--comment", P(root / "long.txt"), P(root / "long.tav"), P(root / "long.txt")});
  EXPECT_EQ(c.code, 2);
  EXPECT_NE(c.err.find("comment is larger than"), std::string::npos) << c.err;
  // Nothing is written when the comment is refused.
  EXPECT_FALSE(fs::exists(root / "long.tav"));
}

TEST_F(ToolTest, EveryCommandHasHelp) {
  // Each command's --help exits with 0 and starts its usage line with "Usage: tav <command>".
  for (const char* command : {"create", "list", "test", "extract", "sfx"}) {
    ToolResult r = Tav({command, "--help"});
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_NE(r.out.find("Usage: tav " + std::string(command)), std::string::npos) << command;
  }
  ToolResult r = Tav({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Commands:"), std::string::npos);
}

TEST_F(ToolTest, VersionIsPrintedByBothSpellings) {
  ToolResult longForm = Tav({"--version"});
  ToolResult shortForm = Tav({"-V"});
  EXPECT_EQ(longForm.code, 0);
  EXPECT_EQ(shortForm.code, 0);
  // Both spellings print the same text.
  EXPECT_EQ(longForm.out, shortForm.out);
  EXPECT_TRUE(longForm.err.empty()) << longForm.err;
  // One line: the tool's name and a dotted version number.
  const std::string prefix = "tav (Oxbow SFX) ";
  // rfind with position 0 tests that the output starts with the prefix.
  ASSERT_EQ(longForm.out.rfind(prefix, 0), 0u) << longForm.out;
  const std::string number = longForm.out.substr(prefix.size());
  ASSERT_FALSE(number.empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(number[0]))) << number;
  EXPECT_NE(number.find('.'), std::string::npos) << number;
  // The only "\n" is the last character, so the output is one line.
  EXPECT_EQ(number.find('\n'), number.size() - 1) << number;
  EXPECT_NE(Tav({"--help"}).out.find("--version"), std::string::npos);
}

// Filters through the tool: a tree of executables (the tav program itself,
// whole and as a tiny piece) and data of other shapes, solid and not, with
// and without filters, tests clean and extracts byte-exact; the filtered
// archive of the executable is clearly smaller, so the filter was used.
TEST_F(ToolTest, FilteredArchivesRoundTripAndPackExecutablesSmaller) {
  const std::string exe = tavtest::ReadText(tavtest::ToolPath());
  // Keeps the executable large enough for the size comparisons below to mean something.
  ASSERT_GT(exe.size(), 300000u);
  fs::path src = root / "src" / "top";
  WriteFile(src / "bin" / "tav.exe", exe);
  // A 3000-byte slice from the middle of the executable.
  WriteFile(src / "bin" / "piece.bin", exe.substr(exe.size() / 2, 3000));
  std::string text;
  // Numbered lines; i * 7919 % 1000 keeps the numbers between 0 and 999, so lines repeat.
  for (int i = 0; text.size() < 200000; i++) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
  WriteFile(src / "text.txt", text);
  std::string noise(150000, '\0');
  // Noise built from two index products, XORed together.
  for (size_t i = 0; i < noise.size(); i++) noise[i] = char((i * 2654435761u) >> 24 ^ (i * 40503u) >> 7);
  WriteFile(src / "noise.bin", noise);
  // 16-bit stereo, larger than the decoder's 4 MiB window.
  std::string stereo(4500000, '\0');
  for (size_t i = 0; i + 4 <= stereo.size(); i += 4) {
    // Each 4-byte frame holds a left and a right sample. The right one adds i % 13, so the waves
    // are not exact.
    int left = int(8000 * std::sin(double(i) / 700)), right = int(6000 * std::sin(double(i) / 1100)) + int(i % 13);
    // Each sample is stored low byte first.
    stereo[i] = char(left), stereo[i + 1] = char(left >> 8), stereo[i + 2] = char(right), stereo[i + 3] = char(right >> 8);
  }
  WriteFile(src / "stereo.raw", stereo);
  WriteFile(src / "tiny.txt", "x");

  // Four archives: auto and none, each solid and not solid.
  for (const char* solid : {"", "--solid"}) {
    for (const char* filter : {"auto", "none"}) {
      SCOPED_TRACE(std::string(filter) + " " + solid);
      // The name serves both the archive and its output folder: "auto", "none", "auto-solid",
      // "none-solid".
      const std::string name = std::string(filter) + (*solid ? "-solid" : "");
      std::vector<std::string> args = {"create", "--level", "2", "--filter", filter};
      if (*solid) args.push_back(solid);
      args.push_back(P(root / (name + ".tav")));
      args.push_back(P(src));
      ToolResult c = Tav(args);
      ASSERT_EQ(c.code, 0) << c.err;
      ToolResult t = Tav({"test", P(root / (name + ".tav"))});
      EXPECT_EQ(t.code, 0) << t.err;
      ToolResult x = Tav({"extract", P(root / (name + ".tav")), P(root / name)});
      ASSERT_EQ(x.code, 0) << x.err;
      auto before = Snapshot(root / "src");
      auto after = Snapshot(root / name);
      ASSERT_EQ(before.size(), after.size());
      for (auto& [file, entry] : before) EXPECT_TRUE(after[file].data == entry.data) << file;
    }
    const std::string tag = *solid ? "-solid" : "";
    // For each solidity, the auto archive must be smaller than the none archive.
    EXPECT_LT(fs::file_size(root / ("auto" + tag + ".tav")), fs::file_size(root / ("none" + tag + ".tav")));
  }

  // The executable alone: the filtered archive saves at least 3 %.
  for (const char* filter : {"auto", "none"}) {
    ToolResult c = Tav({"create", "--level", "2", "--filter", filter, P(root / (std::string("exe-") + filter + ".tav")),
                        P(src / "bin" / "tav.exe")});
    ASSERT_EQ(c.code, 0) << c.err;
  }
  const auto filtered = fs::file_size(root / "exe-auto.tav"), plain = fs::file_size(root / "exe-none.tav");
  // Integer arithmetic: with plain = 1000000 the limit is 970000, so the filtered archive must be
  // at least 3 % smaller.
  EXPECT_LT(filtered, plain * 97 / 100) << filtered << " vs " << plain;

  // An unknown filter name gives exit code 2, and the message lists the accepted values.
  ToolResult bad = Tav({"create", "--filter", "e8", P(root / "bad.tav"), P(src)});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("auto or none"), std::string::npos) << bad.err;
}

// Encrypted archives through the tool: the password from the command line,
// an environment variable or a file; never printed; no password when stdin
// is not a terminal means none.
TEST_F(ToolTest, FilesBeyondTheInMemoryLimitAreStreamedPackedAndRoundTrip) {
  // 16 MiB + 1: the first size read in pieces; text with a stretch of noise
  // and a long repeat, so that matches cross the pieces' borders.
  fs::path src = root / "src" / "top";
  std::string large;
  uint32_t r = 11;
  const char* words[] = {"stream ", "piece ", "window ", "of ", "the ", "large ", "file\n", "bytes "};
  // Stops at the first size above 16 MiB; resize then trims it to exactly 16777217 bytes.
  while (large.size() < (size_t{16} << 20) + 1) {
    r = r * 1103515245u + 12345u;
    large += words[(r >> 16) % 8];
    // A word is at most 7 bytes. Whenever the size has just passed a multiple of 1000000, the
    // remainder is below 8, and 5000 noise bytes follow. The noise also advances r, so the later
    // words change.
    if (large.size() % 1000000 < 8)
      for (int i = 0; i < 5000; i++) large.push_back(char((r = r * 1103515245u + 12345u) >> 24));
  }
  large.resize((size_t{16} << 20) + 1);
  WriteFile(src / "a.txt", "a small file before the large one\n");
  WriteFile(src / "large.bin", large);
  WriteFile(src / "z.txt", "and one after it, solid\n");
  WriteFile(root / "pw.txt", "piece by piece\n");
  // The third variant ends with the password file's path. The extract step below looks at that
  // last option to add the password.
  const std::vector<std::vector<std::string>> variants = {
      {"--level", "1", "--solid"}, {"--level", "4"}, {"--method", "auto", "--solid", "--password-file", P(root / "pw.txt")}};
  for (const auto& options : variants) {
    std::string label;
    for (const std::string& o : options) label += o + " ";
    SCOPED_TRACE(label);
    const std::string archive = P(root / "large.tav");
    fs::remove(archive);
    fs::remove_all(root / "out");
    // -q is passed on every create run.
    std::vector<std::string> create = {"create", "-q"};
    create.insert(create.end(), options.begin(), options.end());
    create.push_back(archive);
    create.push_back(P(src));
    ToolResult c = Tav(create);
    ASSERT_EQ(c.code, 0) << c.err;
    // Text with long repeats must pack to under half of its 16 MiB.
    EXPECT_LT(fs::file_size(archive), large.size() / 2);
    std::vector<std::string> extract = {"extract", archive, P(root / "out")};
    // Only the encrypted variant ends with the password file's path; its password goes in as
    // "--password-file=<path>" right after "extract".
    if (options.back() == P(root / "pw.txt")) extract.insert(extract.begin() + 1, "--password-file=" + P(root / "pw.txt"));
    ToolResult x = Tav(extract);
    ASSERT_EQ(x.code, 0) << x.err;
    // EXPECT_TRUE so that a mismatch does not print 16 MiB of text.
    EXPECT_TRUE(tavtest::ReadText(root / "out" / "top" / "large.bin") == large);
    EXPECT_EQ(tavtest::ReadText(root / "out" / "top" / "z.txt"), "and one after it, solid\n");
  }
}

TEST_F(ToolTest, EncryptedArchivesRoundTripWithEveryPasswordSource) {
  const std::string secret = "s3cr\xC3\xA9t pass";  // UTF-8, as typed
  fs::path src = root / "src" / "top";
  WriteFile(src / "a.txt", std::string(5000, 'a') + "end");
  WriteFile(src / "sixteen.bin", std::string(32, '\x10'));
  // The file ends in "\n", which must not become part of the password, since the other sources
  // pass the secret without it.
  WriteFile(root / "pw.txt", secret + "\n");
#ifdef _WIN32
  _putenv_s("TAV_TEST_PASSWORD", secret.c_str());
#else
  // The variable stays set for the rest of the process.
  setenv("TAV_TEST_PASSWORD", secret.c_str(), 1);
#endif
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers);
    const std::string archive = P(root / (headers ? "h.tav" : "d.tav"));
    std::vector<std::string> create = {"create", "--level", "3", "--password-file", P(root / "pw.txt"), archive,
                                       P(src)};
    // Inserted right after "create", among the options.
    if (headers) create.insert(create.begin() + 1, "--encrypt-headers");
    ToolResult c = Tav(create);
    ASSERT_EQ(c.code, 0) << c.err;
    const std::string bytes = tavtest::ReadText(archive);
    // The stored name can be seen in the archive's bytes only when the headers are not encrypted.
    EXPECT_EQ(bytes.find("sixteen.bin") == std::string::npos, headers) << "names are hidden with the headers";

    // The same password comes from three sources in turn: the command line for test, an
    // environment variable for list, and a file with the "=" spelling for extract.
    ToolResult t = Tav({"test", "--password", secret, archive});
    EXPECT_EQ(t.code, 0) << t.err;
    ToolResult l = Tav({"list", "--password-env", "TAV_TEST_PASSWORD", archive});
    EXPECT_EQ(l.code, 0) << l.err;
    EXPECT_NE(l.out.find("sixteen.bin"), std::string::npos) << l.out;
    ToolResult x = Tav({"extract", "--password-file=" + P(root / "pw.txt"), archive, P(root / "out")});
    ASSERT_EQ(x.code, 0) << x.err;
    EXPECT_EQ(tavtest::ReadText(root / "out" / "top" / "a.txt"), std::string(5000, 'a') + "end");
    EXPECT_EQ(tavtest::ReadText(root / "out" / "top" / "sixteen.bin"), std::string(32, '\x10'));
    // The secret must not appear in any output of the four runs, including the create run.
    for (const ToolResult* r : {&c, &t, &l, &x}) {
      EXPECT_EQ(r->out.find(secret), std::string::npos);
      EXPECT_EQ(r->err.find(secret), std::string::npos);
    }
    fs::remove_all(root / "out");

    // A wrong password: the "wrong password" CRC message and exit code 3.
    ToolResult wrong = Tav({"test", "--password", "nope", archive});
    // A wrong password is reported as a CRC failure with code 3.
    EXPECT_EQ(wrong.code, 3) << wrong.out << wrong.err;
    EXPECT_NE((wrong.out + wrong.err).find("wrong password ?"), std::string::npos) << wrong.err;
    // None at all and nobody at a terminal to ask: encrypted headers end the
    // run as stopped (255); encrypted entries are refused one by one (1).
    ToolResult none = Tav({"test", archive});
    // With no password and stdin not a terminal, no password is asked for.
    EXPECT_EQ(none.code, headers ? 255 : 1) << none.out << none.err;
  }
}

TEST_F(ToolTest, PasswordOptionsAreCheckedAndExplained) {
  WriteFile(root / "f.txt", "x");
  // --encrypt-headers without any password source gives code 2 and explains why.
  ToolResult h = Tav({"create", "--encrypt-headers", P(root / "a.tav"), P(root / "f.txt")});
  EXPECT_EQ(h.code, 2);
  EXPECT_NE(h.err.find("--encrypt-headers needs a password"), std::string::npos) << h.err;
  // A variable that does not exist is an error with code 2. The archive named was never created,
  // because the first run failed.
  ToolResult e = Tav({"test", "--password-env", "TAV_TEST_NO_SUCH_VARIABLE", P(root / "a.tav")});
  EXPECT_EQ(e.code, 2);
  ToolResult help = Tav({"create", "--help"});
  // The create help carries the note on who can see a password given on the command line.
  EXPECT_NE(help.out.find("other users can see"), std::string::npos) << help.out;
  ToolResult testHelp = Tav({"test", "--help"});
  EXPECT_NE(testHelp.out.find("--password-file"), std::string::npos) << testHelp.out;
}
