#include "platform/paths.h"

#include <cstring>
#include <type_traits>

#include "platform/codepage.h"
#include "platform/dyn_array.h"
#include "platform/strings.h"

const char* NamePartOf(const char* path) {
  const char* name = nullptr;
  for (const char* p = path; *p; p = NextChar(p))
    if (IsPathSeparator(static_cast<uint8_t>(*p))) name = p + 1;
  if (name != nullptr) return name;
  if (path[0] != 0 && path[1] == ':' && !LeadByteTable[static_cast<uint8_t>(path[0])]) return path + 2;
  return path;
}

const WCHAR* NamePartOf(const WCHAR* path) {
  const WCHAR* name = nullptr;
  for (const WCHAR* p = path; *p; p++)
    if (IsPathSeparator(*p)) name = p + 1;
  if (name != nullptr) return name;
  if (path[0] != 0 && path[1] == ':') return path + 2;
  return path;
}

const char* LastCharOf(const char* s) {
  const char* last = s;
  for (const char* p = s; *p; p = NextChar(p)) last = p;
  return last;
}

const char* ExtensionOf(const char* path) { return FindLastChar(LeadByteTable, NamePartOf(path), '.'); }

bool ExtensionIs(const char* path, const char* extension) {
  const char* dot = ExtensionOf(path);
  return dot != nullptr && CompareNoCase(dot + 1, extension) == 0;
}

bool HasWildcards(const WCHAR* wide) {
  for (const WCHAR* p = wide; *p; p++)
    if (*p == '*' || *p == '?') return true;
  return false;
}

bool HasWildcards(const char* narrow, const WCHAR* wide) {
  if (wide != nullptr && *wide != 0) return HasWildcards(wide);
  if (narrow == nullptr) return false;
  for (const char* p = narrow; *p; p = NextChar(p))
    if ((*p == '*' || *p == '?') && !LeadByteTable[static_cast<uint8_t>(*p)]) return true;
  return false;
}

void FolderPartOf(const char* path, char* buffer, int capacity) {
  if (capacity <= 0) return;
  size_t n = size_t(NamePartOf(path) - path);
  if (n >= size_t(capacity)) n = 0;  // a folder that does not fit is not cut into another one
  std::memmove(buffer, path, n);
  buffer[n] = 0;
}

void StripNamePart(char* path) {
  char* cut = NamePartOf(path);
  if (cut > path && IsPathSeparator(static_cast<uint8_t>(cut[-1]))) {
    // The separator goes too, except when it is the root's own: \file, C:\file.
    const ptrdiff_t sep = cut - 1 - path;
    const bool root = sep == 0 || (sep == 2 && path[1] == ':' && !LeadByteTable[static_cast<uint8_t>(path[0])]);
    if (!root) cut--;
  }
  *cut = 0;
}

bool IsDriveLetter(const char* path) {
  if (path[0] == 0 || path[1] != ':') return false;
  const int upper = OemCharUpper(static_cast<uint8_t>(path[0]));
  return upper >= 'A' && upper <= 'Z';
}

void RootPartOf(const char* path, char* buffer, int capacity) {
  if (capacity <= 0) return;
  buffer[0] = 0;
  if (IsDriveLetter(path)) {
    FormatString(buffer, size_t(capacity), "%c:\\", path[0]);
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* serverEnd = FindChar(LeadByteTable, path + 2, '\\');
  if (serverEnd == nullptr) return;
  const char* shareEnd = FindChar(LeadByteTable, serverEnd + 1, '\\');
  size_t n = shareEnd != nullptr ? size_t(shareEnd + 1 - path) : std::strlen(path);
  if (n >= size_t(capacity)) return;  // a root that does not fit stays empty rather than cut
  std::memmove(buffer, path, n);
  buffer[n] = 0;
}

static bool IsInvalidNameChar(int c, bool strict) {
  return strict ? std::strchr("?*<>|\"", c) != nullptr : (c == '?' || c == '*');
}

bool IsValidFileName(const char* name) {
  if (*name == 0) return false;
  for (const char* p = name; *p; p = NextChar(p)) {
    const uint8_t c = static_cast<uint8_t>(*p);
    if (LeadByteTable[c] && p[1] != 0) continue;  // a double-byte character is never special
    if (c < 32 || (c == ':' && p - name >= 2) || IsInvalidNameChar(c, true)) return false;
  }
  return !kDeviceNamesReserved || !HasDeviceName(name);
}

bool IsValidFileName(const WCHAR* name) {
  if (*name == 0) return false;
  for (const WCHAR* p = name; *p; p++) {
    const uint32_t c = uint16_t(*p);
    if (c < 32 || (c == ':' && p - name >= 2) || (c < 128 && IsInvalidNameChar(int(c), true))) return false;
  }
  return !kDeviceNamesReserved || !HasDeviceName(name);
}

namespace {

int AsciiUpper(uint32_t c) { return c >= 'a' && c <= 'z' ? int(c - 'a' + 'A') : int(c); }

// The digit of COM1-9 and LPT1-9: '1'-'9', or a superscript 1, 2 or 3 (the
// same code points in UTF-16 and in the ANSI page 1252).
bool IsDeviceDigit(uint32_t c) { return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3; }

// The component [begin, end) names a device. Its base is the text before the
// first '.' or ':', without trailing spaces; device names are plain ASCII, so
// the narrow form is compared byte by byte like the wide one.
template <typename C>
bool IsDeviceComponent(const C* begin, const C* end) {
  const C* baseEnd = begin;
  while (baseEnd < end && *baseEnd != C('.') && *baseEnd != C(':')) baseEnd++;
  while (baseEnd > begin && baseEnd[-1] == C(' ')) baseEnd--;
  const size_t length = size_t(baseEnd - begin);
  auto upper = [begin](size_t i) { return AsciiUpper(uint32_t(std::make_unsigned_t<C>(begin[i]))); };
  auto is = [&](const char* name) {
    for (size_t i = 0; i < length; i++)
      if (name[i] == 0 || upper(i) != name[i]) return false;
    return name[length] == 0;
  };
  if (length == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
  if (length == 4) {
    const uint32_t digit = uint32_t(std::make_unsigned_t<C>(begin[3]));
    const bool com = upper(0) == 'C' && upper(1) == 'O' && upper(2) == 'M';
    const bool lpt = upper(0) == 'L' && upper(1) == 'P' && upper(2) == 'T';
    return (com || lpt) && IsDeviceDigit(digit);
  }
  return is("CONIN$") || is("CONOUT$");
}

// Calls `found` with the start and end of every component that names a device.
template <typename C, typename Found>
void ForEachDeviceComponent(const C* path, Found found) {
  const C* start = path;
  for (const C* p = path;; p++) {
    if (*p != 0 && !IsPathSeparator(*p)) continue;
    if (p > start && IsDeviceComponent(start, p)) found(start, p);
    if (*p == 0) return;
    start = p + 1;
  }
}

template <typename C>
size_t Length(const C* s) {
  size_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

template <typename C>
bool PrefixDevices(C* path, int capacity) {
  size_t count = 0;
  ForEachDeviceComponent(static_cast<const C*>(path), [&count](const C*, const C*) { count++; });
  if (count == 0) return true;
  size_t length = Length(path);
  if (capacity <= 0 || length + count >= size_t(capacity)) return false;
  size_t start = 0;
  for (size_t i = 0;; i++) {
    if (path[i] != 0 && !IsPathSeparator(path[i])) continue;
    if (i > start && IsDeviceComponent(path + start, path + i)) {
      std::memmove(path + start + 1, path + start, (length - start + 1) * sizeof(C));
      path[start] = C('_');
      length++;
      i++;
    }
    if (path[i] == 0) return true;
    start = i + 1;
  }
}

}  // namespace

// The narrow path is walked byte by byte: a trail byte that equals '\' only
// splits a component in two, which may take part of a double-byte name for a
// device but never hides a device name (those are plain ASCII).
bool HasDeviceName(const char* path) {
  bool any = false;
  ForEachDeviceComponent(path, [&any](const char*, const char*) { any = true; });
  return any;
}

bool HasDeviceName(const WCHAR* path) {
  bool any = false;
  ForEachDeviceComponent(path, [&any](const WCHAR*, const WCHAR*) { any = true; });
  return any;
}

bool PrefixDeviceNames(char* path, int capacity) { return PrefixDevices(path, capacity); }
bool PrefixDeviceNames(WCHAR* path, int capacity) { return PrefixDevices(path, capacity); }

void FixFileName(char* name, bool strict) {
  for (char* p = name; *p; p = NextChar(p)) {
    const uint8_t c = static_cast<uint8_t>(*p);
    if (LeadByteTable[c] && p[1] != 0) continue;
    if ((strict && c < 32) || (c == ':' && p - name >= 2) || IsInvalidNameChar(c, strict)) *p = '_';
  }
}

void FixFileName(WCHAR* name, bool strict) {
  for (WCHAR* p = name; *p; p++) {
    const uint32_t c = uint16_t(*p);
    if ((strict && c < 32) || (c == ':' && p - name >= 2) || (c < 128 && IsInvalidNameChar(int(c), strict)))
      *p = '_';
  }
}

void SlashesToBackslashes(char* path, char* buffer, int capacity) {
  char* dest = path;
  if (buffer != nullptr) {
    if (capacity <= 0) return;
    if (std::strlen(path) >= size_t(capacity)) {
      buffer[0] = 0;
      return;
    }
    std::memmove(buffer, path, std::strlen(path) + 1);
    dest = buffer;
  }
  for (char* p = dest; *p; p = NextChar(p))
    if (*p == '/') *p = '\\';
}

void ShowSeparatorsLocally(char* text) {
#ifdef _WIN32
  (void)text;
#else
  for (char* p = text; *p; p = NextChar(p))
    if (*p == '\\') *p = '/';
#endif
}

// One algorithm for both widths: bytes are taken one by one here (not code-page
// aware), as the parts it looks for are plain ASCII.
template <typename C>
static const C* CleanPathOf(const C* path) {
  auto sep = [](C c) { return c == C('\\') || c == C('/'); };
  const C* start = path;
  for (const C* p = path; *p; p++) {
    if (sep(p[0]) && p[1] == C('.') && p[2] == C('.') && sep(p[3])) start = p + 4;
  }
  while (*start != 0) {
    const C* p = start;
    if (p[0] != 0 && p[1] == C(':')) p += 2;
    if (p[0] == C('\\') && p[1] == C('\\')) {
      const C* server = p + 2;
      while (*server != 0 && *server != C('\\')) server++;
      if (*server != 0) {
        const C* share = server + 1;
        while (*share != 0 && *share != C('\\')) share++;
        if (*share != 0) p = share + 1;
      }
    }
    const C* next = p;
    for (const C* q = p; *q != 0 && (sep(*q) || *q == C('.')); q++)
      if (sep(*q)) next = q + 1;
    if (next == start) break;
    start = next;
  }
  if (start[0] == C('.') && start[1] == C('.') && start[2] == 0) start += 2;
  return start;
}

template <typename C>
static void CopyCut(C* buffer, const C* src, int capacity) {
  if (buffer == nullptr || capacity <= 0) return;
  size_t n = 0;
  while (src[n] != 0 && n + 1 < size_t(capacity)) n++;
  std::memmove(buffer, src, n * sizeof(C));
  buffer[n] = 0;
}

const char* CleanPath(const char* path, char* buffer, int capacity) {
  const char* result = CleanPathOf(path);
  CopyCut(buffer, result, capacity);
  return result;
}

const WCHAR* CleanPath(const WCHAR* path, WCHAR* buffer, int capacity) {
  const WCHAR* result = CleanPathOf(path);
  CopyCut(buffer, result, capacity);
  return result;
}

void GetFullPath(const char* path, char* buffer) {
  char full[kMaxPath];
  DWORD n = GetFullPathNameA(path, kMaxPath, full, nullptr);
  if (n == 0 || n >= DWORD(kMaxPath)) {
    if (buffer != path) CopyStringSafe(buffer, path, kMaxPath);
  } else {
    std::memcpy(buffer, full, size_t(n) + 1);
  }
}

const char* VolumeNumberPos(const char* name) {
  ptrdiff_t i = ptrdiff_t(std::strlen(name)) - 1;
  if (i < 0) return name;
  while (i > 0 && !IsDigit(name[i])) i--;
  const ptrdiff_t lastDigit = i;
  while (i >= 0 && IsDigit(name[i])) i--;
  const char* namePart = NamePartOf(name);
  for (; i >= 0 && name[i] != '.'; i--) {
    if (!IsDigit(name[i])) continue;
    for (const char* p = namePart; p < name + i; p++)
      if (*p == '.') return name + i;
    break;
  }
  return name + lastDigit;
}

// Steps the character at `c` as one place of a counter: digits roll over from
// '9' to '0' with a carry; any other character just moves on by one.
static bool StepPlace(char* c) {
  if (*c == '9') {
    *c = '0';
    return true;
  }
  if (static_cast<uint8_t>(*c) != 0xFF) (*c)++;
  return false;
}

// A name whose new-style number cannot be found (no digit in its name part)
// cannot be stepped: the result is false and the name stays as it was.
bool NameOfNextVolume(char* name, bool oldNumbering, int capacity) {
  if (capacity > kMaxPath) capacity = kMaxPath;
  char work[kMaxPath + 8];
  const size_t length = std::strlen(name);
  if (capacity <= 0 || length >= size_t(capacity)) return false;
  std::memcpy(work, name, length + 1);

  char* dot = ExtensionOf(work);
  if (dot == nullptr) {
    std::memcpy(work + length, ".tav", 5);
    dot = work + length;
  } else if (dot[1] == 0 || CompareNoCase(dot + 1, "exe") == 0 || CompareNoCase(dot + 1, "sfx") == 0) {
    std::memcpy(dot + 1, "tav", 4);
  }

  if (oldNumbering) {
    char* ext = dot + 1;
    if (ext[1] != 0 && IsDigit(ext[1]) && IsDigit(ext[2])) {
      char* c = ext + std::strlen(ext) - 1;
      while (c > ext && StepPlace(c)) c--;
      if (c == ext) {
        if (*c == '9')
          *c = 'A';
        else
          StepPlace(c);
      }
    } else {
      // Extensions shorter than three characters grow to hold the two digits.
      const size_t extLength = std::strlen(ext);
      ext[1] = '0';
      ext[2] = '0';
      if (extLength < 3) ext[3] = 0;
    }
  } else {
    // The number must be in the file's own name: stepping a digit of a folder
    // would name a volume in another folder.
    char* last = const_cast<char*>(VolumeNumberPos(work));
    if (!IsDigit(*last) || last < NamePartOf(work)) return false;
    char* c = last;
    for (;;) {
      if (*c != '9') {
        (*c)++;
        break;
      }
      *c = '0';
      if (c == work || !IsDigit(c[-1])) {
        std::memmove(c + 1, c, std::strlen(c) + 1);
        *c = '1';
        break;
      }
      c--;
    }
  }
  const size_t newLength = std::strlen(work);
  if (newLength >= size_t(capacity)) return false;
  std::memcpy(name, work, newLength + 1);
  return true;
}

namespace {

// Upper case of every byte by CharUpperA (character form), made once.
const uint8_t* UpperTable() {
  static uint8_t table[256];
  static bool built = false;
  if (!built) {
    for (int i = 0; i < 256; i++)
      table[i] = uint8_t(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t(i)))));
    built = true;
  }
  return table;
}

// The matcher. Every '*' tries the rest of the mask at each later position of
// the name; the outcome of such a try depends only on the two positions, so a
// try known to fail is remembered and never repeated. That keeps masks with
// many stars polynomial instead of exponential, and the recursion is at most
// one level per star.
class WildcardMatcher {
 public:
  WildcardMatcher(const char* mask, const char* name)
      : Upper(UpperTable()), Mask(mask), Name(name), NameLength(int32_t(std::strlen(name))) {
    int stars = 0;
    for (const char* m = mask; *m; m++) stars += *m == '*';
    if (stars >= 2) {
      Failed.SetSize(int32_t(((int64_t(std::strlen(mask)) + 1) * (NameLength + 1) + 7) / 8));
      FillBytes(Failed.Data(), 0, size_t(Failed.GetSize()));
    }
  }

  bool Match(const char* m, const char* n) {
    for (;;) {
      const uint8_t mc = Upper[static_cast<uint8_t>(*m++)];
      const uint8_t nc = Upper[static_cast<uint8_t>(*n)];
      if (mc == 0) return nc == 0;
      if (mc == '*') return MatchStar(m, n);
      if (mc == '?') {
        if (nc == 0) return false;
        n++;
        continue;
      }
      if (mc == nc) {
        n++;
        continue;
      }
      // "name." matches "name": a dot against the end of the name goes on
      // with the rest of the mask against the empty rest.
      if (mc == '.' && nc == 0) continue;
      return false;
    }
  }

 private:
  bool MatchStar(const char* rest, const char* n) {
    if (rest[0] == 0) return true;
    if (rest[0] == '.' && rest[1] == '*' && rest[2] == 0) return true;
    if (rest[0] == '.' && rest[1] == 0) {
      const char* dot = std::strchr(n, '.');
      return dot == nullptr || dot[1] == 0;
    }
    if (rest[0] == '.') {
      const char* dot = std::strchr(n, '.');
      if (dot != nullptr) {
        n = dot;
        if (std::strpbrk(rest, "*?") == nullptr && std::strchr(dot + 1, '.') == nullptr)
          return CompareNoCase(rest + 1, dot + 1) == 0;
      }
    }
    for (;; n++) {
      if (Try(rest, n)) return true;
      if (*n == 0) return false;
    }
  }

  bool Try(const char* m, const char* n) {
    if (Failed.Empty()) return Match(m, n);
    const int64_t bit = int64_t(m - Mask) * (NameLength + 1) + (n - Name);
    uint8_t& cell = Failed.Data()[bit >> 3];
    const uint8_t mask = uint8_t(1u << (bit & 7));
    if (cell & mask) return false;
    if (Match(m, n)) return true;
    cell = uint8_t(cell | mask);
    return false;
  }

  const uint8_t* Upper;
  const char* Mask;
  const char* Name;
  int32_t NameLength;
  DynArray<uint8_t> Failed;
};

// Masks and names are paths of at most 1023 characters; far longer texts are
// not matched at all, which bounds both the memo and the recursion depth.
constexpr size_t kMaxMatchLength = 4096;

}  // namespace

bool MatchWildcard(const char* mask, const char* name) {
  if (std::strlen(mask) > kMaxMatchLength || std::strlen(name) > kMaxMatchLength) return false;
  WildcardMatcher matcher(mask, name);
  return matcher.Match(mask, name);
}

bool MatchMask(const char* mask, const char* name) {
  const size_t maskLength = std::strlen(mask);
  if (std::strlen(name) >= maskLength && CompareNoCaseN(mask, name, maskLength) == 0) {
    const char next = name[maskLength];
    if (next == 0 || IsPathSeparator(static_cast<uint8_t>(next))) return true;
  }
  char maskFolder[kMaxPath], nameFolder[kMaxPath];
  FolderPartOf(mask, maskFolder, kMaxPath);
  FolderPartOf(name, nameFolder, kMaxPath);
  if (CompareNoCase(mask, nameFolder) == 0) return true;
  if (HasWildcards(maskFolder)) return MatchWildcard(mask, name);
  if (HasWildcards(mask)) {
    if (maskFolder[0] != 0 && CompareNoCaseN(nameFolder, maskFolder, std::strlen(maskFolder)) != 0) return false;
  } else if (CompareNoCase(maskFolder, nameFolder) != 0) {
    return false;
  }
  const char* namePart = NamePartOf(name);
  if (CompareNoCaseN(namePart, "__tav_", 6) == 0) return false;
  return MatchWildcard(NamePartOf(mask), namePart);
}
