// The message table's hook into every dialog of the installer.
//
// Every dialog procedure calls DialogHook first, for every message, with the
// dialog's resource name, and then goes on with its own handling:
//
//   INT_PTR CALLBACK MyDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
//     DialogHook(dialog, message, "LICENSEDLG");
//     switch (message) { ... }
//   }
//
// The names are "STARTDLG", "LICENSEDLG", "REPLACEFILEDLG", "RENAMEDLG",
// "GETPASSWORD1" and "ASKNEXTVOL". On WM_SETFONT the hook sets the reading
// direction; on WM_INITDIALOG it translates the title and control texts and
// scales the dialog. Texts the dialog sets itself afterwards stay as they are.
// With no message table loaded the hook changes nothing.
#pragma once

#include "platform/win.h"

void DialogHook(HWND dialog, UINT message, const char* dialogName);
