// Code pages.
//
// Four encodings meet here: OEM (narrow names and comments as stored in an
// archive), ANSI (narrow names for the narrow file calls and for messages),
// UTF-16 (wide file calls) and UTF-8. The encoded form of a Unicode entry
// name is the block format's: archive/encoded_name.h.
#pragma once

#include <cstdint>

#include "platform/win.h"

// <windows.h> defines OemToAnsi and AnsiToOem as macros for its own calls;
// the names below are this system's functions.
#ifdef OemToAnsi
#undef OemToAnsi
#endif
#ifdef AnsiToOem
#undef AnsiToOem
#endif

// Lead-byte table of the ANSI code page: entries 0-255 are 1 for lead bytes;
// entry 256 is 1 when the code page has characters of more than one byte.
constexpr int kLeadByteTableSize = 257;
extern uint8_t LeadByteTable[kLeadByteTableSize];

// Fills `table` from the ANSI code page (GetCPInfo, IsDBCSLeadByte).
void BuildLeadByteTable(uint8_t* table);

// Advances past one character: two bytes for a lead byte, else one. A lead
// byte directly followed by the terminator steps by one only, so a walk never
// passes the NUL.
inline const char* NextChar(const uint8_t* table, const char* p) {
  return (table[static_cast<uint8_t>(*p)] && p[1] != 0) ? p + 2 : p + 1;
}
inline char* NextChar(const uint8_t* table, char* p) {
  return (table[static_cast<uint8_t>(*p)] && p[1] != 0) ? p + 2 : p + 1;
}
inline const char* NextChar(const char* p) { return NextChar(LeadByteTable, p); }
inline char* NextChar(char* p) { return NextChar(LeadByteTable, p); }
inline bool IsDoubleByteCodePage(const uint8_t* table = LeadByteTable) { return table[256] != 0; }

// First / last single-byte character equal to `byte`; lead bytes and their
// trail bytes never match.
const char* FindChar(const uint8_t* table, const char* s, int byte);
const char* FindLastChar(const uint8_t* table, const char* s, int byte);
inline char* FindChar(const uint8_t* table, char* s, int byte) {
  return const_cast<char*>(FindChar(table, static_cast<const char*>(s), byte));
}
inline char* FindLastChar(const uint8_t* table, char* s, int byte) {
  return const_cast<char*>(FindLastChar(table, static_cast<const char*>(s), byte));
}

// NUL-terminated UTF-8 to UTF-16 in `capacity` units (terminator included),
// by the rules of platform/utf.h (ill-formed input becomes U+FFFD). A
// character that does not fit stops the conversion; the output always holds
// what came before it, terminated. Capacity 0 writes nothing.
void Utf8ToWide(const char* src, WCHAR* dest, int capacity);
// UTF-16 to UTF-8 in `capacity` bytes (terminator included), by the rules of
// platform/utf.h (an unpaired surrogate becomes U+FFFD). False when it does
// not fit (dest then holds an empty string).
bool WideToUtf8(const WCHAR* src, char* dest, int capacity);

// CP_ACP conversions of whole NUL-terminated strings; true when converted. On
// failure dest holds an empty string.
bool WideToAnsi(const WCHAR* src, char* dest, int capacity);
bool AnsiToWide(const char* src, WCHAR* dest, int capacity);

// OEM <-> ANSI, byte for byte; dest may be src, and must hold strlen(src)+1 bytes.
void OemToAnsi(const char* src, char* dest);
void AnsiToOem(const char* src, char* dest);
// OEM to ANSI into one process-wide 1024-byte buffer (cut to fit), for names
// placed into messages. Each call overwrites the previous result.
const char* OemToAnsiForMessage(const char* src);
// Upper case of one OEM character (via ANSI and CharUpperA).
int OemCharUpper(int ch);

// UTF-16 <-> little-endian byte pairs, up to and including the terminator or
// until `maxChars` characters were done.
void WideToLeBytes(const WCHAR* src, uint8_t* dest, int maxChars);
void LeBytesToWide(const uint8_t* src, WCHAR* dest, int maxChars);
