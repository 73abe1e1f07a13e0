// Shared pieces of the tav command-line tool: argument lists, messages and
// exit codes, and the UTF-8 <-> WCHAR conversions at the platform boundary.
// The tool keeps every path and name as UTF-8 internally.
#pragma once

#include <string>
#include <vector>

#include "platform/error_state.h"
#include "platform/win.h"

namespace tav {

using WString = std::basic_string<WCHAR>;
WString ToWide(const std::string& utf8);
std::string ToUtf8(const WCHAR* wide);

// Text that comes from an archive (names, the comment, the engine's lines that
// hold names) in the form it is shown on a terminal: UTF-8 in, UTF-8 out.
// Control characters, which a terminal would obey (an escape sequence in a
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

// One line on stderr: "tav: <message>".
void PrintError(const std::string& message);

// A usage mistake: message, a pointer to --help, exit code 2.
int UsageError(const std::string& command, const std::string& message);

// The arguments after the command name, with "--name value" and "--name=value"
// options taken out as they are met.
struct Arguments {
  std::vector<std::string> items;
  size_t next = 0;
  bool Done() const { return next >= items.size(); }
  const std::string& Peek() const { return items[next]; }
  std::string Take() { return items[next++]; }
};

int RunCreate(Arguments& args);
int RunSfx(Arguments& args);
int RunList(Arguments& args);
int RunTest(Arguments& args);
int RunExtract(Arguments& args);

}  // namespace tav
