// UTF-8 <-> UTF-16: the one codec of the system. The POSIX stand-in (file
// names, CP_UTF8), the header reader (UTF-8 entry names), the writer (names and
// comments) and the tool all convert through it.
//
// Valid text converts exactly, both ways. Bad input is never an error and
// never cut: each piece of it becomes one U+FFFD and the conversion goes on.
// - UTF-8: every maximal ill-formed subpart is one U+FFFD: a byte that starts
//   no sequence (80-BF, C0, C1, F5-FF), or a lead byte with the continuation
//   bytes that were right so far when the next byte does not fit or the text
//   ends. Overlong forms (C0 AF for '/'), encoded surrogates (ED A0 80) and
//   code points above U+10FFFF are ill-formed too: they never decode to the
//   character their bits spell, so no separator or dot hides in a name.
// - UTF-16: a surrogate without its partner is one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr char32_t kReplacementCharacter = 0xFFFD;

// One decoded character: its code point (kReplacementCharacter when the input
// was ill-formed), the code units it took (at least 1) and whether it was
// well-formed.
struct DecodedChar {
  char32_t Value;
  size_t Size;
  bool Valid;
};

// The character at `p`, of which `available` (at least 1) bytes may be read.
DecodedChar DecodeUtf8Char(const uint8_t* p, size_t available);
// The character that starts with the unit `first`; `next` is the unit after it
// (0 when there is none).
DecodedChar DecodeUtf16Char(char16_t first, char16_t next);

// Largest encoded character, in bytes.
constexpr size_t kMaxUtf8CharSize = 4;
// Writes `c` (a code point that is no surrogate and not above U+10FFFF; others
// are written as U+FFFD) and returns the bytes or units written.
size_t EncodeUtf8Char(char32_t c, uint8_t out[kMaxUtf8CharSize]);
size_t EncodeUtf16Char(char32_t c, char16_t out[2]);

std::u16string Utf8ToUtf16(const char* text, size_t length);
inline std::u16string Utf8ToUtf16(const std::string& text) { return Utf8ToUtf16(text.data(), text.size()); }
std::string Utf16ToUtf8(const char16_t* text, size_t length);
inline std::string Utf16ToUtf8(const std::u16string& text) { return Utf16ToUtf8(text.data(), text.size()); }
