/*
 * Converts text between the ANSI, OEM, UTF-16 and UTF-8 encodings, mostly through the Windows
 * conversion calls. BuildLeadByteTable fills the table that NextChar, FindChar and FindLastChar
 * consult, so multi-byte ANSI text is walked character by character only after it has run. The UTF
 * conversions go through platform/utf.h one character at a time.
 */
#include "platform/codepage.h"

#include <cstring>

#include "platform/utf.h"

// Zero-filled until BuildLeadByteTable runs, so walks before then step one byte at a time and
// report a single-byte code page.
uint8_t LeadByteTable[kLeadByteTableSize] = {};

void BuildLeadByteTable(uint8_t* table) {
  CPINFO info;
  // Entry 256 comes from the code page's MaxCharSize; entries 0-255 come from IsDBCSLeadByte.
  table[256] = (GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1) ? 1 : 0;
  for (int i = 0; i < 256; i++) table[i] = IsDBCSLeadByte(static_cast<BYTE>(i)) ? 1 : 0;
}

const char* FindChar(const uint8_t* table, const char* s, int byte) {
  const char target = static_cast<char>(byte);
  // Stepping with NextChar jumps over trail bytes, so a trail byte equal to `byte` is never
  // returned, and the table check rejects lead bytes themselves.
  for (const char* p = s; *p; p = NextChar(table, p)) {
    if (*p == target && !table[static_cast<uint8_t>(*p)]) return p;
  }
  return nullptr;
}

const char* FindLastChar(const uint8_t* table, const char* s, int byte) {
  const char target = static_cast<char>(byte);
  const char* last = nullptr;
  for (const char* p = s; *p; p = NextChar(table, p)) {
    if (*p == target && !table[static_cast<uint8_t>(*p)]) last = p;
  }
  return last;
}

void Utf8ToWide(const char* src, WCHAR* dest, int capacity) {
  if (capacity <= 0) return;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
  const size_t length = std::strlen(src);
  size_t out = 0;
  const size_t room = size_t(capacity) - 1;  // one unit stays for the terminator
  for (size_t i = 0; i < length;) {
    const DecodedChar c = DecodeUtf8Char(in + i, length - i);
    char16_t units[2];
    const size_t n = EncodeUtf16Char(c.Value, units);
    // `room` leaves one unit for the terminator. With capacity 3, room is 2: a surrogate pair fits
    // only while nothing was written yet; after one unit it no longer fits and the output ends
    // before it.
    if (out + n > room) break;
    for (size_t k = 0; k < n; k++) dest[out++] = static_cast<WCHAR>(units[k]);
    i += c.Size;
  }
  dest[out] = 0;
}

bool WideToUtf8(const WCHAR* src, char* dest, int capacity) {
  if (capacity <= 0) return false;
  size_t out = 0;
  for (const WCHAR* p = src; *p != 0;) {
    // p[1] is read even at the last unit, where it is the terminator; the decoder's Size says
    // whether one or two units were used.
    const DecodedChar c = DecodeUtf16Char(static_cast<char16_t>(p[0]), static_cast<char16_t>(p[1]));
    uint8_t bytes[kMaxUtf8CharSize];
    const size_t n = EncodeUtf8Char(c.Value, bytes);
    // Using >= keeps a byte free for the terminator; on overflow the partial output is dropped
    // instead of cut.
    if (out + n >= size_t(capacity)) {
      dest[0] = 0;
      return false;
    }
    std::memcpy(dest + out, bytes, n);
    out += n;
    p += c.Size;
  }
  dest[out] = 0;
  return true;
}

bool WideToAnsi(const WCHAR* src, char* dest, int capacity) {
  if (capacity <= 0) return false;
  // Length -1 converts the terminator too, so a nonzero result is a whole, terminated string.
  if (WideCharToMultiByte(CP_ACP, 0, src, -1, dest, capacity, nullptr, nullptr) != 0) return true;
  dest[0] = 0;
  return false;
}

bool AnsiToWide(const char* src, WCHAR* dest, int capacity) {
  if (capacity <= 0) return false;
  if (MultiByteToWideChar(CP_ACP, 0, src, -1, dest, capacity) != 0) return true;
  dest[0] = 0;
  return false;
}

void OemToAnsi(const char* src, char* dest) { OemToCharA(src, dest); }
void AnsiToOem(const char* src, char* dest) { CharToOemA(src, dest); }

const char* OemToAnsiForMessage(const char* src) {
  static char buffer[1024];
  size_t n = std::strlen(src);
  if (n >= sizeof(buffer)) n = sizeof(buffer) - 1;
  // memmove, because `src` may be this very buffer when it is the previous call's result.
  std::memmove(buffer, src, n);
  buffer[n] = 0;
  OemToCharA(buffer, buffer);
  return buffer;
}

int OemCharUpper(int ch) {
  char c[2] = {static_cast<char>(ch), 0};
  OemToCharBuffA(c, c, 1);
  // The character form of CharUpperA: a "pointer" whose upper bits are zero.
  c[0] = static_cast<char>(reinterpret_cast<uintptr_t>(
      CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<uint8_t>(c[0]))))));
  CharToOemBuffA(c, c, 1);
  return static_cast<uint8_t>(c[0]);
}

void WideToLeBytes(const WCHAR* src, uint8_t* dest, int maxChars) {
  for (int i = 0; i < maxChars; i++) {
    uint16_t c = static_cast<uint16_t>(src[i]);
    dest[2 * i] = uint8_t(c & 0xFF);
    dest[2 * i + 1] = uint8_t(c >> 8);
    // The terminator is stored before stopping, so a shorter string yields 2 * (length + 1) bytes;
    // otherwise exactly 2 * maxChars bytes with no terminator.
    if (c == 0) break;
  }
}

void LeBytesToWide(const uint8_t* src, WCHAR* dest, int maxChars) {
  for (int i = 0; i < maxChars; i++) {
    dest[i] = static_cast<WCHAR>(src[2 * i] | (src[2 * i + 1] << 8));
    if (dest[i] == 0) break;
  }
}
