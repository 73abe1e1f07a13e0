/*
 * Checks the path text helpers through tables of input and expected output, running the WCHAR form
 * beside the narrow one wherever both exist. Widen builds the wide input byte by byte so that both
 * forms see the same characters. The central property is that a stored path, once cleaned, cannot
 * lead outside the destination folder. EscapesDestination states that property, and an exhaustive
 * run over short strings checks it. Tests that change the process-wide lead-byte table restore it
 * before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "support/wide_text.h"

using tavtest::U16;

namespace {

// Zero-extends each byte, so ASCII text stays identical and each byte above 0x7F becomes the code
// point of the same value.
std::basic_string<WCHAR> Widen(const char* s) {
  std::basic_string<WCHAR> out;
  for (; *s; s++) out.push_back(WCHAR(static_cast<uint8_t>(*s)));
  return out;
}

// A result that could leave the destination: a leading separator, a drive,
// or a parent reference at its start.
bool EscapesDestination(const std::string& r) {
  if (!r.empty() && (r[0] == '\\' || r[0] == '/')) return true;
  if (r.size() >= 2 && r[1] == ':') return true;
  // Only ".." followed by a separator counts, so a bare ".." passes here; the exhaustive test
  // checks for it separately.
  return r.size() >= 3 && r[0] == '.' && r[1] == '.' && (r[2] == '\\' || r[2] == '/');
}

}  // namespace

// The rows show that drives, server prefixes, leading separators and everything up to the last
// parent reference are cut, so dir/../../etc/passwd keeps etc/passwd. A ".." that ends a longer
// path is kept as it is. The result is a pointer into the input and is also copied into buffer.
TEST(CleanPath, StoredPathsStayInsideTheDestination) {
  struct Case {
    const char* stored;
    const char* cleaned;
  } cases[] = {
      {"..\\..\\x", "x"},
      {"C:\\dir\\f", "dir\\f"},
      {"C:\\x", "x"},
      {"\\\\srv\\share\\d\\f", "d\\f"},
      {"/abs/x", "abs/x"},
      {"C:..\\x", "x"},
      {"\\\\srv", "srv"},
      {"dir\\...", "dir\\..."},
      {"a\\..\\b", "b"},
      {"/./f", "f"},
      {"..", ""},
      {".name", ".name"},
      {"dir/../../etc/passwd", "etc/passwd"},
      {"C:\\C:\\..\\x", "x"},
      {"\\\\.\\C:\\..\\x", "x"},
      {"\\\\srv\\share", "srv\\share"},
      {"C:", ""},
      {"a\\b\\..", "a\\b\\.."},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buffer[kMaxPath];
    const char* result = CleanPath(c.stored, buffer);
    EXPECT_STREQ(result, c.cleaned) << c.stored;
    EXPECT_STREQ(buffer, c.cleaned) << c.stored;
    EXPECT_FALSE(EscapesDestination(result)) << c.stored;
    // The wide form makes the same cut.
    const auto wide = Widen(c.stored);
    const WCHAR* wideResult = CleanPath(wide.c_str());
    // Both results point into their own inputs, so equal offsets mean the wide form cut at the
    // same place.
    EXPECT_EQ(size_t(wideResult - wide.c_str()), size_t(result - c.stored)) << c.stored;
  }
}

// Six characters over lengths 1 to 6 give 6 + 36 + 216 + 1296 + 7776 + 46656 = 55986 paths. Each
// index n is written in base 6, lowest digit first, to choose the characters.
TEST(CleanPath, NoResultStartsWithASeparatorDriveOrParent) {
  // Every short path over a small alphabet of the characters that matter.
  const char alphabet[] = {'\\', '/', '.', ':', 'C', 'x'};
  char path[7];
  for (int length = 1; length <= 6; length++) {
    int total = 1;
    for (int i = 0; i < length; i++) total *= 6;
    for (int n = 0; n < total; n++) {
      int v = n;
      for (int i = 0; i < length; i++, v /= 6) path[i] = alphabet[v % 6];
      path[length] = 0;
      const std::string result = CleanPath(path);
      ASSERT_FALSE(EscapesDestination(result)) << path << " -> " << result;
      // EscapesDestination lets a bare ".." through, so that case is checked here on its own.
      ASSERT_NE(result, "..") << path;
    }
  }
}

// The returned pointer still covers the whole cleaned name; only the copy is cut, to 3 characters
// and the null in the 4-byte buffer.
TEST(CleanPath, BufferCopyIsCut) {
  char buffer[4];
  EXPECT_STREQ(CleanPath("..\\abcdef", buffer, sizeof buffer), "abcdef");
  EXPECT_STREQ(buffer, "abc");
}

// ExtensionOf looks only at the last component, so the dot in dir.x is ignored and a name without
// a dot gives null. ExtensionIs ignores case and compares the whole extension, so exe2 does not
// count as exe.
TEST(Paths, NameFolderExtensionAndRoots) {
  EXPECT_STREQ(NamePartOf("C:\\dir\\file.txt"), "file.txt");
  EXPECT_STREQ(NamePartOf("dir/file"), "file");
  EXPECT_STREQ(NamePartOf("C:file"), "file");
  EXPECT_EQ(U16(NamePartOf(WTEXT("a\\b"))), u"b");
  EXPECT_STREQ(ExtensionOf("dir.x\\name.tar.gz"), ".gz");
  EXPECT_EQ(ExtensionOf("dir.x\\name"), nullptr);
  EXPECT_TRUE(ExtensionIs("SETUP.EXE", "exe"));
  EXPECT_FALSE(ExtensionIs("setup.exe2", "exe"));
  EXPECT_TRUE(HasWildcards("a\\*.txt"));
  EXPECT_FALSE(HasWildcards("a\\*.txt", WTEXT("plain")));  // the wide form wins when present
  EXPECT_TRUE(IsDriveLetter("c:\\"));
  EXPECT_FALSE(IsDriveLetter("1:\\"));

  // FolderPartOf keeps the trailing separator, while StripNamePart drops it except after a drive.
  // RootPartOf gives a drive root or a server-and-share root and is empty for a path with neither;
  // in a bare \\srv\share, share counts as the name part.
  struct Case {
    const char* path;
    const char* folder;
    const char* stripped;
    const char* root;
  } cases[] = {
      {"C:\\f", "C:\\", "C:\\", "C:\\"},
      {"\\f", "\\", "\\", ""},
      {"C:\\dir\\file", "C:\\dir\\", "C:\\dir", "C:\\"},
      {"file", "", "", ""},
      {"\\\\srv\\share\\dir\\f", "\\\\srv\\share\\dir\\", "\\\\srv\\share\\dir", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\", "\\\\srv", "\\\\srv\\share"},
      {"\\\\srv", "\\\\", "\\", ""},
  };
  for (const Case& c : cases) {
    char buffer[kMaxPath];
    FolderPartOf(c.path, buffer);
    EXPECT_STREQ(buffer, c.folder) << c.path;
    // StripNamePart works in place, so the path is first copied into the buffer.
    CopyStringSafe(buffer, c.path, sizeof buffer);
    StripNamePart(buffer);
    EXPECT_STREQ(buffer, c.stripped) << c.path;
    RootPartOf(c.path, buffer);
    EXPECT_STREQ(buffer, c.root) << c.path;
  }
}

// A colon is valid only as the second character after a single letter. Strict fixing turns every
// character that makes a name invalid into '_'. Loose fixing changes only ':', '?' and, in the
// wide row, '*', and keeps <, >, |, quotes and control characters.
TEST(Paths, FileNameValidityAndFixing) {
  struct Case {
    const char* name;
    bool valid;
    const char* strict;
    const char* loose;
  } cases[] = {
      {"plain.txt", true, "plain.txt", "plain.txt"},
      {"C:name", true, "C:name", "C:name"},
      {"a:b", true, "a:b", "a:b"},
      {"abc:d", false, "abc_d", "abc_d"},
      {"what?.txt", false, "what_.txt", "what_.txt"},
      {"a<b>|\"c", false, "a_b___c", "a<b>|\"c"},
      {"tab\there", false, "tab_here", "tab\there"},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidFileName(c.name), c.valid) << c.name;
    char buffer[64];
    CopyStringSafe(buffer, c.name, sizeof buffer);
    FixFileName(buffer, true);
    EXPECT_STREQ(buffer, c.strict) << c.name;
    CopyStringSafe(buffer, c.name, sizeof buffer);
    FixFileName(buffer, false);
    EXPECT_STREQ(buffer, c.loose) << c.name;
  }
  // The character above 0xFF stays unchanged while ':' and '*' each become '_'.
  WCHAR wide[] = {'a', 'b', 'c', ':', '*', 0x4E2D, 0};
  FixFileName(wide, false);
  EXPECT_EQ(U16(wide), u"abc__\u4E2D");
}

// A component counts as a device when its base name, before an extension, trailing dots or spaces,
// or a colon, is a reserved word. COM0, COM10, a bare LPT, a leading space or extra letters give
// an ordinary name. Device names are caught in any component, not only the last.
TEST(Paths, DeviceNamesInAnyComponent) {
  struct Case {
    const char* path;
    const char* prefixed;  // equal to path when no component names a device
  } cases[] = {
      {"NUL", "_NUL"},
      {"nul", "_nul"},
      {"COM1", "_COM1"},
      {"lpt9.log", "_lpt9.log"},
      {"con.txt", "_con.txt"},
      {"Con.tar.gz", "_Con.tar.gz"},
      {"NUL.", "_NUL."},
      {"aux .txt", "_aux .txt"},
      {"prn  ", "_prn  "},
      {"nul:stream", "_nul:stream"},
      {"CONOUT$", "_CONOUT$"},
      {"conin$.txt", "_conin$.txt"},
      {"COM\xB9", "_COM\xB9"},
      {"dir\\CON\\file.txt", "dir\\_CON\\file.txt"},
      {"a/aux/lpt1", "a/_aux/_lpt1"},
      {"console.txt", "console.txt"},
      {"COM10", "COM10"},
      {"COM0", "COM0"},
      {"LPT", "LPT"},
      {" nul", " nul"},
      {"xnul", "xnul"},
      {"readme.txt:x", "readme.txt:x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // A row names a device exactly when its expected text differs from its input, so one column
    // drives both checks.
    const bool device = std::strcmp(c.path, c.prefixed) != 0;
    EXPECT_EQ(HasDeviceName(c.path), device) << c.path;
    EXPECT_EQ(HasDeviceName(Widen(c.path).c_str()), device) << c.path;
    char narrow[32];
    CopyStringSafe(narrow, c.path, sizeof narrow);
    EXPECT_TRUE(PrefixDeviceNames(narrow, sizeof narrow));
    EXPECT_STREQ(narrow, c.prefixed);
    WCHAR wide[32];
    std::basic_string<WCHAR> widened = Widen(c.path);
    std::copy(widened.c_str(), widened.c_str() + widened.size() + 1, wide);
    EXPECT_TRUE(PrefixDeviceNames(wide, 32));
    EXPECT_EQ(U16(wide), U16(Widen(c.prefixed).c_str())) << c.path;
    // Where device names are reserved they make a name invalid; elsewhere
    // they are ordinary names.
    if (c.path[0] != 0 && std::strchr(c.path, ':') == nullptr) {
      // Empty names and names with a colon are left out above because IsValidFileName already
      // rejects them on other grounds; the result here depends on the platform constant
      // kDeviceNamesReserved.
      EXPECT_EQ(IsValidFileName(c.path), !(device && kDeviceNamesReserved)) << c.path;
    }
  }
  // A result that does not fit leaves the path as it was.
  char small[4] = "NUL";
  // "_NUL" needs 5 bytes with its null, one more than small has, so the call fails and the text
  // stays as it was.
  EXPECT_FALSE(PrefixDeviceNames(small, sizeof small));
  EXPECT_STREQ(small, "NUL");
}

// With a destination, the converted text goes there and the source is left unchanged; a buffer too
// small for the 5 characters plus the null receives an empty string. With a null destination the
// source is converted in place.
TEST(Paths, SlashesToBackslashes) {
  char path[] = "a/b/c";
  char small[4];
  SlashesToBackslashes(path, small, sizeof small);
  EXPECT_STREQ(small, "");
  char big[16];
  SlashesToBackslashes(path, big, sizeof big);
  EXPECT_STREQ(big, "a\\b\\c");
  EXPECT_STREQ(path, "a/b/c");
  SlashesToBackslashes(path, nullptr, 0);
  EXPECT_STREQ(path, "a\\b\\c");
}

TEST(Paths, DoubleByteTrailBytesAreNotSeparators) {
  // A code page where 0x81 leads a two-byte character; the trail byte 0x5C is
  // the same value as a backslash.
  uint8_t saved[kLeadByteTableSize];
  // The table is process-wide and other tests read it, so it is saved here and copied back at the
  // end.
  std::memcpy(saved, LeadByteTable, sizeof saved);
  LeadByteTable[0x81] = 1;
  LeadByteTable[256] = 1;
  const char name[] = "dir\\\x81\x5C.txt";
  EXPECT_STREQ(NamePartOf(name), "\x81\x5C.txt");
  EXPECT_TRUE(IsValidFileName("\x81|"));  // 0x7C as a trail byte is no pipe
  char fixed[] = "\x81?x?";
  FixFileName(fixed, true);
  // The first '?' is the trail byte after 0x81 and is kept; only the separate '?' at the end
  // becomes '_'.
  EXPECT_STREQ(fixed, "\x81?x_");
  std::memcpy(LeadByteTable, saved, sizeof saved);
}

// As the rows show, a mask ending in '.' or '.*' also matches a name with no extension, case is
// ignored, '?' needs exactly one character, and an empty mask matches only an empty name.
TEST(Wildcards, MatchWildcard) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},         {"*.", "README", true},         {"*.", "README.", true},
      {"*.", "a.txt", false},          {"a?c", "ac", false},           {"a?c", "abc", true},
      {"*.tav", "x.y.tav", true},      {"*.TAV", "a.tav", true},       {"*", "", true},
      {"name.", "name", true},         {"name.*", "name", true},       {"*.txt", "a.txt.bak", false},
      {"a*b*c", "aXbYc", true},        {"a*b*c", "aXbY", false},       {"?", "", false},
      {"", "", true},                  {"", "a", false},               {"*x", "abx", true},
      {"*.t?v", "a.b.tav", true},      {"x*", "X", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchWildcard(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
}

TEST(Wildcards, ManyStarsFinishWithTheRightAnswer) {
  // Without remembering failed tries this mask takes exponential time.
  const std::string name(300, 'a');
  // The final 'b' never occurs in the 300 'a's, so the answer is no; reaching it by plain
  // backtracking would mean trying a vast number of ways to split the name among the stars.
  EXPECT_FALSE(MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str()));
  EXPECT_TRUE(MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", name.c_str()));
}

// A mask selects a name it matches or a name below a folder it matches, so "dir" takes everything
// under dir but not dirt. A wildcard mask with a folder part also reaches deeper files, but a
// literal one does not. A bare '*' skips names whose last part starts with __TAV_ in any case.
TEST(Wildcards, MatchMask) {
  struct Case {
    const char* mask;
    const char* name;
    bool selected;
  } cases[] = {
      {"dir", "dir\\file", true},
      {"dir", "dir", true},
      {"dir", "dirt\\file", false},
      {"DIR\\", "dir\\file", true},
      {"dir\\*.txt", "dir\\a.txt", true},
      {"dir\\*.txt", "other\\a.txt", false},
      {"dir\\*.txt", "dir\\sub\\a.txt", true},
      {"dir\\a.txt", "dir\\sub\\a.txt", false},
      {"*", "__TAV_1.tmp", false},
      {"*", "dir\\__tav_x", false},
      {"*", "dir\\sub\\file", true},
      {"*.txt", "dir\\a.txt", true},
      {"d*\\*.txt", "dir\\a.txt", true},
      {"d*\\*.txt", "xdir\\a.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchMask(c.mask, c.name), c.selected) << c.mask << " vs " << c.name;
}

// Old numbering replaces the extension. The first volume gets .t00, the digits count up, and past
// 99 the character before them advances, as in t99 to u00 and 999 to A00; .exe and .sfx names
// restart at t00. New numbering increments the number in .partN, gains a digit when needed and
// always ends in .tav.
TEST(Volumes, NameOfNextVolume) {
  struct Case {
    const char* name;
    bool oldNumbering;
    const char* next;
  } cases[] = {
      {"a.tav", true, "a.t00"},
      {"a.t00", true, "a.t01"},
      {"a.t09", true, "a.t10"},
      {"a.t99", true, "a.u00"},
      {"a.999", true, "a.A00"},
      {"setup.exe", true, "setup.t00"},
      {"setup.SFX", true, "setup.t00"},
      {"noext", true, "noext.t00"},
      {"a.r", true, "a.r00"},
      {"dir.1\\a.", true, "dir.1\\a.t00"},
      {"a.part1.tav", false, "a.part2.tav"},
      {"a.part9.tav", false, "a.part10.tav"},
      {"a.part99.tav", false, "a.part100.tav"},
      {"a.part09.exe", false, "a.part10.tav"},
      {"setup.part1.exe", false, "setup.part2.tav"},
      {"v2\\a.part1.tav", false, "v2\\a.part2.tav"},
  };
  for (const Case& c : cases) {
    char buffer[kMaxPath];
    CopyStringSafe(buffer, c.name, sizeof buffer);
    EXPECT_TRUE(NameOfNextVolume(buffer, c.oldNumbering)) << c.name;
    EXPECT_STREQ(buffer, c.next) << c.name;
  }
}

// A name without a part number cannot be stepped, and a digit in a folder name does not count.
// a.part100.tav needs 14 bytes with its null and only 13 are given, so the name is left as it was.
TEST(Volumes, NamesThatCannotBeSteppedStayUnchanged) {
  char noDigit[kMaxPath] = "setup.exe";
  EXPECT_FALSE(NameOfNextVolume(noDigit, false));
  EXPECT_STREQ(noDigit, "setup.exe");
  char digitInFolder[kMaxPath] = "C:\\vol2\\setup.exe";
  EXPECT_FALSE(NameOfNextVolume(digitInFolder, false));
  EXPECT_STREQ(digitInFolder, "C:\\vol2\\setup.exe");
  char tight[13] = "a.part99.tav";  // the result "a.part100.tav" does not fit
  EXPECT_FALSE(NameOfNextVolume(tight, false, sizeof tight));
  EXPECT_STREQ(tight, "a.part99.tav");
}
