/*
 * Collects an archive password from the command line, an environment variable, a file, standard
 * input or the terminal, and converts it to the narrow form. TakePasswordOptions walks the
 * argument list and hands each item to TakePasswordOption. That function matches one of three
 * option names through OptionValue, fills the PasswordChoice, and lets unmatched items stay in
 * order. File, standard input and terminal input all go through ReadFirstLine. Temporary strings
 * that held the password are wiped with ZeroSecret once their text has been copied into a
 * SecretText.
 */
#include "tools/password_source.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/codepage.h"
#include "tools/tool_common.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/terminal_echo.h"
#endif

namespace tav {

const char kPasswordOptionsHelp[] =
    "  --password PW        the password (note: other users can see a password\n"
    "                       on the command line in the list of processes)\n"
    "  --password-env VAR   takes the password from environment variable VAR\n"
    "  --password-file F    takes the password from the first line of file F\n"
    "                       ('-' reads it from standard input)\n";

namespace {

// Strips one line end (CR LF or LF).
void TrimLineEnd(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

// Reads bytes up to the first LF or end of file; the LF is consumed but not stored, and CRs at the
// end are trimmed. Returns true in every case, including an empty first line.
bool ReadFirstLine(std::FILE* f, SecretText& out) {
  std::string line;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
    line.push_back(char(c));
    // Stops after 4097 bytes; the rest of a longer line stays unread in the stream.
    if (line.size() > 4096) break;
  }
  TrimLineEnd(line);
  out.Set(line);
  ZeroSecret(line.data(), line.size());
  return true;
}

// Matches `name` either as a whole item, taking the value from the next item and advancing i, or
// as 'name=value' in one item. The '=' in the prefix keeps --password from matching
// --password-env. Returns false with matched true when the name is the last item and has no value.
bool OptionValue(const std::vector<std::string>& items, size_t& i, const std::string& name, std::string& value,
                 bool& matched) {
  const std::string& item = items[i];
  matched = false;
  if (item == name) {
    matched = true;
    if (i + 1 >= items.size()) return false;
    value = items[++i];
    return true;
  }
  if (item.compare(0, name.size() + 1, name + "=") == 0) {
    matched = true;
    value = item.substr(name.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

bool TakePasswordOption(const std::vector<std::string>& items, size_t& i, PasswordChoice& choice,
                        std::string& error) {
  std::string value;
  bool matched = false;
  // The '|| matched' arm also enters this branch when the option name came without a value, so the
  // empty value leads to the error below.
  if (OptionValue(items, i, "--password", value, matched) || matched) {
    if (!matched) return false;
    if (value.empty()) error = "--password needs a value";
    choice.Password.Set(value);
    ZeroSecret(value.data(), value.size());
  } else if (OptionValue(items, i, "--password-env", value, matched) || matched) {
    // An empty variable name, an unset variable and a variable set to an empty string all give the
    // same error.
    const char* text = value.empty() ? nullptr : std::getenv(value.c_str());
    if (text == nullptr || *text == 0) error = "--password-env: the variable is not set";
    else choice.Password.Set(text);
  } else if (OptionValue(items, i, "--password-file", value, matched) || matched) {
    if (value.empty()) {
      error = "--password-file needs a file";
    } else if (value == "-") {
      ReadFirstLine(stdin, choice.Password);
    } else {
      std::FILE* f = std::fopen(value.c_str(), "rb");
      if (f == nullptr) {
        error = "--password-file: cannot open " + value;
      } else {
        ReadFirstLine(f, choice.Password);
        std::fclose(f);
      }
    }
    // Covers both a file whose first line is empty and an empty standard input.
    if (error.empty() && choice.Password.Empty()) error = "--password-file: the password is empty";
  } else {
    return false;
  }
  // Given is set even when error is filled, so a bad value still counts as a matched option; the
  // caller learns of it from error.
  choice.Given = true;
  return true;
}

// Items before args.next are not copied into the result, and once an error is set the loop stops,
// so later items are dropped as well. Example: items {"-q", "--password", "pw", "a.tav"} with next
// 0 leave {"-q", "a.tav"} and set the password to pw.
std::string TakePasswordOptions(Arguments& args, PasswordChoice& choice, bool* encryptHeaders) {
  std::vector<std::string> rest;
  std::string error;
  for (size_t i = args.next; i < args.items.size() && error.empty(); i++) {
    // '--' ends option scanning: it and everything after it are kept unchanged.
    if (args.items[i] == "--") {
      rest.insert(rest.end(), args.items.begin() + std::ptrdiff_t(i), args.items.end());
      break;
    }
    if (encryptHeaders != nullptr && args.items[i] == "--encrypt-headers") {
      *encryptHeaders = true;
      continue;
    }
    if (!TakePasswordOption(args.items, i, choice, error)) rest.push_back(args.items[i]);
  }
  // The password must not linger in the argument copies.
  for (std::string& item : args.items) ZeroSecret(item.data(), item.size());
  args.items = rest;
  // The rewritten list is read from its first item again.
  args.next = 0;
  return error;
}

bool AskPasswordOnTerminal(const std::string& prompt, SecretText& out) {
  out.Clear();
  // Flushing stdout first makes pending output appear before the prompt on stderr.
  std::fflush(stdout);
  // The prompt shows once echo is off: nothing typed after it is echoed or
  // dropped by the switch.
  auto showPrompt = [&prompt] {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
  };
#ifdef _WIN32
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // Fails when standard input is not a console.
  if (!GetConsoleMode(in, &mode)) return false;
  SetConsoleMode(in, mode & ~DWORD(ENABLE_ECHO_INPUT));
  showPrompt();
  ReadFirstLine(stdin, out);
  SetConsoleMode(in, mode);
#else
  {
    // Ctrl-C or another ending signal while echo is off restores it first.
    TerminalEchoOff quiet(true);
    if (!quiet.Active()) return false;
    showPrompt();
    ReadFirstLine(stdin, out);
  }
#endif
  // The Enter key was not echoed, so the line break is written here.
  std::fputs("\n", stderr);
  return !out.Empty();
}

bool PasswordToNarrow(const std::string& utf8, char* narrow, size_t capacity) {
  WString wide = ToWide(utf8);
  // An empty wide string, a failed conversion or an empty first byte all count as failure.
  const bool ok = !wide.empty() && WideToAnsi(wide.c_str(), narrow, int(capacity)) && narrow[0] != 0;
  ZeroSecret(wide.data(), wide.size() * sizeof(WCHAR));
  // On failure the whole buffer is wiped so no partial password remains in it.
  if (!ok) ZeroSecret(narrow, capacity);
  return ok;
}

}  // namespace tav
