#include "platform/codepage.h"

#include <cstring>


uint8_t LeadByteTable[kLeadByteTableSize] = {};

void BuildLeadByteTable(uint8_t* table) {
  CPINFO info;
  table[256] = (GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1) ? 1 : 0;
  for (int i = 0; i < 256; i++) table[i] = IsDBCSLeadByte(static_cast<BYTE>(i)) ? 1 : 0;
}

const char* FindChar(const uint8_t* table, const char* s, int byte) {
  const char target = static_cast<char>(byte);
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
  int out = 0;
  const int room = capacity - 1;  // one unit stays for the terminator
  for (;;) {
    uint32_t c = *in;
    if (c == 0) break;
    int follow;
    if (c < 0x80) {
      follow = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      follow = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      follow = 2;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07;
      follow = 3;
    } else {
      break;
    }
    bool complete = true;
    for (int i = 1; i <= follow; i++) {
      // A terminator fails this test too, so the walk never passes the NUL.
      if ((in[i] & 0xC0) != 0x80) {
        complete = false;
        break;
      }
      c = (c << 6) | (in[i] & 0x3F);
    }
    if (!complete || c > 0x10FFFF) break;
    if (c <= 0xFFFF) {
      if (out + 1 > room) break;
      dest[out++] = static_cast<WCHAR>(c);
    } else {
      if (out + 2 > room) break;
      c -= 0x10000;
      dest[out++] = static_cast<WCHAR>(0xD800 + (c >> 10));
      dest[out++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    }
    in += 1 + follow;
  }
  dest[out] = 0;
}

bool WideToUtf8(const WCHAR* src, char* dest, int capacity) {
  if (capacity <= 0) return false;
  int out = 0;
  for (const WCHAR* p = src; *p; p++) {
    uint32_t c = static_cast<uint16_t>(*p);
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(p[1]) - 0xDC00);
      p++;
    }
    uint8_t bytes[4];
    int n;
    if (c < 0x80) {
      bytes[0] = uint8_t(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = uint8_t(0xC0 | (c >> 6));
      bytes[1] = uint8_t(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = uint8_t(0xE0 | (c >> 12));
      bytes[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = uint8_t(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = uint8_t(0xF0 | (c >> 18));
      bytes[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = uint8_t(0x80 | (c & 0x3F));
      n = 4;
    }
    if (out + n >= capacity) {
      dest[0] = 0;
      return false;
    }
    std::memcpy(dest + out, bytes, size_t(n));
    out += n;
  }
  dest[out] = 0;
  return true;
}

bool WideToAnsi(const WCHAR* src, char* dest, int capacity) {
  if (capacity <= 0) return false;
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
    if (c == 0) break;
  }
}

void LeBytesToWide(const uint8_t* src, WCHAR* dest, int maxChars) {
  for (int i = 0; i < maxChars; i++) {
    dest[i] = static_cast<WCHAR>(src[2 * i] | (src[2 * i + 1] << 8));
    if (dest[i] == 0) break;
  }
}
