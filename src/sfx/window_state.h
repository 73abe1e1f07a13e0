// The installer window's state that the rest of the front end reads: the
// window itself (the prompts' owner, hidden while a program runs) and its run
// flags. Defined in installer_window.cpp.
#pragma once

#include "platform/win.h"

// The dialog while it exists; cleared by the start-up when it has closed. The
// log, the progress bar and the prompts use it.
extern HWND MainWindow;
// Owner of the message boxes raised during extraction; set with MainWindow and
// never cleared.
extern HWND MessageOwner;

// The window's run state; all clear at start.
struct InstallerWindowState {
  // The first log line has been written: the text is gone, the log is shown.
  bool LogStarted = false;
  // The Install command is running.
  bool Extracting = false;
  // The Install button has become "Close".
  bool Done = false;
  // A fatal error ended the run; the window only waits to be closed.
  bool FatalStop = false;
  // The dialog has been ended and goes without being shown again. (Some
  // dialog managers show a dialog whose template is visible after its
  // initialisation even when it was ended during it, as in a silent run.)
  bool Closing = false;
};
extern InstallerWindowState WindowState;

// Ends the installer dialog with `result` and keeps it from being shown on
// its way out.
void EndInstallerWindow(HWND dialog, INT_PTR result);
