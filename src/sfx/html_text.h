// The text conversions behind the text pane, free of windows: deciding whether
// a script text is HTML, turning plain text into simple HTML, the plain-text
// rendering of HTML that the pane shows when no browser is there, and the
// document the browser is given.
//
// Texts are NUL-terminated narrow strings in the ANSI code page. Every buffer
// is bounded by the capacity its caller names; nothing is read past a text's
// terminator, whatever the text holds.
#pragma once

#include <cstddef>

#include "platform/dyn_array.h"
#include "platform/win.h"

// Texts longer than this are shown cut to it: the conversions' buffers are six
// times the text's length, which must stay far inside the heap's 32-bit sizes.
constexpr size_t kMaxPaneTextLength = 16u << 20;

// The style block that plain text gets in front.
extern const char kPlainTextStyle[];

// Bytes a text of `length` characters may grow to while it is converted and
// composed: length × 6 + 256.
size_t HtmlBufferSize(size_t length);

// True when the text holds a closing tag: a "<" directly followed by "/" with
// a ">" 2 to 19 characters after the "<".
bool IsHtml(const char* text);

// Turns plain text into HTML in place: the style block goes in front, every
// blank line (CR LF CR LF) and each CR LF pair right after it become "<br>",
// and a blank right after another blank becomes "&nbsp;". "<", ">" and "&" are
// kept, so mark-up in plain text takes effect. `capacity` is the buffer's size
// (HtmlBufferSize of the text's length is always enough; a smaller buffer
// gets the result cut to fit, still terminated).
void TextToHtml(char* text, size_t capacity);

// The plain-text rendering of `text` into `out` (`capacity` bytes, at least 1;
// the result is never longer than the text, and is cut to fit). For HTML: line
// ends become blanks, entities are dropped, runs of blanks collapse, "<br>"
// gives CR LF, "</p>" gives CR LF CR LF, style blocks and tags vanish.
void HtmlToText(const char* text, char* out, size_t capacity);

// What the pane shows when the browser cannot: the text (its first
// kMaxPaneTextLength characters), made HTML when it is not, then rendered by
// HtmlToText. The array is terminated; its size is the rendering's length.
DynArray<char> PlainRendering(const char* text);

// The license dialog's rendering (until it shows its text in a pane): the
// same as PlainRendering, cut to `capacity` bytes (at least 1).
void HtmlToPlainText(const char* text, char* out, size_t capacity);

// Whether the browser's document is written in UTF-8: on every system except
// the older platform family before build 1998, whose browser does not read it.
bool DocumentUsesUtf8(DWORD platformId, DWORD buildNumber);
// The same for the running system (GetVersionExA).
bool DocumentUsesUtf8();

// Composes the browser's document for `text` into `memory` (`capacity` bytes,
// zeroed by the caller; HtmlBufferSize of the text's length): "<html>", with
// UTF-8 a head that declares the charset, the text (a text that starts with
// "<html>" after its leading blanks brings its own end), the plain-text
// conversion when the text is not HTML, and at last the conversion to UTF-8 behind a byte-order mark. When that conversion fails the
// document stays in the ANSI code page and its charset reads "_tf-8". Returns
// the document's length in bytes (its terminator not counted).
size_t ComposeHtmlDocument(const char* text, bool utf8, char* memory, size_t capacity);
