// Code pages of the stand-in. Each page is read once through iconv into lookup
// tables (byte -> UTF-16, lead byte + trail byte -> UTF-16, UTF-16 -> bytes), so
// conversions afterwards are plain table walks. UTF-8 goes through the
// system's one codec (platform/utf.h).
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/posix/shim_internal.h"

namespace {

// Marks a UTF-16 unit with no encoding in the page. Because it is 0xFFFF, the reverse table can
// never store that unit as a mapped character.
constexpr uint16_t kUnmapped = 0xFFFF;

// Tables for one code page, built once by BuildPage and then only read. Lead is true exactly for
// the bytes that iconv reports as starting an incomplete sequence. Pairs is filled only when
// DoubleByte is set, so it must be indexed only for lead bytes.
struct CodePage {
  UINT Number = 0;
  bool DoubleByte = false;
  bool Lead[256] = {};
  char16_t Single[256] = {};
  std::vector<char16_t> Pairs;     // lead * 256 + trail -> unit, 0 when undefined
  std::vector<uint16_t> Reverse;   // unit -> byte (< 0x100) or lead << 8 | trail
};

// Tries the page number under each naming form in turn and keeps the first converter iconv
// accepts. It returns (iconv_t)-1 when no form is known, for example for page 437 as "CP437", then
// "IBM437", then "WINDOWS-437".
iconv_t OpenPage(UINT number) {
  static const char* const kForms[] = {"CP%u", "IBM%u", "WINDOWS-%u"};
  for (const char* form : kForms) {
    char name[32];
    std::snprintf(name, sizeof name, form, number);
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd != (iconv_t)-1) return cd;
  }
  return (iconv_t)-1;
}

// Converts one byte sequence; returns the single UTF-16 unit or 0, and tells
// whether the input was an incomplete multi-byte sequence.
char16_t ConvertOne(iconv_t cd, const uint8_t* bytes, size_t count, bool* incomplete) {
  // Resets the shift state so that an earlier incomplete sequence cannot affect this conversion.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[2];
  // The count is 1 or 2 here, so the two-byte buffer is large enough.
  std::memcpy(in, bytes, count);
  char16_t out[4];
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = count, outLeft = sizeof out;
  size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  *incomplete = (r == (size_t)-1 && errno == EINVAL);
  // Only an exact result of one UTF-16 unit (two output bytes) counts. Failures, leftover input
  // and surrogate pairs all give 0, which the tables treat as undefined.
  if (r == (size_t)-1 || inLeft != 0 || sizeof out - outLeft != 2) return 0;
  return out[0];
}

// Returns null when iconv knows no form of the page. The cache stores that null, so the page is
// not tried again.
std::unique_ptr<CodePage> BuildPage(UINT number) {
  iconv_t cd = OpenPage(number);
  if (cd == (iconv_t)-1) return nullptr;
  auto page = std::make_unique<CodePage>();
  page->Number = number;
  // There are 65536 entries, one per UTF-16 unit, so any char16_t can index the table directly.
  page->Reverse.assign(65536, kUnmapped);
  for (int b = 0; b < 256; b++) {
    uint8_t byte = uint8_t(b);
    bool incomplete = false;
    char16_t unit = ConvertOne(cd, &byte, 1, &incomplete);
    if (incomplete) {
      page->Lead[b] = true;
      page->DoubleByte = true;
      continue;
    }
    // Bytes a page leaves undefined stand for the code point of the same value,
    // which is how Windows treats the holes of its single-byte pages.
    if (unit == 0 && b != 0) unit = char16_t(b);
    page->Single[b] = unit;
  }
  if (page->DoubleByte) {
    page->Pairs.assign(65536, 0);
    for (int lead = 0; lead < 256; lead++) {
      if (!page->Lead[lead]) continue;
      // Only trail bytes 0x30 to 0xFE are probed. Other pairs stay 0 and are handled as an invalid
      // sequence in PageToUtf16.
      for (int trail = 0x30; trail < 0xFF; trail++) {
        uint8_t pair[2] = {uint8_t(lead), uint8_t(trail)};
        bool incomplete = false;
        char16_t unit = ConvertOne(cd, pair, 2, &incomplete);
        if (unit == 0) continue;
        page->Pairs[lead * 256 + trail] = unit;
        // The first pair that reaches a unit keeps it. Later lead and trail bytes do not overwrite
        // it.
        if (page->Reverse[unit] == kUnmapped) page->Reverse[unit] = uint16_t(lead << 8 | trail);
      }
    }
  }
  // Single bytes win over pairs for the reverse direction, the first byte over
  // later ones.
  for (int b = 255; b >= 0; b--) {
    // Walking down from 255 lets a lower byte overwrite a higher byte that maps to the same unit.
    // This loop runs after the pair loop, so single bytes replace pair entries.
    if (!page->Lead[b]) page->Reverse[page->Single[b]] = uint16_t(b);
  }
  iconv_close(cd);
  return page;
}

// Reads a page number from the environment. The fallback is used for an empty value, trailing
// text, 0, or anything above 65535 (for example "1252x" or "70000").
UINT PageFromEnvironment(const char* variable, UINT fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == 0) return fallback;
  char* end = nullptr;
  unsigned long number = std::strtoul(value, &end, 10);
  if (*end != 0 || number == 0 || number > 65535) return fallback;
  return UINT(number);
}

// A function-local static, so the map exists before its first use from any other static
// initialiser.
std::map<UINT, std::unique_ptr<CodePage>>& PageCache() {
  static std::map<UINT, std::unique_ptr<CodePage>> cache;
  return cache;
}

// Builds a page on first request and caches the result, which may be null.
const CodePage* FindPage(UINT number) {
  auto& cache = PageCache();
  auto it = cache.find(number);
  if (it != cache.end()) return it->second.get();
  auto page = BuildPage(number);
  const CodePage* result = page.get();
  cache.emplace(number, std::move(page));
  return result;
}

UINT AnsiPage() {
  // Decided once per process. A number from the environment that cannot be built is replaced by
  // 1252.
  static UINT number = [] {
    UINT n = PageFromEnvironment("TAV_ACP", 1252);
    return FindPage(n) != nullptr ? n : 1252;
  }();
  return number;
}

UINT OemPage() {
  // Same as for the ANSI page, with 437 as the fallback.
  static UINT number = [] {
    UINT n = PageFromEnvironment("TAV_OEMCP", 437);
    return FindPage(n) != nullptr ? n : 437;
  }();
  return number;
}

// Maps the symbolic page constants to real numbers. Other values, including CP_UTF8, pass through
// unchanged.
UINT ResolvePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return AnsiPage();
    case CP_OEMCP:
      return OemPage();
    case CP_MACCP:
      return 10000;
    default:
      return codePage;
  }
}

// Multi-byte text of a page to UTF-16. False (with nothing appended beyond the
// point) only for an invalid sequence under MB_ERR_INVALID_CHARS.
bool PageToUtf16(const CodePage& page, const uint8_t* p, size_t n, bool strict, std::u16string& out) {
  // Reserves n units, since each byte yields at most one unit.
  out.reserve(out.size() + n);
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    if (!page.Lead[b]) {
      out.push_back(page.Single[b]);
      i++;
      continue;
    }
    // A lead byte at the very end of the input has no trail and takes the invalid path below.
    char16_t unit = i + 1 < n ? page.Pairs[b * 256 + p[i + 1]] : 0;
    if (unit != 0) {
      out.push_back(unit);
      i += 2;
      continue;
    }
    // A lead byte without a valid trail: one default character for the lead,
    // and the next byte is read on its own.
    if (strict) return false;
    // The lead byte becomes '?' and only it is consumed, so the following byte is decoded again on
    // its own.
    out.push_back(u'?');
    i++;
  }
  return true;
}

// UTF-8 to UTF-16 (platform/utf.h). False (with nothing appended beyond the
// point) only for ill-formed input under MB_ERR_INVALID_CHARS.
bool Utf8ToUtf16Checked(const uint8_t* p, size_t n, bool strict, std::u16string& out) {
  out.reserve(out.size() + n);
  for (size_t i = 0; i < n;) {
    // Advancing by c.Size moves through the input. When strict is off, an invalid sequence is
    // still appended as whatever value the decoder returned.
    const DecodedChar c = DecodeUtf8Char(p + i, n - i);
    if (!c.Valid && strict) return false;
    char16_t units[2];
    out.append(units, EncodeUtf16Char(c.Value, units));
    i += c.Size;
  }
  return true;
}

// UTF-16 to a page; unmappable characters (and unpaired surrogates) become the
// default character, a surrogate pair one default character.
void Utf16ToPage(const CodePage& page, const char16_t* w, size_t n, char defaultChar, std::string& out,
                 bool* usedDefault) {
  out.reserve(out.size() + n);
  for (size_t i = 0; i < n; i++) {
    char16_t c = w[i];
    // A surrogate can have a reverse entry, so it is tested separately. A lone surrogate always
    // becomes the default character.
    uint16_t code = page.Reverse[c];
    if (code == kUnmapped || (c >= 0xD800 && c <= 0xDFFF)) {
      // For a high surrogate followed by a low one, the low unit is skipped so the pair yields one
      // default character.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) i++;
      out.push_back(defaultChar);
      *usedDefault = true;
    } else if (code < 0x100) {
      out.push_back(char(code));
    } else {
      // Double-byte codes are stored as lead << 8 | trail and written lead first.
      out.push_back(char(code >> 8));
      out.push_back(char(code & 0xFF));
    }
  }
}

locale_t Utf8Locale() {
  static locale_t locale = [] {
    // Case mapping uses UTF-8 character rules. If that locale is missing, it falls back to "C",
    // which leaves non-ASCII characters unchanged.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    if (l == (locale_t)0) l = newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
    return l;
  }();
  return locale;
}

// Upper and lower case of the single-byte characters of the ANSI page.
struct CaseTables {
  uint8_t Upper[256];
  uint8_t Lower[256];
};

const CaseTables& AnsiCase() {
  // Built once from the ANSI page chosen at that time.
  static CaseTables tables = [] {
    CaseTables t;
    const CodePage& page = *FindPage(AnsiPage());
    for (int b = 0; b < 256; b++) {
      t.Upper[b] = t.Lower[b] = uint8_t(b);
      // Lead bytes map to themselves. Their case cannot be changed one byte at a time.
      if (page.Lead[b]) continue;
      char16_t c = page.Single[b];
      char16_t up = char16_t(towupper_l(c, Utf8Locale()));
      char16_t low = char16_t(towlower_l(c, Utf8Locale()));
      // A case partner is used only when it encodes back to a single non-lead byte. Otherwise the
      // byte keeps its own value.
      if (page.Reverse[up] < 0x100 && !page.Lead[page.Reverse[up]]) t.Upper[b] = uint8_t(page.Reverse[up]);
      if (page.Reverse[low] < 0x100 && !page.Lead[page.Reverse[low]]) t.Lower[b] = uint8_t(page.Reverse[low]);
    }
    return t;
  }();
  return tables;
}

LPSTR MapCase(LPSTR text, const uint8_t* table) {
  uintptr_t value = reinterpret_cast<uintptr_t>(text);
  // A pointer value with a zero high word is the character form of CharUpperA. The low byte is
  // mapped and returned as the pointer value, which is how UpperTable in paths.cpp builds its
  // table.
  if ((value >> 16) == 0) return reinterpret_cast<LPSTR>(uintptr_t(table[value & 0xFF]));
  const CodePage& page = *FindPage(AnsiPage());
  for (uint8_t* p = reinterpret_cast<uint8_t*>(text); *p != 0; p++) {
    if (page.Lead[*p]) {
      // A lead byte directly before the NUL is left as it is and ends the walk.
      if (p[1] == 0) break;
      p++;
      continue;
    }
    *p = table[*p];
  }
  return text;
}

// Converts between two pages through UTF-16 into at most `limit` bytes, never
// cutting a double-byte character.
void ConvertPages(UINT fromPage, UINT toPage, const char* source, size_t length, char* target, size_t limit) {
  std::u16string wide;
  PageToUtf16(*FindPage(fromPage), reinterpret_cast<const uint8_t*>(source), length, false, wide);
  std::string out;
  bool usedDefault = false;
  const CodePage& to = *FindPage(toPage);
  Utf16ToPage(to, wide.data(), wide.size(), '?', out, &usedDefault);
  size_t n = 0;
  while (n < out.size()) {
    // Steps whole characters of the target page, so a lead byte that would leave its trail outside
    // `limit` is dropped together with the trail.
    size_t step = to.Lead[uint8_t(out[n])] ? 2 : 1;
    if (n + step > limit) break;
    n += step;
  }
  std::memcpy(target, out.data(), n);
}

}  // namespace

namespace shim {

std::string AnsiToUtf8(const char* text) {
  std::u16string wide;
  PageToUtf16(*FindPage(AnsiPage()), reinterpret_cast<const uint8_t*>(text), std::strlen(text), false, wide);
  return Utf16ToUtf8(wide.data(), wide.size());
}

std::string Utf8ToAnsi(const std::string& text) {
  std::u16string wide = Utf8ToUtf16(text.data(), text.size());
  std::string out;
  bool usedDefault = false;
  Utf16ToPage(*FindPage(AnsiPage()), wide.data(), wide.size(), '?', out, &usedDefault);
  return out;
}

char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  wint_t up = towupper_l(c, Utf8Locale());
  return up <= 0xFFFF ? char16_t(up) : c;
}

}  // namespace shim

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideCapacity) {
  if (text == nullptr || length == 0 || wideCapacity < 0 || (wideCapacity > 0 && wide == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length means the text ends at NUL, and the NUL itself is converted and counted.
  size_t n = length < 0 ? std::strlen(text) + 1 : size_t(length);
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  std::u16string out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  bool ok;
  UINT number = ResolvePage(codePage);
  if (number == CP_UTF8) {
    ok = Utf8ToUtf16Checked(p, n, strict, out);
  } else {
    const CodePage* page = FindPage(number);
    if (page == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    ok = PageToUtf16(*page, p, n, strict, out);
  }
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Results longer than an int can hold are rejected, not truncated.
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A capacity of 0 only asks for the needed size, and nothing is written.
  if (wideCapacity == 0) return int(out.size());
  // A short buffer writes nothing and fails, rather than receiving a partial result.
  if (out.size() > size_t(wideCapacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(wide, out.data(), out.size() * sizeof(char16_t));
  return int(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text, int capacity,
                        LPCSTR defaultChar, LPBOOL usedDefault) {
  if (wide == nullptr || length == 0 || capacity < 0 || (capacity > 0 && text == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = 0;
  if (length < 0) {
    while (wide[n] != 0) n++;
    n++;
  } else {
    n = size_t(length);
  }
  std::string out;
  bool defaulted = false;
  UINT number = ResolvePage(codePage);
  if (number == CP_UTF8) {
    out = shim::Utf16ToUtf8(wide, n);
  } else {
    const CodePage* page = FindPage(number);
    if (page == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Only the first byte of the given default string is used.
    Utf16ToPage(*page, wide, n, defaultChar != nullptr ? *defaultChar : '?', out, &defaulted);
  }
  // Set even when the call then fails for size, because conversion has already happened.
  if (usedDefault != nullptr) *usedDefault = defaulted ? TRUE : FALSE;
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (capacity == 0) return int(out.size());
  if (out.size() > size_t(capacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(text, out.data(), out.size());
  return int(out.size());
}

BOOL GetCPInfo(UINT codePage, LPCPINFO info) {
  if (info == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  // Clearing first leaves LeadByte filled with zeros, which supplies the terminating 0, 0 pair.
  std::memset(info, 0, sizeof *info);
  info->DefaultChar[0] = '?';
  UINT number = ResolvePage(codePage);
  if (number == CP_UTF8) {
    // UTF-8 reports no lead-byte ranges.
    info->MaxCharSize = 4;
    return TRUE;
  }
  const CodePage* page = FindPage(number);
  if (page == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  info->MaxCharSize = page->DoubleByte ? 2 : 1;
  // Lead-byte ranges as pairs of first and last byte; the list ends with 0, 0.
  int slot = 0;
  // Stops while at least the two slots of the terminating pair remain free in LeadByte.
  for (int b = 0; b < 256 && slot + 2 < MAX_LEADBYTES;) {
    if (!page->Lead[b]) {
      b++;
      continue;
    }
    int first = b;
    while (b < 256 && page->Lead[b]) b++;
    info->LeadByte[slot++] = BYTE(first);
    info->LeadByte[slot++] = BYTE(b - 1);
  }
  return TRUE;
}

BOOL IsDBCSLeadByte(BYTE c) { return FindPage(AnsiPage())->Lead[c] ? TRUE : FALSE; }

UINT GetACP() { return AnsiPage(); }

// The NUL-terminated forms never write more bytes than the source holds, so a
// target as large as the source is always enough.
BOOL OemToCharA(LPCSTR source, LPSTR target) {
  if (source == nullptr || target == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  size_t n = std::strlen(source);
  // The copy allows the target to be the same buffer as the source, because the target is cleared
  // before conversion.
  std::string copy(source, n);
  // Clearing n + 1 bytes terminates the result, since ConvertPages writes at most n bytes.
  std::memset(target, 0, n + 1);
  ConvertPages(OemPage(), AnsiPage(), copy.data(), n, target, n);
  return TRUE;
}

BOOL CharToOemA(LPCSTR source, LPSTR target) {
  if (source == nullptr || target == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  size_t n = std::strlen(source);
  std::string copy(source, n);
  std::memset(target, 0, n + 1);
  ConvertPages(AnsiPage(), OemPage(), copy.data(), n, target, n);
  return TRUE;
}

BOOL OemToCharBuffA(LPCSTR source, LPSTR target, DWORD length) {
  if (source == nullptr || target == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  std::string copy(source, length);
  // The buffered forms clear exactly `length` bytes and add no terminator of their own.
  std::memset(target, 0, length);
  ConvertPages(OemPage(), AnsiPage(), copy.data(), length, target, length);
  return TRUE;
}

BOOL CharToOemBuffA(LPCSTR source, LPSTR target, DWORD length) {
  if (source == nullptr || target == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  std::string copy(source, length);
  std::memset(target, 0, length);
  ConvertPages(AnsiPage(), OemPage(), copy.data(), length, target, length);
  return TRUE;
}

int CompareStringA(LCID locale, DWORD flags, LPCSTR a, int lengthA, LPCSTR b, int lengthB) {
  if (a == nullptr || b == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const CodePage& page = *FindPage(AnsiPage());
  std::u16string wa, wb;
  // Both sides are decoded with the ANSI page whatever `locale` says, and invalid lead bytes
  // become '?'.
  PageToUtf16(page, reinterpret_cast<const uint8_t*>(a), lengthA < 0 ? std::strlen(a) : size_t(lengthA), false, wa);
  PageToUtf16(page, reinterpret_cast<const uint8_t*>(b), lengthB < 0 ? std::strlen(b) : size_t(lengthB), false, wb);
  bool fold = (flags & NORM_IGNORECASE) != 0;
  // Units are compared one by one up to the shorter length, and then the shorter text sorts first.
  size_t n = wa.size() < wb.size() ? wa.size() : wb.size();
  for (size_t i = 0; i < n; i++) {
    char16_t ca = fold ? shim::FoldCase(wa[i]) : wa[i];
    char16_t cb = fold ? shim::FoldCase(wb[i]) : wb[i];
    if (ca != cb) return ca < cb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (wa.size() == wb.size()) return CSTR_EQUAL;
  return wa.size() < wb.size() ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

LPSTR CharUpperA(LPSTR text) { return MapCase(text, AnsiCase().Upper); }

LPSTR CharNextA(LPCSTR text) {
  // At the end of the string the position stays put, so loops that step with it cannot run past
  // the NUL.
  if (*text == 0) return const_cast<LPSTR>(text);
  // A lead byte directly before the NUL moves on by one byte only, landing on the terminator.
  if (IsDBCSLeadByte(BYTE(*text)) && text[1] != 0) return const_cast<LPSTR>(text + 2);
  return const_cast<LPSTR>(text + 1);
}
