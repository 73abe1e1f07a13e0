// Echo off on the terminal of standard input while a secret is typed.
#pragma once

#ifndef _WIN32
#include <signal.h>

// Turns echo off on standard input's terminal (nothing when it is none) for as
// long as it lives. The settings come back when it goes away and, should the
// process end by a signal meanwhile (Ctrl-\, a hang-up, a termination and,
// with `catchInterrupt`, Ctrl-C), before it ends. A program with its own
// Ctrl-C handler passes false and calls RestoreTerminalEcho there before it
// lets the signal end the process.
class TerminalEchoOff {
 public:
  explicit TerminalEchoOff(bool catchInterrupt);
  ~TerminalEchoOff();
  TerminalEchoOff(const TerminalEchoOff&) = delete;
  TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;
  // False when standard input is no terminal.
  bool Active() const { return active_; }

 private:
  static constexpr int kSignals = 4;
  struct sigaction previous_[kSignals] = {};
  bool installed_[kSignals] = {};
  bool active_ = false;
};

// Puts back the settings a living TerminalEchoOff changed; may be called from
// a signal handler.
void RestoreTerminalEcho();
#endif
