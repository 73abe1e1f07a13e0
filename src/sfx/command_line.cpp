#include "sfx/command_line.h"

#include <cstring>

char CommandLineTail[kCommandLineTailSize];

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void ParseCommandLine(const char* commandLine, char* tail, size_t tailSize, SfxOptions& options) {
  tail[0] = 0;
  if (commandLine == nullptr) return;

  // A quoted program name ends at its closing quote; without one there is
  // neither a tail nor a switch.
  const char* position = commandLine;
  if (*position == '"') {
    position = strchr(position + 1, '"');
    if (position == nullptr) return;
  }

  // The tail starts at the first blank or slash.
  while (*position != 0 && !IsBlank(*position) && *position != '/') position++;
  if (*position == 0) return;
  const char* text = position;

  // Switches count only outside double quotes: "-" at the start of the tail or
  // after a blank, "/" anywhere, followed by "s" or "S" and a blank or the end.
  int quotes = 0;
  bool sawNonBlank = false;
  for (const char* p = text; *p != 0; p++) {
    if (*p == '"') quotes++;
    if (!IsBlank(*p)) sawNonBlank = true;
    if (quotes % 2 != 0) continue;
    bool switchStart = *p == '/' || (*p == '-' && (p == text || IsBlank(p[-1])));
    if (switchStart && (p[1] == 's' || p[1] == 'S') && (p[2] == 0 || IsBlank(p[2]))) {
      options.SilentMode = 1;
      options.SilentSwitchGiven = true;
      break;
    }
  }

  if (!sawNonBlank) return;
  size_t length = strlen(text);
  if (length >= tailSize) return;
  memcpy(tail, text, length + 1);
}
