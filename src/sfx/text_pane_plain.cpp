// The plain-text rendering of the installer's texts; no window involved.
#include <cstring>

#include "sfx/text_pane.h"

namespace {

// Appends to a bounded buffer; `length` is the text's current length and the
// buffer always stays terminated.
class BoundedText {
 public:
  // The terminator is written at once, so capacity must be at least 1.
  BoundedText(char* out, size_t capacity) : out_(out), capacity_(capacity), length_(0) { out_[0] = 0; }
  void Add(const char* text, size_t count) {
    while (count-- > 0 && length_ + 1 < capacity_) out_[length_++] = *text++;
    out_[length_] = 0;
  }
  void Add(char c) { Add(&c, 1); }
  void Add(const char* text) { Add(text, strlen(text)); }
  bool EndsWith(char c) const { return length_ > 0 && out_[length_ - 1] == c; }
  bool Empty() const { return length_ == 0; }

 private:
  char* out_;
  size_t capacity_;
  size_t length_;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The tag's name, lower-cased, without a leading '/'; `isEnd` tells whether it
// closes. `tag` points after the '<' and ends before the '>'.
void TagName(const char* tag, size_t length, char* name, size_t capacity, bool& isEnd) {
  // The name stops at whitespace or '/', so "br/" and "BR clear=all" both give "br". Names longer
  // than 15 characters are cut to fit the 16-byte buffer.
  size_t i = 0;
  isEnd = length > 0 && tag[0] == '/';
  if (isEnd) i++;
  size_t n = 0;
  while (i < length && !IsSpace(tag[i]) && tag[i] != '/' && n + 1 < capacity) {
    char c = tag[i++];
    name[n++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  name[n] = 0;
}

void AddLineBreak(BoundedText& text) {
  // Breaks are never added at the start, and never twice in a row after a line break.
  if (!text.Empty() && !text.EndsWith('\n')) text.Add("\r\n");
}

void RenderHtml(const char* html, BoundedText& text) {
  static const struct {
    const char* name;
    char c;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
  const char* p = html;
  while (*p != 0) {
    if (*p == '<') {
      const char* close = strchr(p, '>');
      if (close == nullptr) break;  // an unfinished tag at the end shows nothing
      char name[16];
      bool isEnd;
      TagName(p + 1, static_cast<size_t>(close - p - 1), name, sizeof name, isEnd);
      if (strcmp(name, "br") == 0) {
        // Unlike the block tags, every br adds a break, so "a<br><br>b" keeps an empty line.
        text.Add("\r\n");
      } else if (strcmp(name, "p") == 0 || strcmp(name, "ul") == 0 || strcmp(name, "ol") == 0 ||
                 strcmp(name, "li") == 0) {
        AddLineBreak(text);
        // Only an opening li starts a list item with "- "; every other tag is dropped without
        // output.
        if (strcmp(name, "li") == 0 && !isEnd) text.Add("- ");
      }
      p = close + 1;
      continue;
    }
    if (IsSpace(*p)) {
      while (IsSpace(*p)) p++;
      // A run of whitespace becomes one space, and none is added at the start or after a break: "a
      // \n\t b" becomes "a b".
      if (!text.Empty() && !text.EndsWith(' ') && !text.EndsWith('\n')) text.Add(' ');
      continue;
    }
    if (*p == '&') {
      bool matched = false;
      for (const auto& entity : kEntities) {
        size_t length = strlen(entity.name);
        // Only these five entities are decoded; any other '&' is copied as it stands.
        if (strncmp(p, entity.name, length) == 0) {
          text.Add(entity.c);
          p += length;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    text.Add(*p++);
  }
}

void RenderPlain(const char* plain, BoundedText& text) {
  for (const char* p = plain; *p != 0; p++) {
    // CR is dropped and LF becomes CRLF, so "a\nb" and "a\r\nb" both give "a\r\nb".
    if (*p == '\r') continue;
    if (*p == '\n')
      text.Add("\r\n");
    else
      text.Add(*p);
  }
}

}  // namespace

void HtmlToPlainText(const char* html, char* out, size_t capacity) {
  BoundedText text(out, capacity);
  // Any '<' in the text selects the HTML rendering; text without one is kept line by line.
  if (strchr(html, '<') != nullptr)
    RenderHtml(html, text);
  else
    RenderPlain(html, text);
}

