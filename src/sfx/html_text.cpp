#include "sfx/html_text.h"

#include <climits>
#include <cstring>

#include "platform/file_object.h"

const char kPlainTextStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

namespace {

// Appends to a bounded buffer that always stays terminated; what does not fit
// is dropped.
class BoundedWriter {
 public:
  BoundedWriter(char* out, size_t capacity) : Out(out), Capacity(capacity), Length(0) {
    if (Capacity > 0) Out[0] = 0;
  }
  void Add(char c) {
    if (Length + 1 >= Capacity) return;
    Out[Length++] = c;
    Out[Length] = 0;
  }
  void Add(const char* text) {
    while (*text != 0 && Length + 1 < Capacity) Out[Length++] = *text++;
    if (Capacity > 0) Out[Length] = 0;
  }
  bool EndsWithBlank() const { return Length > 0 && Out[Length - 1] == ' '; }
  bool Empty() const { return Length == 0; }
  size_t Size() const { return Length; }

 private:
  char* Out;
  size_t Capacity;
  size_t Length;
};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` starts with `lower` (lower-case ASCII) in any letter case. The
// comparison stops at the text's terminator, which never matches.
bool StartsNoCase(const char* text, const char* lower) {
  for (; *lower != 0; text++, lower++)
    if (LowerAscii(*text) != *lower) return false;
  return true;
}

const char* FindNoCase(const char* text, const char* lower) {
  for (; *text != 0; text++)
    if (StartsNoCase(text, lower)) return text;
  return nullptr;
}

// The first `c` among the `limit` characters after `text[0]` (which is not
// the terminator), stopping at the terminator.
const char* FindWithin(const char* text, char c, int limit) {
  for (int i = 1; i <= limit && text[i] != 0; i++)
    if (text[i] == c) return text + i;
  return nullptr;
}

bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t ClampSize(size_t size) { return size > INT32_MAX ? INT32_MAX : size; }

constexpr char kCharsetHead[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
constexpr char kUtf8Name[] = "utf-8\"></head>";

// Rewrites the ANSI document in `memory` as UTF-8 behind a byte-order mark.
// The conversions work in buffers of their own, so a failure leaves the
// document as it was.
bool ConvertToUtf8(char* memory, size_t capacity) {
  if (capacity < 4 || capacity > INT32_MAX) return false;
  int size = static_cast<int>(capacity);
  DynArray<WCHAR> wide(size);
  if (MultiByteToWideChar(CP_ACP, 0, memory, -1, wide.Data(), size) <= 0) return false;
  DynArray<char> utf8(size - 3);
  int written = WideCharToMultiByte(CP_UTF8, 0, wide.Data(), -1, utf8.Data(), size - 3, nullptr, nullptr);
  if (written <= 0) return false;
  memory[0] = static_cast<char>(0xEF);
  memory[1] = static_cast<char>(0xBB);
  memory[2] = static_cast<char>(0xBF);
  memcpy(memory + 3, utf8.Data(), static_cast<size_t>(written));
  memset(memory + 3 + written, 0, capacity - 3 - static_cast<size_t>(written));
  return true;
}

}  // namespace

size_t HtmlBufferSize(size_t length) {
  if (length > kMaxPaneTextLength) length = kMaxPaneTextLength;
  return length * 6 + 256;
}

bool IsHtml(const char* text) {
  for (const char* p = text; *p != 0; p++) {
    if (p[0] != '<' || p[1] != '/') continue;
    // The '>' may stand at p + 2 ... p + 19; p[1] is '/', so p + 2 is readable.
    for (int i = 2; i <= 19; i++) {
      if (p[i] == '>') return true;
      if (p[i] == 0) break;
    }
  }
  return false;
}

void TextToHtml(char* text, size_t capacity) {
  capacity = ClampSize(capacity);
  if (capacity == 0) return;
  size_t length = strnlen(text, capacity - 1);
  text[length] = 0;
  DynArray<char> result(static_cast<int32_t>(capacity));
  BoundedWriter out(result.Data(), capacity);
  out.Add(kPlainTextStyle);
  size_t i = 0;
  while (i < length) {
    if (strncmp(text + i, "\r\n\r\n", 4) == 0) {
      // A run of n line breaks leaves n - 1 "<br>": the first pair is the
      // line's own end, which the browser shows as a blank.
      i += 4;
      out.Add("<br>");
      while (text[i] == '\r' && text[i + 1] == '\n') {
        out.Add("<br>");
        i += 2;
      }
      continue;
    }
    if (text[i] == ' ' && i > 0 && text[i - 1] == ' ')
      out.Add("&nbsp;");
    else
      out.Add(text[i]);
    i++;
  }
  memcpy(text, result.Data(), out.Size() + 1);
}

void HtmlToText(const char* text, char* out, size_t capacity) {
  if (capacity == 0) return;
  BoundedWriter result(out, capacity);
  bool html = IsHtml(text);
  const char* p = text;
  while (*p != 0) {
    if (*p != '<') {
      char c = *p;
      if (html && (c == '\r' || c == '\n')) {
        if (!result.Empty() && !result.EndsWithBlank()) result.Add(' ');
        p++;
        continue;
      }
      if (html && c == '&') {
        // Entities are dropped, not decoded: the rendering is a fallback.
        const char* end = FindWithin(p, ';', 19);
        if (end != nullptr) {
          p = end + 1;
          continue;
        }
      }
      if (c == ' ' && !result.Empty() && result.EndsWithBlank()) {
        p++;
        continue;
      }
      result.Add(c);
      p++;
      continue;
    }
    if (StartsNoCase(p, "</p>"))
      result.Add("\r\n\r\n");
    else if (StartsNoCase(p, "<br>"))
      result.Add("\r\n");
    if (StartsNoCase(p, "<style>")) {
      const char* end = FindNoCase(p + 7, "</style>");
      p = end != nullptr ? end + 8 : p + strlen(p);
    } else {
      const char* end = strchr(p, '>');
      p = end != nullptr ? end + 1 : p + strlen(p);
    }
  }
}

DynArray<char> PlainRendering(const char* text) {
  size_t length = strnlen(text, kMaxPaneTextLength);
  size_t size = HtmlBufferSize(length);
  DynArray<char> html(static_cast<int32_t>(size));
  memcpy(html.Data(), text, length);
  html.Data()[length] = 0;
  if (!IsHtml(html.Data())) TextToHtml(html.Data(), size);
  size_t htmlLength = strlen(html.Data());
  DynArray<char> plain(static_cast<int32_t>(htmlLength + 1));
  HtmlToText(html.Data(), plain.Data(), htmlLength + 1);
  plain.SetSize(static_cast<int32_t>(strlen(plain.Data())));
  return plain;
}

void HtmlToPlainText(const char* text, char* out, size_t capacity) {
  if (capacity == 0) return;
  DynArray<char> plain = PlainRendering(text);
  size_t length = static_cast<size_t>(plain.GetSize());
  if (length >= capacity) length = capacity - 1;
  memcpy(out, plain.Data(), length);
  out[length] = 0;
}

bool DocumentUsesUtf8(DWORD platformId, DWORD buildNumber) {
  return !(platformId == VER_PLATFORM_WIN32_WINDOWS && (buildNumber & 0xFFFF) < 1998);
}

bool DocumentUsesUtf8() {
  OSVERSIONINFOA info;
  // A system that does not say what it is is a current one.
  return !QuerySystemVersion(info) || DocumentUsesUtf8(info.dwPlatformId, info.dwBuildNumber);
}

size_t ComposeHtmlDocument(const char* text, bool utf8, char* memory, size_t capacity) {
  capacity = ClampSize(capacity);
  if (capacity == 0) return 0;
  bool html = IsHtml(text);
  BoundedWriter out(memory, capacity);
  out.Add("<html>");
  size_t charsetAt = 0;
  if (utf8) {
    out.Add(kCharsetHead);
    charsetAt = out.Size();
    out.Add(kUtf8Name);
  }
  // A text that is a whole document (after blanks and line ends, which an
  // author easily leaves in front) brings its own "</html>".
  const char* start = text;
  while (IsLeadingBlank(*start)) start++;
  if (StartsNoCase(start, "<html>")) {
    out.Add(start + 6);
  } else {
    out.Add(text);
    out.Add("</html>");
  }
  if (!html) {
    TextToHtml(memory, capacity);
    // Nothing in front of the charset name has doubled blanks or blank lines,
    // so the conversion only moved it by the style block.
    charsetAt += sizeof kPlainTextStyle - 1;
  }
  if (utf8 && !ConvertToUtf8(memory, capacity) && charsetAt < capacity) memory[charsetAt] = '_';
  return strnlen(memory, capacity);
}
