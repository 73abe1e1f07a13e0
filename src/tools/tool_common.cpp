/*
 * Converts between UTF-8 and WCHAR text and prints the tool's error messages and usage hints.
 */
#include "tools/tool_common.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/utf.h"

namespace tav {

WString ToWide(const std::string& utf8) {
  std::u16string u = Utf8ToUtf16(utf8);
  return WString(u.begin(), u.end());
}

std::string ToUtf8(const WCHAR* wide) {
  size_t n = 0;
  while (wide[n]) n++;
  // Each UTF-16 unit needs at most 3 UTF-8 bytes, plus one byte for the terminator; a failed
  // conversion returns an empty string.
  std::string out(n * 3 + 1, '\0');
  if (!WideToUtf8(wide, &out[0], int(out.size()))) return std::string();
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "tav: %s\n", message.c_str());
  std::fflush(stderr);
}

int UsageError(const std::string& command, const std::string& message) {
  PrintError(message);
  std::fprintf(stderr, "Try 'tav %s--help'.\n", command.empty() ? "" : (command + " ").c_str());
  return ExitFatal;
}

}  // namespace tav
