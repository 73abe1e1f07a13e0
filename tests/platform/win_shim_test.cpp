// The Win32 calls the logic relies on, checked for the meaning they must have on
// every platform: on Windows these run against the real API, on POSIX against
// the stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/win.h"
#include "temp_folder_fixture.h"

namespace {

using WinShim = TempFolderTest;

// Collects the names matched by a mask, leaving out "." and "..". The error is read before
// FindClose so that the code left by the last FindNextFileA, ERROR_NO_MORE_FILES on a normal end,
// is not overwritten by the close. When nothing matches, the FindFirstFileA error is reported and
// the set is empty.
std::set<std::string> FindAll(const std::string& mask, DWORD* error) {
  std::set<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(mask.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return names;
  }
  do {
    if (std::strcmp(data.cFileName, ".") != 0 && std::strcmp(data.cFileName, "..") != 0) names.insert(data.cFileName);
  } while (FindNextFileA(search, &data));
  *error = GetLastError();
  FindClose(search);
  return names;
}

}  // namespace

TEST_F(WinShim, BackslashPathsReachTheFileSystem) {
  // The inner folder is named with a backslash, so the POSIX build must turn backslashes into
  // separators for the call to reach the nested folder.
  ASSERT_TRUE(CreateDirectoryA(PathOf("sub").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(PathOf("sub\\deeper").c_str(), nullptr));
  WriteFileBytes("sub\\deeper\\file.bin", "payload");
  EXPECT_EQ(ReadFileBytes("sub\\deeper\\file.bin"), "payload");
  EXPECT_EQ(GetFileAttributesA(PathOf("sub\\deeper").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);

  // Creating a folder that already exists must fail with ERROR_ALREADY_EXISTS, and removing a
  // folder that still has content must fail with ERROR_DIR_NOT_EMPTY.
  EXPECT_FALSE(CreateDirectoryA(PathOf("sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(RemoveDirectoryA(PathOf("sub").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
}

// The last error is set to a junk value before each call, so a call that leaves it untouched
// cannot pass by accident. A plain successful open must report 0. OPEN_ALWAYS on an existing file
// succeeds yet reports ERROR_ALREADY_EXISTS. A missing folder gives ERROR_PATH_NOT_FOUND rather
// than ERROR_FILE_NOT_FOUND, even for CREATE_ALWAYS.
TEST_F(WinShim, CreateFileDispositionsAndErrors) {
  WriteFileBytes("there.txt", "abc");
  struct Case {
    const char* name;
    DWORD disposition;
    bool succeeds;
    DWORD error;
  } cases[] = {
      {"there.txt", CREATE_NEW, false, ERROR_FILE_EXISTS},
      {"there.txt", OPEN_EXISTING, true, 0},
      {"there.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {"missing.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {"nofolder\\missing.txt", OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND},
      {"nofolder\\new.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(12345);
    HANDLE h = CreateFileA(PathOf(c.name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, c.disposition, 0, nullptr);
    DWORD error = GetLastError();
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.succeeds) << c.name << " " << c.disposition;
    EXPECT_EQ(error, c.error) << c.name << " " << c.disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // None of the dispositions tried may have truncated or rewritten the existing file.
  EXPECT_EQ(ReadFileBytes("there.txt"), "abc");
}

// Matching ignores letter case, so "*.txt" finds "beta.TXT", and it lists folders too, such as
// "folder.txt". "*.*" also matches "noext", which has no dot, just as "*" does. "*a.*" needs an
// 'a' right before a dot, so "a1.txt" is left out.
TEST_F(WinShim, FindMatchesWildcardsIgnoringCase) {
  for (const char* name : {"alpha.txt", "beta.TXT", "gamma.dat", "a1.txt", "noext"}) WriteFileBytes(name, "x");
  ASSERT_TRUE(CreateDirectoryA(PathOf("folder.txt").c_str(), nullptr));
  struct Case {
    const char* mask;
    std::set<std::string> names;
  } cases[] = {
      {"*.txt", {"alpha.txt", "beta.TXT", "a1.txt", "folder.txt"}},
      {"a?.txt", {"a1.txt"}},
      {"*a.*", {"alpha.txt", "beta.TXT", "gamma.dat"}},
      {"*.*", {"alpha.txt", "beta.TXT", "gamma.dat", "a1.txt", "noext", "folder.txt"}},
      {"*", {"alpha.txt", "beta.TXT", "gamma.dat", "a1.txt", "noext", "folder.txt"}},
      {"gamma.dat", {"gamma.dat"}},
  };
  for (const Case& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(FindAll(PathOf(c.mask), &error), c.names) << c.mask;
    // Every listing that found something must end with ERROR_NO_MORE_FILES.
    EXPECT_EQ(error, DWORD(ERROR_NO_MORE_FILES)) << c.mask;
  }
}

TEST_F(WinShim, FindReportsMissingNamesAndFolders) {
  WriteFileBytes("one.txt", "x");
  DWORD error = 0;
  // A mask that matches nothing in an existing folder must give ERROR_FILE_NOT_FOUND. A mask in a
  // folder that does not exist must give ERROR_PATH_NOT_FOUND.
  EXPECT_TRUE(FindAll(PathOf("zz*"), &error).empty());
  EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(FindAll(PathOf("nofolder\\*"), &error).empty());
  EXPECT_EQ(error, DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(WinShim, FindDataDescribesTheEntry) {
  WriteFileBytes("sized.bin", std::string(1234, 'z'));
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(PathOf("sized.bin").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // The handle is closed before the checks; the find data was filled by FindFirstFileA and is read
  // from the local structure.
  FindClose(search);
  EXPECT_STREQ(data.cFileName, "sized.bin");
  // 1234 bytes fit in the low 32 bits, so the high part must be 0.
  EXPECT_EQ(data.nFileSizeLow, 1234u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(WinShim, WideNamesRoundTripThroughTheFileSystem) {
  // The name mixes ASCII, a Latin letter with an accent and two CJK characters, so the wide calls
  // must carry non-ASCII names both ways.
  const WCHAR name[] = {u'c', u'a', u'f', 0x00E9, u'-', 0x65E5, 0x672C, u'.', u't', u'x', u't', 0};
  std::basic_string<WCHAR> full;
  // Widens Root one byte at a time, which gives the right wide path only while Root is ASCII.
  for (char c : Root) full.push_back(WCHAR(static_cast<unsigned char>(c)));
  full += WTEXT("\\");
  full += name;
  HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  // The name holds 11 characters, so cutting 11 from the end leaves Root plus the backslash, to
  // which the wildcard is added.
  std::basic_string<WCHAR> mask = full.substr(0, full.size() - 11) + WTEXT("caf*");
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(mask.c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  // The name must come back from the search exactly as it was written, unit for unit.
  EXPECT_EQ(std::basic_string<WCHAR>(data.cFileName), std::basic_string<WCHAR>(name));
  EXPECT_NE(GetFileAttributesW(full.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileW(full.c_str()));
}

TEST(WinShimCodePages, Utf8RoundTripAndBufferRules) {
  const char utf8[] = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";  // a, e-acute, a CJK sign, an emoji
  int needed = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  ASSERT_EQ(needed, 6);  // 1 + 1 + 1 + 2 (surrogate pair) + terminator
  WCHAR wide[8];
  // The second call fills the buffer and returns the same count of 6 as the size query.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 8), 6);
  EXPECT_EQ(wide[1], WCHAR(0x00E9));
  EXPECT_EQ(wide[3], WCHAR(0xD83D));
  char back[32];
  // 11 is sizeof utf8: 1 + 2 + 3 + 4 bytes plus the terminator.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, sizeof back, nullptr, nullptr), int(sizeof utf8));
  EXPECT_STREQ(back, utf8);

  // A buffer of 3 cannot take the 6 units needed, so the call must write nothing, return 0 and set
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // With MB_ERR_INVALID_CHARS, a lead byte followed by ASCII is rejected outright instead of being
  // replaced.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3(", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(WinShimCodePages, Ansi1252RoundTripOfANonAsciiName) {
  // The expected bytes assume the Windows-1252 code page, so any other active page skips the test.
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP();
  const char ansi[] = "Gr\xFC\xDF" "e \x80.txt";  // u-umlaut, sharp s, euro sign
  WCHAR wide[32];
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, 32), 0);
  // Index 2 is the first non-ASCII letter, and index 6 is the last non-ASCII character.
  EXPECT_EQ(wide[2], WCHAR(0x00FC));
  EXPECT_EQ(wide[6], WCHAR(0x20AC));
  char back[32];
  BOOL usedDefault = TRUE;
  ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, sizeof back, nullptr, &usedDefault), 0);
  EXPECT_STREQ(back, ansi);
  // Every character had a byte in the page, so no default character was used.
  EXPECT_FALSE(usedDefault);

  const WCHAR japanese[] = {0x65E5, 0};
  // A character with no byte in the page becomes the default '?', so the count is 2 with the
  // terminator, and usedDefault turns true.
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, japanese, -1, back, sizeof back, nullptr, &usedDefault), 2);
  EXPECT_STREQ(back, "?");
  EXPECT_TRUE(usedDefault);

  // NORM_IGNORECASE must also fold the accented letters of the page, not only ASCII.
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "\xC9t\xE9", -1, "\xE9T\xC9", -1), CSTR_EQUAL);
  char upper[] = "stra\xDF" "e \xE9";
  CharUpperA(upper);
  // The sharp s has no single-byte capital, so it stays as it is, while the accented letter is
  // raised.
  EXPECT_STREQ(upper, "STRA\xDF" "E \xC9");
}

TEST(WinShimCodePages, DoubleBytePageKeepsPairsTogether) {
  CPINFO info;
  if (!GetCPInfo(932, &info)) GTEST_SKIP() << "code page 932 is not available";
  EXPECT_EQ(info.MaxCharSize, 2u);
  // Hiragana "a" (0x82 0xA0) and a pair whose trail byte is 0x5C, the backslash.
  const char text[] = "\x82\xA0\x83\x5C";
  WCHAR wide[8];
  // Two characters plus the terminator give 3. The second pair's trail byte equals '\\', and it
  // must be read as part of the pair, not as a separator.
  ASSERT_EQ(MultiByteToWideChar(932, 0, text, -1, wide, 8), 3);
  EXPECT_EQ(wide[0], WCHAR(0x3042));
  EXPECT_EQ(wide[1], WCHAR(0x30BD));
  char back[8];
  // 5 is the four bytes plus the terminator, so the conversion back must rebuild both pairs
  // unchanged.
  ASSERT_EQ(WideCharToMultiByte(932, 0, wide, -1, back, sizeof back, nullptr, nullptr), 5);
  EXPECT_STREQ(back, text);
}

TEST_F(WinShim, SetFilePointerSemantics) {
  WriteFileBytes("hundred.bin", std::string(100, 'h'));
  HANDLE h = CreateFileA(PathOf("hundred.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // In a 100-byte file, -10 from the end is position 90, and 5 more from there is 95.
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_END), 90u);
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_CURRENT), 95u);
  LONG high = 1;  // 4 GiB + 7, beyond the end, which is allowed
  // With high = 1 the target is 4 GiB + 7, past the end of a 100-byte file. The call returns the
  // low part 7 and leaves 1 in high.
  EXPECT_EQ(SetFilePointer(h, 7, &high, FILE_BEGIN), 7u);
  EXPECT_EQ(high, 1);
  high = 0;
  // A move of 0 from the current position reports that position again, and the high part is
  // written back through the pointer.
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 7u);
  EXPECT_EQ(high, 1);

  high = -1;  // -1 as a 64-bit distance: before the start
  // INVALID_SET_FILE_POINTER can also be a valid low part, so only a cleared and then set last
  // error shows failure.
  SetLastError(0);
  // high -1 and low -1 together form the 64-bit distance -1, a move before the start, which must
  // fail with ERROR_NEGATIVE_SEEK.
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  CloseHandle(h);

  SetLastError(0);
  // A call on INVALID_HANDLE_VALUE must fail and set some error. No particular code is required
  // here.
  EXPECT_EQ(SetFilePointer(INVALID_HANDLE_VALUE, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_NE(GetLastError(), 0u);
}

TEST_F(WinShim, ReadOnlyFilesRefuseWritesAndDeletion) {
  WriteFileBytes("locked.txt", "keep");
  std::string path = PathOf("locked.txt");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

#ifndef _WIN32
  // On Windows the refusal is the system's (and Wine running as root grants it);
  // the stand-in must refuse for everyone.
  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
#endif

  // Attributes of 0 clear the read-only flag, after which deletion must succeed and the file must
  // be gone.
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), 0));
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WinShim, MoveFileDoesNotReplaceButMoveFileExMay) {
  WriteFileBytes("a.txt", "A");
  WriteFileBytes("b.txt", "B");
  // MoveFileA must refuse an existing target and leave it untouched. MoveFileExA with
  // MOVEFILE_REPLACE_EXISTING overwrites it and removes the source.
  EXPECT_FALSE(MoveFileA(PathOf("a.txt").c_str(), PathOf("b.txt").c_str()));
  EXPECT_EQ(ReadFileBytes("b.txt"), "B");
  EXPECT_TRUE(MoveFileExA(PathOf("a.txt").c_str(), PathOf("b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadFileBytes("b.txt"), "A");
  EXPECT_FALSE(Exists("a.txt"));
}

TEST_F(WinShim, FullPathAndCurrentFolder) {
  ASSERT_TRUE(CreateDirectoryA(PathOf("inner").c_str(), nullptr));
  char saved[1024];
  // The current folder is saved so it can be restored at the end; otherwise it would stay inside
  // the test folder.
  ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(PathOf("inner").c_str()));

  char full[1024];
  char* filePart = nullptr;
  // The relative path is resolved against the current folder "inner", and "x\\.." cancels out, so
  // the result is inner plus "name.txt". filePart must point at that last component.
  DWORD n = GetFullPathNameA("x\\..\\name.txt", sizeof full, full, &filePart);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, DWORD(sizeof full));
  EXPECT_EQ(std::strlen(full), size_t(n));
  ASSERT_NE(filePart, nullptr);
  EXPECT_STREQ(filePart, "name.txt");
  char here[1024];
  ASSERT_GT(GetCurrentDirectoryA(sizeof here, here), 0u);
  // The text before filePart, minus the one separator, must equal the current folder exactly.
  EXPECT_EQ(std::string(full, filePart - 1), std::string(here));

  // Too small a buffer: the size needed, terminator included.
  char tiny[4];
  // Both relative paths resolve to the same full path of n characters, so a buffer too small must
  // get back n + 1, the size with the terminator.
  EXPECT_EQ(GetFullPathNameA("name.txt", sizeof tiny, tiny, nullptr), n + 1);
  ASSERT_TRUE(SetCurrentDirectoryA(saved));
}

TEST(WinShimEnvironment, SetAndExpand) {
  ASSERT_TRUE(SetEnvironmentVariableA("TAV_PLAT_TEST", "value"));
  char buffer[64];
  const char* source = "a%TAV_PLAT_TEST%b%TAV_PLAT_UNSET_X%c%";
  // The set variable is replaced, the unset one is kept with its percent signs, and the lone
  // trailing '%' stays as text. The return value counts the terminator.
  DWORD needed = ExpandEnvironmentStringsA(source, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "avalueb%TAV_PLAT_UNSET_X%c%");
  EXPECT_EQ(needed, DWORD(std::strlen(buffer) + 1));

  // A null value deletes the variable, so its reference is no longer expanded.
  ASSERT_TRUE(SetEnvironmentVariableA("TAV_PLAT_TEST", nullptr));
  ExpandEnvironmentStringsA("%TAV_PLAT_TEST%", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "%TAV_PLAT_TEST%");
}

TEST(WinShimTime, SystemAndFileTimeConversions) {
  SYSTEMTIME system = {2000, 1, 0, 1, 0, 0, 0, 0};
  FILETIME file;
  // FILETIME counts 100-nanosecond intervals, and the two halves are joined into one 64-bit count
  // for the comparison.
  ASSERT_TRUE(SystemTimeToFileTime(&system, &file));
  EXPECT_EQ((uint64_t(file.dwHighDateTime) << 32) | file.dwLowDateTime, 125911584000000000ull);

  SYSTEMTIME back;
  FILETIME leap = {0, 0};
  SYSTEMTIME leapDay = {2024, 2, 0, 29, 23, 59, 58, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&leapDay, &leap));
  // A leap day near midnight is converted there and back, so leap-year handling and the day of the
  // week are both checked.
  ASSERT_TRUE(FileTimeToSystemTime(&leap, &back));
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(back.wSecond, 58);

  SYSTEMTIME bad = {2023, 13, 0, 1, 0, 0, 0, 0};
  // Month 13 is out of range, and the conversion must fail rather than roll over.
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &file));

  // DOS dates keep years after 1980 in bits 9–15, the month in bits 5–8 and the day in bits 0–4.
  // DOS times keep hours in bits 11–15, minutes in bits 5–10 and seconds halved in bits 0–4. 58
  // seconds are stored as 29, so the even second makes the result match leap exactly.
  const WORD date = WORD(((2024 - 1980) << 9) | (2 << 5) | 29);
  const WORD time = WORD((23 << 11) | (59 << 5) | (58 / 2));
  FILETIME fromDos;
  ASSERT_TRUE(DosDateTimeToFileTime(date, time, &fromDos));
  EXPECT_EQ(fromDos.dwLowDateTime, leap.dwLowDateTime);
  EXPECT_EQ(fromDos.dwHighDateTime, leap.dwHighDateTime);

  FILETIME local, utc;
  ASSERT_TRUE(FileTimeToLocalFileTime(&leap, &local));
  // Converting to local time and back must give the original UTC value exactly.
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  EXPECT_EQ(utc.dwLowDateTime, leap.dwLowDateTime);
  EXPECT_EQ(utc.dwHighDateTime, leap.dwHighDateTime);
}

#ifndef _WIN32
TEST(WinShimPosix, CommandLineQuotesArgumentsWithBlanks) {
  char program[] = "/opt/my tools/tavsfx";
  char silent[] = "/s";
  char spaced[] = "two words";
  char* argv[] = {program, silent, spaced};
  // Rebuilds a Windows-style command line from argv. Arguments containing blanks are wrapped in
  // quotes, and the others are joined with single spaces.
  SetPosixCommandLine(3, argv);
  EXPECT_STREQ(GetCommandLineA(), "\"/opt/my tools/tavsfx\" /s \"two words\"");
  char plain[] = "tavsfx";
  char* argvPlain[] = {plain};
  SetPosixCommandLine(1, argvPlain);
  // The program name is quoted even without blanks, as Windows shells do.
  EXPECT_STREQ(GetCommandLineA(), "\"tavsfx\"");
}

TEST(WinShimPosix, ForgedHandlesAreRejected) {
  char byte;
  DWORD got = 0;
  // A handle value the POSIX layer never issued must be refused with ERROR_INVALID_HANDLE, by
  // reading and by closing alike.
  EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(uintptr_t(0x12345)), &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(0x10000 + 4 * 100000))));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(WinShimPosix, ModuleAndTempPathsAreNative) {
  char module[1024];
  // On POSIX the module path must be an absolute native path, and the temp path must end with '/',
  // not a backslash.
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(module[0], '/');
  char temp[1024];
  n = GetTempPathA(sizeof temp, temp);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(temp[n - 1], '/');
}
#endif
