// Text from outside (an archive's names and comment, an installer's texts)
// in the form it is shown on a terminal.
#pragma once

#include <string>

// Text that comes from an archive (names, the comment, the engine's lines that
// hold names, an installer's title and texts) in the form it is shown on a
// terminal: UTF-8 in, UTF-8 out. Control characters, which a terminal would obey (an escape sequence in a
// name can retitle the window or rewrite the screen), are shown as escapes:
// the C0 controls, DEL, the C1 range U+0080-U+009F and the invisible
// direction controls (U+061C, U+200E, U+200F, U+2028-U+202E, U+2066-U+2069).
// A code point below 0x100 is shown as "\x" and two hex digits ("\x1b"), a
// larger one as "\u" and four ("\u202e"), and each byte that is not part of
// valid UTF-8 as "\x" and its value. Everything else, the backslash
// included (it is the separator of stored paths), is shown as it is; the
// rendering is for reading, not for taking back. `keepLineBreaks` keeps line
// feeds and tabs (a comment's lines).
std::string Printable(const std::string& utf8, bool keepLineBreaks = false);
