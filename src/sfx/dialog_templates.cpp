/*
 * Outside Windows, the control tables below are constant arrays that RegisterDialogTemplates
 * hands, one dialog at a time, to the POSIX dialog model under its resource name, together with a
 * title, frame style, size and a font shared by all six dialogs. The control ids are the ones the
 * dialog procedures address. For example, 101 in the installer window is the destination box that
 * kDestinationBoxId names. On Windows the function is empty, and the dialogs come from the
 * executable's resources.
 */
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
// Part of every control's style below. The kind of control comes from the class name and the SS_,
// BS_, ES_ or CBS_ bits that are combined with it.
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

// The prompts' frames: no minimize box.
constexpr DWORD kPromptStyle = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;

// "LICENSEDLG": the license before installation.
constexpr DialogControlTemplate kLicenseControls[] = {
    {"", 102, "STATIC", SS_BITMAP | kChild, 6, 9, 61, 186},
    {"", 101, "EDIT", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | kChild | WS_BORDER | WS_VSCROLL | WS_TABSTOP, 75,
     9, 264, 186},
    {"", -1, "STATIC", SS_ETCHEDHORZ | kChild, 0, 201, 349, 1},
    {"Accept", 1, "BUTTON", BS_DEFPUSHBUTTON | kChild | WS_TABSTOP, 211, 207, 60, 14},
    {"Decline", 2, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 278, 207, 60, 14},
};

// "REPLACEFILEDLG": an existing file is in the way.
constexpr DialogControlTemplate kReplaceControls[] = {
    {"The following file already exists", -1, "STATIC", SS_CENTER | kChild, 9, 8, 149, 8},
    {"", 101, "STATIC", SS_LEFT | SS_PATHELLIPSIS | SS_NOPREFIX | kChild, 9, 18, 149, 8},
    {"Would you like to replace the existing file", -1, "STATIC", SS_LEFT | kChild, 9, 33, 149, 8},
    {"", 102, "STATIC", SS_ICON | kChild, 10, 46, 18, 20},
    {"", 104, "STATIC", SS_LEFT | kChild, 37, 47, 121, 8},
    {"", 106, "STATIC", SS_LEFT | kChild, 37, 57, 121, 8},
    {"with this one ?", -1, "STATIC", SS_LEFT | kChild, 9, 71, 149, 8},
    {"", 103, "STATIC", SS_ICON | kChild, 10, 84, 18, 20},
    {"", 105, "STATIC", SS_LEFT | kChild, 37, 85, 121, 8},
    {"", 107, "STATIC", SS_LEFT | kChild, 37, 95, 121, 8},
    {"", -1, "BUTTON", BS_GROUPBOX | kChild, 2, -1, 164, 111},
    {"&Yes", 108, "BUTTON", BS_DEFPUSHBUTTON | kChild | WS_TABSTOP, 9, 115, 50, 13},
    {"Yes to &All", 111, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 59, 115, 50, 13},
    {"&Rename", 110, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 109, 115, 50, 13},
    {"&No", 109, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 9, 128, 50, 13},
    {"No to A&ll", 112, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 59, 128, 50, 13},
    {"&Cancel", 113, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 109, 128, 50, 13},
};

// "RENAMEDLG": the new name of a file that is in the way.
constexpr DialogControlTemplate kRenameControls[] = {
    {"", -1, "BUTTON", BS_GROUPBOX | kChild, 3, 2, 153, 67},
    {"Rename file", -1, "STATIC", SS_LEFT | kChild, 6, 11, 145, 8},
    {"", 101, "EDIT", ES_LEFT | ES_AUTOHSCROLL | ES_READONLY | kChild | WS_BORDER, 6, 22, 145, 12},
    {"to", -1, "STATIC", SS_LEFT | kChild, 6, 38, 145, 8},
    {"", 102, "EDIT", ES_LEFT | ES_AUTOHSCROLL | kChild | WS_BORDER | WS_TABSTOP, 6, 49, 145, 12},
    {"OK", 1, "BUTTON", BS_DEFPUSHBUTTON | kChild | WS_TABSTOP, 22, 74, 50, 14},
    {"Cancel", 2, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 83, 74, 50, 14},
};

// "GETPASSWORD1": the password of encrypted entries or headers.
constexpr DialogControlTemplate kPasswordControls[] = {
    {"&Enter password for the encrypted file:", -1, "STATIC", SS_LEFT | kChild, 6, 8, 170, 8},
    {"", 102, "STATIC", SS_LEFT | SS_PATHELLIPSIS | SS_NOPREFIX | kChild, 6, 16, 170, 8},
    {"", 101, "EDIT", ES_LEFT | ES_AUTOHSCROLL | ES_PASSWORD | kChild | WS_BORDER | WS_TABSTOP, 6, 26, 170, 12},
    {"OK", 1, "BUTTON", BS_DEFPUSHBUTTON | kChild | WS_TABSTOP, 36, 48, 50, 14},
    {"Cancel", 2, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 96, 48, 50, 14},
};

// "ASKNEXTVOL": the next volume of the archive cannot be found.
constexpr DialogControlTemplate kNextVolumeControls[] = {
    {"", -1, "BUTTON", BS_GROUPBOX | kChild, 6, 4, 182, 107},
    {"You need to have the following volume to continue extraction:", -1, "STATIC", SS_LEFT | kChild, 13, 16, 168,
     16},
    {"&Browse...", 102, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 131, 36, 50, 14},
    {"", 101, "EDIT", ES_LEFT | ES_AUTOHSCROLL | kChild | WS_BORDER | WS_TABSTOP, 13, 53, 168, 12},
    {"Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break extraction", -1,
     "STATIC", SS_LEFT | kChild, 13, 82, 168, 24},
    {"OK", 1, "BUTTON", BS_DEFPUSHBUTTON | kChild | WS_TABSTOP, 42, 119, 50, 14},
    {"Cancel", 2, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 102, 119, 50, 14},
};

// N is deduced from the array's type, so the control count passed on always matches the table.
template <size_t N>
void Register(const char* name, const char* title, DWORD style, int width, int height,
              const DialogControlTemplate (&controls)[N]) {
  // Every dialog gets the same font face at size 8. Only the name, title, style, width, height and
  // controls differ between calls.
  RegisterDialogTemplate({name, title, style, 0, 0, width, height, "MS Sans Serif", 8, controls, N});
}

}  // namespace

// There are six registrations, one for each name that DialogHook lists.
void RegisterDialogTemplates() {
  // This call spells out the control count with sizeof instead of going through Register, which
  // gives the same number.
  RegisterDialogTemplate({"STARTDLG", "Oxbow self-extracting archive", kFrameStyle, 0, 0, 347, 224, "MS Sans Serif", 8,
                          kStartControls, sizeof kStartControls / sizeof kStartControls[0]});
  // The size is the same as STARTDLG's (347 by 224), and the bitmap and the two buttons stand at
  // the same places, 211 and 278 across at 207 down. The license therefore takes the installer
  // window's place without any visible jump.
  Register("LICENSEDLG", "License", kFrameStyle, 347, 224, kLicenseControls);
  // The prompts use kPromptStyle, which has no minimize box. The group box reaches from 2 to 166
  // (2 + 164) in the 168-unit width. The buttons, 50 wide at 9, 59 and 109, end at 159 in both
  // rows.
  Register("REPLACEFILEDLG", "Confirm file replace", kPromptStyle, 168, 145, kReplaceControls);
  // Cancel ends at 133 (83 + 50), and both buttons end at 88 (74 + 14), inside the 158 by 93
  // frame.
  Register("RENAMEDLG", "Rename", kPromptStyle, 158, 93, kRenameControls);
  // The edit box spans 6 to 176 in the 183-unit width. The buttons end at 62 (48 + 14) in the
  // 67-unit height.
  Register("GETPASSWORD1", "Enter password", kPromptStyle, 183, 67, kPasswordControls);
  // The group box spans 6 to 188 (6 + 182) in the 194-unit width. The buttons end at 133 (119 +
  // 14) in the 139-unit height.
  Register("ASKNEXTVOL", "Next volume is required", kPromptStyle, 194, 139, kNextVolumeControls);
}

#endif
