#include "sfx/dialog_templates.h"

#include "platform/win.h"

#ifdef _WIN32

// The templates are resources of the executable.
void RegisterDialogTemplates() {}

#else

namespace {

// Styles shared by the window frames.
constexpr DWORD kFrameStyle = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                              WS_VISIBLE;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// "STARTDLG": the installer window, as in resources/tavsfx.rc.
constexpr DialogControlTemplate kStartControls[] = {
    {"", 105, "STATIC", SS_BITMAP | kChild, 6, 9, 61, 186},
    {"&Destination folder", -1, "STATIC", SS_LEFT | kChild | WS_GROUP, 75, 147, 84, 8},
    {"", 101, "COMBOBOX", CBS_DROPDOWN | CBS_AUTOHSCROLL | kChild | WS_VSCROLL | WS_TABSTOP, 75, 157, 196, 24},
    {"Bro&wse...", 102, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 278, 156, 60, 14},
    {"", 103, "EDIT", ES_MULTILINE | kChild | WS_BORDER | WS_TABSTOP, 75, 9, 264, 131},
    {"Installation progress", -1, "STATIC", SS_LEFT | kChild | WS_GROUP, 75, 175, 84, 8},
    {"", 104, "msctls_progress32", kChild, 75, 185, 264, 10},
    {"", -1, "STATIC", SS_ETCHEDHORZ | kChild, 0, 201, 349, 1},
    {"Install", 1, "BUTTON", BS_DEFPUSHBUTTON | kChild | WS_TABSTOP, 211, 207, 60, 14},
    {"Cancel", 2, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 278, 207, 60, 14},
};

}  // namespace

void RegisterDialogTemplates() {
  RegisterDialogTemplate({"STARTDLG", "Oxbow self-extracting archive", kFrameStyle, 0, 0, 347, 224, "MS Sans Serif", 8,
                          kStartControls, sizeof kStartControls / sizeof kStartControls[0]});
}

#endif
