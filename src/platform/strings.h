// Byte, narrow-string and wide-string helpers the rest of the system is written
// on. Narrow strings are NUL-terminated ANSI bytes; these routines are byte-wise
// (the code-page aware walkers are NextChar/FindChar/FindLastChar in
// codepage.h). Wide strings are NUL-terminated UTF-16 (WCHAR).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/win.h"

// Memory.
void FillBytes(void* dest, int value, size_t count);
void CopyBytes(void* dest, const void* src, size_t count);
void MoveBytes(void* dest, const void* src, size_t count);  // overlap-safe
// 0 when the two ranges are equal, -1 otherwise.
int CompareBytes(const void* a, const void* b, size_t count);
// Overwrites a secret (password, key) with zeros; the stores are never dropped
// as dead by the compiler.
void ZeroSecret(void* secret, size_t count);

// Narrow strings.
size_t StringLength(const char* s);
const char* FindByte(const char* s, int byte);
char* FindByte(char* s, int byte);
const char* FindLastByte(const char* s, int byte);
char* FindLastByte(char* s, int byte);
// First character of `s` that occurs in `set`, or null.
const char* FindAnyOf(const char* s, const char* set);
// Copies with the NUL; returns the position of the copied NUL in dest.
char* CopyString(char* dest, const char* src);
// Copies at most n bytes, stopping after the NUL; writes no NUL when n is reached.
char* CopyStringN(char* dest, const char* src, size_t n);
// Copies into a buffer of `capacity` bytes, cutting the text when needed, and
// always terminates it (capacity 0 writes nothing). Returns false when cut.
bool CopyStringSafe(char* dest, const char* src, size_t capacity);
char* AppendString(char* dest, const char* src);
// Appends within a buffer of `capacity` bytes; false (dest unchanged) when it
// would not fit.
bool AppendStringSafe(char* dest, const char* src, size_t capacity);
// Equality tests: 0 when equal, non-zero otherwise. The Win32 name
// "CompareString" is a macro in the system headers, hence the plural names.
int CompareStrings(const char* a, const char* b);
int CompareStringsN(const char* a, const char* b, size_t n);
// Case-insensitive comparison in the user's locale (CompareStringA with
// NORM_IGNORECASE | SORT_STRINGSORT): -1, 0 or 1.
int CompareNoCase(const char* a, const char* b);
// The same over the first n characters of both strings.
int CompareNoCaseN(const char* a, const char* b, size_t n);
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Value of the leading decimal digits (0 when there are none); saturates at
// INT64_MAX instead of wrapping.
int64_t ParseDecimal(const char* s);

// printf-style formatting into `dest` of `capacity` bytes; the text is cut to
// fit and always terminated. Returns the length written.
int FormatString(char* dest, size_t capacity, const char* format, ...);
int FormatStringV(char* dest, size_t capacity, const char* format, va_list args);

// Wide strings.
size_t WideLength(const WCHAR* s);
// Copies with the NUL; returns the position after the copied NUL.
WCHAR* WideCopy(WCHAR* dest, const WCHAR* src);
// At most n characters, stopping after the NUL; no NUL added at the limit.
WCHAR* WideCopyN(WCHAR* dest, const WCHAR* src, size_t n);
// Bounded copy that always terminates (capacity in characters); false when cut.
bool WideCopySafe(WCHAR* dest, const WCHAR* src, size_t capacity);
WCHAR* WideAppend(WCHAR* dest, const WCHAR* src);
bool WideAppendSafe(WCHAR* dest, const WCHAR* src, size_t capacity);
const WCHAR* WideFindChar(const WCHAR* s, WCHAR c);
WCHAR* WideFindChar(WCHAR* s, WCHAR c);
const WCHAR* WideFindLastChar(const WCHAR* s, WCHAR c);
WCHAR* WideFindLastChar(WCHAR* s, WCHAR c);
const WCHAR* WideFindAnyOf(const WCHAR* s, const WCHAR* set);
int CompareWide(const WCHAR* a, const WCHAR* b);  // 0 when equal
