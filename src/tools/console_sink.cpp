/*
 * Carries the engine's output to a console: each line is converted for the terminal with its
 * control characters escaped, error lines go to stderr after stdout is flushed, and the progress
 * line is erased before any text or prompt. Replace, password and next-volume questions are
 * answered from the chosen policy, a stored password or the terminal. When stdin is not a terminal
 * they fall back to skip, no password or cancel. The replace policy can change during a run when
 * the user answers All or None. A password typed once is kept for the rest of the run and zeroed
 * in the destructor.
 */
#include "tools/console_sink.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/error_state.h"
#include "platform/paths.h"
#include "tools/password_source.h"
#include "tools/tool_common.h"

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
  // Only descriptors 0, 1 and 2 can be a terminal here; the range check also guards the index into
  // ids.
  return fd >= 0 && fd <= 2 && GetConsoleMode(GetStdHandle(ids[fd]), &mode) != 0;
#else
  return isatty(fd) != 0;
#endif
}

// Whether stdin is a terminal is decided once, at construction, and every later prompt uses that
// answer.
ConsoleSink::ConsoleSink(ReplacePolicy policy, bool quiet, bool progress)
    : policy_(policy), quiet_(quiet), stdinIsTerminal_(IsTerminal(0)), progress_(progress) {}

namespace {

// The engine's lines hold ANSI names taken from the archive: their control
// characters are shown escaped (Printable, by way of UTF-8). A POSIX terminal
// expects UTF-8; a Windows console gets the ANSI code page back.
std::string ForConsole(const char* text) {
  WCHAR wide[kMaxPath * 4];
  char utf8[kMaxPath * 12];
  // When either conversion fails, the raw text is escaped as it stands, so the line is still
  // shown.
  if (!AnsiToWide(text, wide, kMaxPath * 4) || !WideToUtf8(wide, utf8, int(sizeof utf8)))
    return Printable(std::string(text));
  const std::string shown = Printable(utf8);
#ifdef _WIN32
  WCHAR shownWide[kMaxPath * 4];
  char ansi[kMaxPath * 12];
  Utf8ToWide(shown.c_str(), shownWide, kMaxPath * 4);
  // If the escaped text has no ANSI form, the UTF-8 form is printed instead.
  if (WideToAnsi(shownWide, ansi, int(sizeof ansi))) return ansi;
#endif
  return shown;
}

}  // namespace

void ConsoleSink::AppendLine(const char* text, bool isError) {
  progress_.Clear();
  std::string line = ForConsole(text);
  text = line.c_str();
  if (isError) {
    // Flushing stdout first keeps normal and error lines in order when both go to the same
    // terminal or file.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
  } else if (!quiet_) {
    std::fprintf(stdout, "%s\n", text);
  }
}

void ConsoleSink::ShowBytes(int64_t total, int64_t done) {
  if (total < 0 || done < 0) return;
  progress_.Show(uint64_t(done), uint64_t(total));
}

char ConsoleSink::AskReplace(char* name, int nameCapacity, uint32_t newSize, uint32_t newDosTime) {
  progress_.Clear();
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
  // The Overwrite and Skip cases have returned above, so only Ask reaches this point.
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
    // End of input or a read error cancels the extraction.
    if (!std::fgets(line, sizeof line, stdin)) return 'C';
    // The answer is its first non-blank character.
    const char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    // Lower-case y and n answer for this file only; capital A and N also change the policy, so
    // later files are answered without a prompt. Any other answer, an empty line included, asks
    // again.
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

ConsoleSink::~ConsoleSink() { ZeroSecret(password_, sizeof password_); }

void ConsoleSink::UseNarrowPassword(const char* password) { CopyStringSafe(password_, password, sizeof password_); }

bool ConsoleSink::AskPassword(char* password, int capacity, const char* name) {
  if (capacity <= 0) return false;
  password[0] = 0;
  // An empty stored password means none was given or typed yet; once one is typed it is kept, and
  // each later entry reuses it without asking.
  if (password_[0] == 0) {
    progress_.Clear();
    if (!stdinIsTerminal_) return false;
    SecretText typed;
    if (!AskPasswordOnTerminal("Password for " + ForConsole(name) + ": ", typed)) return false;
    if (!PasswordToNarrow(typed.Text(), password_, sizeof password_)) {
      std::fprintf(stderr, "The password does not fit 127 bytes of the ANSI code page\n");
      return false;
    }
  }
  CopyStringSafe(password, password_, size_t(capacity));
  return true;
}

bool ConsoleSink::AskNextVolume(char* name, int capacity) {
  progress_.Clear();
  std::fflush(stdout);
  std::fprintf(stderr, "Cannot find the volume %s\n", ForConsole(name).c_str());
  if (!stdinIsTerminal_) return false;
  std::fprintf(stderr, "Type its path, press Enter to try again, or type c to cancel: ");
  std::fflush(stderr);
  char line[kMaxPath * 4];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  // Cuts the line at the first CR or LF, dropping the newline that fgets keeps.
  line[std::strcspn(line, "\r\n")] = 0;
  // Only a lone c or C cancels; a path that starts with c is taken as a path.
  if ((line[0] == 'c' || line[0] == 'C') && line[1] == 0) return false;
  // An empty line leaves name unchanged and returns true, so the caller tries the same volume
  // again.
  if (line[0] == 0) return true;
  // Typed on the terminal (UTF-8 on POSIX, ANSI in a Windows console); the
  // reader's names are ANSI.
#ifdef _WIN32
  CopyStringSafe(name, line, size_t(capacity));
#else
  WCHAR wide[kMaxPath * 4];
  Utf8ToWide(line, wide, kMaxPath * 4);
  // When the typed path has no ANSI form that fits, the answer is cancel.
  if (!WideToAnsi(wide, name, capacity)) return false;
#endif
  return true;
}

}  // namespace tav
