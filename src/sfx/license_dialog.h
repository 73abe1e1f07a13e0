// The license question before installation.
//
// This first form asks through a Yes/No message box holding the license
// text; the "LICENSEDLG" dialog with its text pane takes its place later with
// the same operation.
#pragma once

#include "platform/win.h"

// Runs the script's LicensePhase; when a License command has set a text (even
// an empty one), shows it and returns 1 when accepted, 0 when declined. Without
// a License command there is nothing to accept: 1.
int LicenseDialog(HWND owner);
