// Where the tav tool takes a password from. A password on the command line is
// seen by every user who can list processes, so it can also come from an
// environment variable, a file or standard input, or be typed at the terminal
// without echo. Every buffer that held it is zeroed once it is used.
#pragma once

#include <string>
#include <vector>

#include "platform/strings.h"

namespace tav {

// Zeroes its text when it goes away.
class SecretText {
 public:
  SecretText() = default;
  ~SecretText() { Clear(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  void Clear() {
    if (!text_.empty()) ZeroSecret(text_.data(), text_.size());
    text_.clear();
  }
  void Set(const std::string& text) {
    Clear();
    text_.reserve(128);
    text_ = text;
  }
  std::string& Text() { return text_; }
  bool Empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// The options every command that reads or writes encrypted archives takes.
extern const char kPasswordOptionsHelp[];

struct PasswordChoice {
  SecretText Password;  // UTF-8 as given; empty: none given
  bool Given = false;
};

// When `item` is one of --password, --password-env, --password-file (with
// its value from `item` or the next argument), fills `choice` and returns
// true; `error` is then non-empty on a bad value. False for other items.
bool TakePasswordOption(const std::vector<std::string>& items, size_t& i, PasswordChoice& choice,
                        std::string& error);

struct Arguments;
// Takes every password option out of `args` (the rest stay, in order), and
// with `encryptHeaders` non-null also --encrypt-headers. A message when an
// option is wrong. The copies of the arguments are zeroed.
std::string TakePasswordOptions(Arguments& args, PasswordChoice& choice, bool* encryptHeaders = nullptr);

// Reads one line from the terminal with echo off (prompt on stderr). False
// when stdin is not a terminal or nothing was typed.
bool AskPasswordOnTerminal(const std::string& prompt, SecretText& out);

// UTF-8 to the narrow form the engine and the writer take (the ANSI code
// page), at most 127 bytes. False when it does not convert or is too long.
bool PasswordToNarrow(const std::string& utf8, char* narrow, size_t capacity);

}  // namespace tav
