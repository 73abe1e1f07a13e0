// The license dialog "LICENSEDLG", shown before installation when the script
// has a License command.
//
// For programs that drive it (the GUI tests under Wine): a dialog of class
// "#32770" titled "License" unless the License command gave a title of its
// own; 101 the place of the license text (the text pane covers it; without a
// pane the text is in 101 itself as plain text), 102 the side picture, 1
// Accept, 2 Decline (the close box declines too).
#pragma once

#include "platform/win.h"

// Control ids of the "LICENSEDLG" template.
constexpr int kLicenseTextId = 101;
constexpr int kLicensePictureId = 102;

// Runs the script's LicensePhase in the dialog; when a License command has set
// a text (even an empty one), shows it and returns 1 when accepted, 0 when
// declined. Without a License command there is nothing to accept: 1, and the
// dialog never becomes visible.
int LicenseDialog(HWND owner);

// The dialog procedure of "LICENSEDLG".
INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
