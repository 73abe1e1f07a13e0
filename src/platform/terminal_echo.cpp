#include "platform/terminal_echo.h"

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>

namespace {

// The settings before echo went off, for the signal handlers (tcsetattr may
// be called from a handler).
termios SavedTerminal;
volatile sig_atomic_t EchoIsOff = 0;

// SIGINT last: it is caught only on request.
constexpr int kSignalNumbers[] = {SIGQUIT, SIGHUP, SIGTERM, SIGINT};

// The terminal gets its echo back, then the signal does what it does by default.
void OnEndingSignal(int number) {
  RestoreTerminalEcho();
  signal(number, SIG_DFL);
  raise(number);
}

}  // namespace

void RestoreTerminalEcho() {
  if (!EchoIsOff) return;
  tcsetattr(0, TCSANOW, &SavedTerminal);
  EchoIsOff = 0;
}

TerminalEchoOff::TerminalEchoOff(bool catchInterrupt) {
  static_assert(sizeof kSignalNumbers / sizeof kSignalNumbers[0] == kSignals, "one entry per signal");
  if (!isatty(0) || tcgetattr(0, &SavedTerminal) != 0) return;
  struct sigaction ending {};
  ending.sa_handler = OnEndingSignal;
  sigemptyset(&ending.sa_mask);
  for (int i = 0; i < kSignals; i++) {
    if (kSignalNumbers[i] == SIGINT && !catchInterrupt) continue;
    // A signal that was ignored (nohup) stays ignored.
    installed_[i] = sigaction(kSignalNumbers[i], nullptr, &previous_[i]) == 0 &&
                    previous_[i].sa_handler != SIG_IGN && sigaction(kSignalNumbers[i], &ending, nullptr) == 0;
  }
  termios quiet = SavedTerminal;
  // The line feed is not echoed either: the caller ends the prompt's line.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  EchoIsOff = 1;
  tcsetattr(0, TCSAFLUSH, &quiet);
  active_ = true;
}

TerminalEchoOff::~TerminalEchoOff() {
  RestoreTerminalEcho();
  for (int i = 0; i < kSignals; i++)
    if (installed_[i]) sigaction(kSignalNumbers[i], &previous_[i], nullptr);
}
#endif
