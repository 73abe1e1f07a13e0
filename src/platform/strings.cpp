/*
 * Provides the memory, narrow-string and wide-string primitives, built on the C library and on
 * Win32 heap and locale calls. The heap functions come in two families, picked at compile time:
 * the Win32 process heap, or the C allocator on POSIX. A block must be freed by the family that
 * allocated it. The bounded copy and append functions report when text does not fit instead of
 * overrunning the buffer. The wide routines are written by hand because WCHAR is a 16-bit type,
 * not wchar_t.
 */
#include "platform/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dyn_array.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#ifdef _WIN32
void* HeapAllocate(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void HeapRelease(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void* HeapResize(void* block, size_t size) {
  // A null block is turned into a fresh allocation here, which gives it the same behaviour as
  // realloc on the POSIX side.
  if (block == nullptr) return HeapAllocate(size);
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

// Windows has no separate large-block path, so these just forward to the ordinary heap.
void* HeapAllocateLarge(size_t size) { return HeapAllocate(size); }
void HeapReleaseLarge(void* block) { HeapRelease(block); }
#else
// The process heap of POSIX systems is the C allocator.
void* HeapAllocate(size_t size) { return std::malloc(size); }
void HeapRelease(void* block) { std::free(block); }
void* HeapResize(void* block, size_t size) { return std::realloc(block, size); }

void* HeapAllocateLarge(size_t size) {
#ifdef __linux__
  // Aligned to the 2 MiB large page and marked for it; the system decides.
  constexpr size_t kLargePage = size_t(2) << 20;
  void* block = nullptr;
  // Only blocks of at least 2 MiB are aligned; a 1 MiB request, or a failed posix_memalign, goes
  // to malloc. Both kinds of block are released with free.
  if (size >= kLargePage && posix_memalign(&block, kLargePage, size) == 0) {
    madvise(block, size, MADV_HUGEPAGE);
    return block;
  }
#endif
  return std::malloc(size);
}
void HeapReleaseLarge(void* block) { std::free(block); }
#endif

void FillBytes(void* dest, int value, size_t count) { std::memset(dest, value, count); }
void CopyBytes(void* dest, const void* src, size_t count) { std::memcpy(dest, src, count); }
void MoveBytes(void* dest, const void* src, size_t count) { std::memmove(dest, src, count); }
// The memcmp result is collapsed to 0 or -1, so it tells equality but cannot be used for ordering.
int CompareBytes(const void* a, const void* b, size_t count) { return std::memcmp(a, b, count) == 0 ? 0 : -1; }

void ZeroSecret(void* secret, size_t count) {
  // The writes go through a volatile pointer, which the compiler has to carry out even though the
  // buffer is never read again.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(secret);
  for (size_t i = 0; i < count; i++) p[i] = 0;
}

size_t StringLength(const char* s) { return std::strlen(s); }

const char* FindByte(const char* s, int byte) { return std::strchr(s, byte); }
char* FindByte(char* s, int byte) { return std::strchr(s, byte); }
const char* FindLastByte(const char* s, int byte) { return std::strrchr(s, byte); }
char* FindLastByte(char* s, int byte) { return std::strrchr(s, byte); }

const char* FindAnyOf(const char* s, const char* set) {
  const char* hit = std::strpbrk(s, set);
  return hit;
}

char* CopyString(char* dest, const char* src) {
  size_t n = std::strlen(src);
  std::memcpy(dest, src, n + 1);
  // The returned pointer is the NUL, so a further copy can continue from there.
  return dest + n;
}

char* CopyStringN(char* dest, const char* src, size_t n) {
  size_t i = 0;
  for (; i < n; i++) {
    dest[i] = src[i];
    if (src[i] == 0) break;
  }
  return dest;
}

// For example, copying "hello" with capacity 4 writes "hel" and its NUL, and returns false.
bool CopyStringSafe(char* dest, const char* src, size_t capacity) {
  if (capacity == 0) return false;
  size_t n = std::strlen(src);
  bool fits = n < capacity;
  if (!fits) n = capacity - 1;
  std::memcpy(dest, src, n);
  dest[n] = 0;
  return fits;
}

char* AppendString(char* dest, const char* src) {
  CopyString(dest + std::strlen(dest), src);
  return dest;
}

bool AppendStringSafe(char* dest, const char* src, size_t capacity) {
  size_t have = std::strlen(dest);
  size_t add = std::strlen(src);
  // The terminator needs its own byte: with 3 bytes present, 2 to add and a capacity of 5, the
  // append is refused.
  if (have + add >= capacity) return false;
  std::memcpy(dest + have, src, add + 1);
  return true;
}

int CompareStrings(const char* a, const char* b) { return std::strcmp(a, b); }
int CompareStringsN(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }

static int NoCaseResult(int compareStringResult) {
  // CompareStringA gives 1, 2 or 3 (less, equal, greater) and 0 on failure,
  // which must not read as "equal".
  if (compareStringResult == CSTR_EQUAL) return 0;
  return compareStringResult == CSTR_GREATER_THAN ? 1 : -1;
}

int CompareNoCase(const char* a, const char* b) {
  return NoCaseResult(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1));
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  // Counts never run past a terminator: a string shorter than n is compared whole.
  size_t la = strnlen(a, n), lb = strnlen(b, n);
  // CompareStringA takes int counts, so any length that will not fit is reported as unequal rather
  // than truncated.
  if (la > 0x7FFFFFFF || lb > 0x7FFFFFFF) return -1;
  return NoCaseResult(
      CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, int(la), b, int(lb)));
}

int64_t ParseDecimal(const char* s) {
  int64_t value = 0;
  for (; IsDigit(*s); s++) {
    int digit = *s - '0';
    // The check guarantees that value * 10 + digit stays at or below INT64_MAX. A 20-digit run of
    // nines fails it and returns INT64_MAX.
    if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

int FormatStringV(char* dest, size_t capacity, const char* format, va_list args) {
  if (capacity == 0) return 0;
  // vsnprintf returns the length the full text would have had. With capacity 4 and the text
  // "abcdef" it returns 6, which is then clamped to the 3 bytes actually written.
  int n = std::vsnprintf(dest, capacity, format, args);
  // A negative return means an encoding error, and the buffer is emptied so that it still holds a
  // terminated string.
  if (n < 0) {
    dest[0] = 0;
    return 0;
  }
  if (size_t(n) >= capacity) n = int(capacity - 1);
  return n;
}

int FormatString(char* dest, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatStringV(dest, capacity, format, args);
  va_end(args);
  return n;
}

size_t WideLength(const WCHAR* s) {
  const WCHAR* p = s;
  while (*p) p++;
  return size_t(p - s);
}

WCHAR* WideCopy(WCHAR* dest, const WCHAR* src) {
  while ((*dest++ = *src++) != 0) {
  }
  // Unlike CopyString, this returns the position one past the copied NUL.
  return dest;
}

WCHAR* WideCopyN(WCHAR* dest, const WCHAR* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dest[i] = src[i];
    if (src[i] == 0) break;
  }
  return dest;
}

bool WideCopySafe(WCHAR* dest, const WCHAR* src, size_t capacity) {
  if (capacity == 0) return false;
  size_t n = WideLength(src);
  bool fits = n < capacity;
  if (!fits) n = capacity - 1;
  std::memcpy(dest, src, n * sizeof(WCHAR));
  dest[n] = 0;
  return fits;
}

WCHAR* WideAppend(WCHAR* dest, const WCHAR* src) {
  WideCopy(dest + WideLength(dest), src);
  return dest;
}

bool WideAppendSafe(WCHAR* dest, const WCHAR* src, size_t capacity) {
  size_t have = WideLength(dest);
  size_t add = WideLength(src);
  if (have + add >= capacity) return false;
  std::memcpy(dest + have, src, (add + 1) * sizeof(WCHAR));
  return true;
}

const WCHAR* WideFindChar(const WCHAR* s, WCHAR c) {
  for (; *s; s++)
    if (*s == c) return s;
  // Searching for 0 finds the terminator, in the same way as strchr.
  return c == 0 ? s : nullptr;
}
WCHAR* WideFindChar(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(WideFindChar(static_cast<const WCHAR*>(s), c)); }

const WCHAR* WideFindLastChar(const WCHAR* s, WCHAR c) {
  const WCHAR* last = nullptr;
  for (; *s; s++)
    if (*s == c) last = s;
  // Searching for 0 returns the terminator, not the last match.
  return c == 0 ? s : last;
}
WCHAR* WideFindLastChar(WCHAR* s, WCHAR c) {
  return const_cast<WCHAR*>(WideFindLastChar(static_cast<const WCHAR*>(s), c));
}

const WCHAR* WideFindAnyOf(const WCHAR* s, const WCHAR* set) {
  for (; *s; s++)
    if (WideFindChar(set, *s) != nullptr) return s;
  return nullptr;
}

int CompareWide(const WCHAR* a, const WCHAR* b) {
  while (*a && *a == *b) a++, b++;
  // The result is ordered by the first WCHAR value that differs, with a shorter prefix ordered
  // first.
  return *a == *b ? 0 : (*a < *b ? -1 : 1);
}
