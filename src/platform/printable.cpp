/*
 * Turns untrusted UTF-8 text into a form that is safe to print on a terminal. Printable walks the
 * input one sequence at a time: DecodeUtf8 checks each sequence, IsControl chooses which code
 * points to escape, and AppendEscape writes the escape. Malformed bytes are escaped one at a time,
 * so decoding picks up again at the next byte.
 */
#include "platform/printable.h"

#include <cstdint>
#include <cstdio>

namespace {

// Length (1-4) of the valid UTF-8 sequence at text[i] with its code point, or
// 0 when there is none: no overlong forms, no surrogates, nothing above
// U+10FFFF.
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& cp) {
  const uint8_t b = uint8_t(text[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t length;
  uint32_t min;
  // 0xC0 and 0xC1 are left out because they can only begin overlong two-byte forms, and the
  // four-byte range stops at 0xF4 because anything above it would exceed U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, cp = b & 0x1Fu, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, cp = b & 0x0Fu, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, cp = b & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; k++) {
    const uint8_t c = uint8_t(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3Fu);
  }
  // The overlong check happens after decoding: E0 80 80 decodes to 0, which is below the minimum
  // of 0x800, so it is rejected.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

bool IsControl(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void AppendEscape(std::string& out, uint32_t value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, value < 0x100 ? "\\x%02x" : "\\u%04x", unsigned(value));
  out += escape;
}

}  // namespace

std::string Printable(const std::string& utf8, bool keepLineBreaks) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    const size_t length = DecodeUtf8(utf8, i, cp);
    // A bad byte is escaped on its own and the loop moves on by one byte, so a lone 0xFF becomes
    // "\xff" and the next byte is decoded fresh.
    if (length == 0) {
      AppendEscape(out, uint8_t(utf8[i]));
      i++;
      continue;
    }
    const bool lineBreak = cp == '\n' || cp == '\t';
    if (IsControl(cp) && !(keepLineBreaks && lineBreak))
      AppendEscape(out, cp);
    else
      out.append(utf8, i, length);
    i += length;
  }
  return out;
}

