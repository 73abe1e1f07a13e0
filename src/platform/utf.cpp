/*
 * Converts between UTF-8 and UTF-16 one character at a time: each decoder returns the code point,
 * the units it used and whether it was well-formed. The encoders write U+FFFD for any surrogate or
 * value above U+10FFFF. The whole-string converters decode, re-encode and advance by Size, so
 * ill-formed input becomes U+FFFD without ending the loop.
 */
#include "platform/utf.h"

namespace {

bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

DecodedChar DecodeUtf8Char(const uint8_t* p, size_t available) {
  const uint8_t lead = p[0];
  if (lead < 0x80) return {lead, 1, true};
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED)
  // and code points above U+10FFFF (F4); later bytes are any 80-BF.
  size_t length;
  char32_t value;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A continuation byte (80-BF), C0, C1 or F5-FF is one byte and one U+FFFD.
    return {kReplacementCharacter, 1, false};
  }
  for (size_t i = 1; i < length; i++) {
    // The lead and the continuation bytes that fit are one U+FFFD, and the failing byte starts the
    // next decode: E2 82 41 gives U+FFFD of size 2, then 'A'.
    if (i >= available || p[i] < low || p[i] > high) return {kReplacementCharacter, i, false};
    value = (value << 6) | (p[i] & 0x3Fu);
    // Only the second byte has a narrowed range.
    low = 0x80, high = 0xBF;
  }
  return {value, length, true};
}

DecodedChar DecodeUtf16Char(char16_t first, char16_t next) {
  if (first < 0xD800 || first > 0xDFFF) return {first, 1, true};
  // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  if (first <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
    return {0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(next) - 0xDC00), 2, true};
  }
  return {kReplacementCharacter, 1, false};
}

size_t EncodeUtf8Char(char32_t c, uint8_t out[kMaxUtf8CharSize]) {
  if (!IsScalarValue(c)) c = kReplacementCharacter;
  if (c < 0x80) {
    out[0] = uint8_t(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = uint8_t(0xC0 | (c >> 6));
    out[1] = uint8_t(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = uint8_t(0xE0 | (c >> 12));
    out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    out[2] = uint8_t(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = uint8_t(0xF0 | (c >> 18));
  out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
  out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
  out[3] = uint8_t(0x80 | (c & 0x3F));
  return 4;
}

size_t EncodeUtf16Char(char32_t c, char16_t out[2]) {
  if (!IsScalarValue(c)) c = kReplacementCharacter;
  if (c < 0x10000) {
    out[0] = char16_t(c);
    return 1;
  }
  // Example: U+1F600 less 0x10000 is 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF =
  // 0x200 gives DE00.
  c -= 0x10000;
  out[0] = char16_t(0xD800 + (c >> 10));
  out[1] = char16_t(0xDC00 + (c & 0x3FF));
  return 2;
}

std::u16string Utf8ToUtf16(const char* text, size_t length) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  std::u16string out;
  // A character never needs more UTF-16 units than UTF-8 bytes, so length units are enough.
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    const DecodedChar c = DecodeUtf8Char(p + i, length - i);
    char16_t units[2];
    out.append(units, EncodeUtf16Char(c.Value, units));
    i += c.Size;
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    // At the end 0 stands in as the next unit; it is no low surrogate, so a final high surrogate
    // becomes U+FFFD.
    const DecodedChar c = DecodeUtf16Char(text[i], i + 1 < length ? text[i + 1] : char16_t(0));
    uint8_t bytes[kMaxUtf8CharSize];
    out.append(reinterpret_cast<const char*>(bytes), EncodeUtf8Char(c.Value, bytes));
    i += c.Size;
  }
  return out;
}
