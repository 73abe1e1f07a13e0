// The terminal presenter (POSIX builds; platform/posix/terminal_presenter.cpp):
// a person at a text terminal in front of the installer's dialogs. It shows
// what the dialogs show as lines of text (the title, the text pane's plain
// rendering, the log, a progress line, message boxes) and asks on the terminal
// what the dialogs ask (the destination, Install or Cancel, the license, the
// replace and rename prompts, the password with echo off, the next volume),
// answering with the same actions a user's clicks and typing would be. Ctrl-C
// is the Cancel button (or the close box of the dialog that is waiting).
//
// Everything shown that comes from the archive (titles, texts, names) has its
// control characters escaped (Printable); paths are shown with '/'.
#pragma once

// Installs the terminal presenter when standard input and output are both
// terminals and no presenter is installed yet. `fullySilent` is asked as the
// run goes: while it is true (an installation that starts by itself before
// any window shows) the presenter stands back and the run goes as without a
// presenter: nothing is shown and nothing is asked.
void UseTerminalPresenter(bool (*fullySilent)());
