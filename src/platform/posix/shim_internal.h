// Helpers shared by the files of the POSIX stand-in; not for the layers above.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/win_shim.h"
#include "platform/utf.h"

namespace shim {

// UTF-8 <-> UTF-16 (platform/utf.h: ill-formed input becomes U+FFFD).
using ::Utf16ToUtf8;
using ::Utf8ToUtf16;

// ANSI (CP_ACP) text <-> UTF-8, unmappable characters becoming '?'.
std::string AnsiToUtf8(const char* text);
std::string Utf8ToAnsi(const std::string& text);

// A path of an A or W call in the file system's form: UTF-8, '\' turned into '/'.
std::string NativePathA(const char* name);
std::string NativePathW(const char16_t* name);

// errno to the Win32 error code; `path` helps tell ERROR_PATH_NOT_FOUND from
// ERROR_FILE_NOT_FOUND when the parent folder is missing too.
DWORD ErrorFromErrno(int error, const std::string& path = std::string());
// Sets the last error from errno and returns FALSE, for the one-line failures.
BOOL FailFromErrno(const std::string& path = std::string());
inline BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Upper-case folding of a UTF-16 code unit (the C.UTF-8 locale's rules).
char16_t FoldCase(char16_t c);

// Copies `text` into a Win32-style out buffer: returns the length without the
// terminator when it fits in `size`, else the size needed with it (and writes
// nothing).
DWORD CopyOut(const std::string& text, DWORD size, char* buffer);
DWORD CopyOut(const std::u16string& text, DWORD size, char16_t* buffer);

// FILETIME <-> 100 ns ticks.
inline uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
inline FILETIME FromTicks(uint64_t v) { return FILETIME{DWORD(v), DWORD(v >> 32)}; }
// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
FILETIME FileTimeFromUnix(int64_t seconds, long nanoseconds);

// The buttons of a message box of `type`, in order (MB_DEFBUTTON counts in it).
std::vector<int> BoxButtons(UINT type);

// Process handles (platform/posix/shell.cpp) share CloseHandle with files.
bool IsProcessHandle(HANDLE handle);
BOOL CloseProcessHandle(HANDLE handle);

// The process token of the security calls (platform/posix/security.cpp),
// closed with CloseHandle too.
bool IsTokenHandle(HANDLE handle);
// Tells the recording stand-in of platform/nt_properties.h, when a test has
// installed one, that a file of this name (UTF-8, as given) is created.
void RecordCreatedFile(const std::string& name);

}  // namespace shim
