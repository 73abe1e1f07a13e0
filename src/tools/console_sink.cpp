#include "tools/console_sink.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/error_state.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tav {

bool IsTerminal(int fd) {
#ifdef _WIN32
  // _isatty is true for every character device, the NUL device included; only
  // a console answers GetConsoleMode.
  DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  DWORD mode = 0;
  return fd >= 0 && fd <= 2 && GetConsoleMode(GetStdHandle(ids[fd]), &mode) != 0;
#else
  return isatty(fd) != 0;
#endif
}

ConsoleSink::ConsoleSink(ReplacePolicy policy, bool quiet)
    : policy_(policy), quiet_(quiet), progressOnTerminal_(IsTerminal(2)), stdinIsTerminal_(IsTerminal(0)) {}

void ConsoleSink::ClearProgress() {
  if (shownPercent_ < 0) return;
  std::fputs("\r     \r", stderr);
  shownPercent_ = -1;
}

namespace {

// The engine's lines hold ANSI names. A POSIX terminal expects UTF-8, so they
// are converted there; a Windows console shows the ANSI code page as it is.
std::string ForConsole(const char* text) {
#ifdef _WIN32
  return text;
#else
  WCHAR wide[kMaxPath * 4];
  char utf8[kMaxPath * 12];
  if (!AnsiToWide(text, wide, kMaxPath * 4) || !WideToUtf8(wide, utf8, int(sizeof utf8))) return text;
  return utf8;
#endif
}

}  // namespace

void ConsoleSink::AppendLine(const char* text, bool isError) {
  ClearProgress();
  std::string line = ForConsole(text);
  text = line.c_str();
  if (isError) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
  } else if (!quiet_) {
    std::fprintf(stdout, "%s\n", text);
  }
}

void ConsoleSink::SetProgress(int percent) {
  if (!progressOnTerminal_ || quiet_ || percent == shownPercent_) return;
  std::fflush(stdout);
  std::fprintf(stderr, "\r%3d%%", percent);
  std::fflush(stderr);
  shownPercent_ = percent;
}

char ConsoleSink::AskReplace(char* name, int nameCapacity, uint32_t newSize, uint32_t newDosTime) {
  ClearProgress();
  switch (policy_) {
    case ReplacePolicy::Overwrite:
      return 'Y';
    case ReplacePolicy::Skip:
      skipped_++;
      if (!quiet_) std::fprintf(stdout, "Skipped existing file %s\n", ForConsole(name).c_str());
      return 'N';
    case ReplacePolicy::Ask:
      break;
  }
  if (!stdinIsTerminal_) {
    // Nobody to ask: keep the existing file, say so, and end with a warning.
    skipped_++;
    std::fflush(stdout);
    std::fprintf(stderr, "%s already exists; skipped (use --overwrite or --skip-existing)\n", ForConsole(name).c_str());
    Errors.SetCode(ExitWarning);
    return 'N';
  }
  for (;;) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s already exists. Replace it? [y]es, [n]o, [A]ll, [N]one, [c]ancel: ",
                 ForConsole(name).c_str());
    std::fflush(stderr);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return 'C';
    // The answer is its first non-blank character.
    const char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    switch (*p) {
      case 'y':
      case 'Y':
        return 'Y';
      case 'A':
        policy_ = ReplacePolicy::Overwrite;
        return 'Y';
      case 'n':
        skipped_++;
        return 'N';
      case 'N':
        policy_ = ReplacePolicy::Skip;
        skipped_++;
        return 'N';
      case 'c':
      case 'C':
        return 'C';
      default:
        break;
    }
  }
}

}  // namespace tav
