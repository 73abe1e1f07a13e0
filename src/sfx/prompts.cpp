#include "sfx/prompts.h"

#include <cstdio>
#include <cstring>

#include "platform/win.h"
#ifdef _WIN32
#include <cderr.h>
#include <commdlg.h>
#include <shellapi.h>
#endif

#include "platform/error_state.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/texts.h"
#include "sfx/dialog_hook.h"
#include "sfx/sfx_main.h"
#include "sfx/sfx_options.h"
#include "sfx/window_state.h"

namespace {

// Names shown in the replace dialog hold 1023 characters.
constexpr int kShownNameSize = 1024;
// Date and time texts of the dialog.
constexpr int kDateTimeSize = 50;

// The new entry's size and DOS time, set by AskReplaceFile before the replace
// dialog opens, which shows them.
uint32_t pendingNewSize = 0;
uint32_t pendingNewTime = 0;

// Where the rename dialog puts the new name.
struct RenameTarget {
  char* Name = nullptr;
  int Capacity = 0;
};
RenameTarget renameTarget;

HINSTANCE ModuleInstance() { return GetModuleHandleA(nullptr); }

// "modified on DATE TIME" in the user's formats; empty fields when the time
// cannot be formatted.
void ShowTime(HWND dialog, int id, const SYSTEMTIME& time) {
  char date[kDateTimeSize];
  char clock[kDateTimeSize];
  if (GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, date, kDateTimeSize) == 0) date[0] = 0;
  if (GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, kDateTimeSize) == 0) clock[0] = 0;
  char text[3 * 256];
  snprintf(text, sizeof text, "%s %s %s", LoadText(129), date, clock);
  SetDlgItemTextA(dialog, id, text);
}

void ShowSize(HWND dialog, int id, uint32_t size) {
  char number[kNumberTextSize];
  FormatNumber(size, number);
  char text[kNumberTextSize + 256];
  snprintf(text, sizeof text, "%s %s", number, LoadText(128));
  SetDlgItemTextA(dialog, id, text);
}

void StartReplaceDialog(HWND dialog, const char* name) {
  char shown[kShownNameSize];
  snprintf(shown, sizeof shown, "%s", name != nullptr ? name : "");
  for (char* p = shown; *p != 0; p++)
    if (*p == '/') *p = '\\';
  SetDlgItemTextA(dialog, kReplaceNameId, shown);

  SHFILEINFOA info;
  memset(&info, 0, sizeof info);
  SHGetFileInfoA(shown, 0, &info, sizeof info, SHGFI_ICON);
  SendDlgItemMessageA(dialog, kExistingIconId, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  // A file that cannot be looked up still gets the prompt, with empty fields.
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(shown, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

  FILETIME local;
  SYSTEMTIME time;
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &time))
    ShowTime(dialog, kExistingTimeId, time);
  if (!folder) ShowSize(dialog, kExistingSizeId, found.nFileSizeLow);
  SendDlgItemMessageA(dialog, kNewIconId, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  // The stored time is local time already: no time-zone shift. An impossible
  // DOS time from a damaged header leaves the field empty.
  FILETIME stored;
  if (DosDateTimeToFileTime(static_cast<WORD>(pendingNewTime >> 16), static_cast<WORD>(pendingNewTime & 0xFFFF),
                            &stored) &&
      FileTimeToSystemTime(&stored, &time))
    ShowTime(dialog, kNewTimeId, time);
  if (!folder || pendingNewSize != 0) ShowSize(dialog, kNewSizeId, pendingNewSize);
}

// The button's result, or 0 for a command that is no button of the dialog.
INT_PTR ReplaceResultOf(int id) {
  switch (id) {
    case kYesId:
      return kReplaceYes;
    case kNoId:
      return kReplaceNo;
    case kYesToAllId:
      return kReplaceYesToAll;
    case kRenameId:
      return kReplaceRename;
    case kCancelId:
    case IDCANCEL:  // the close box
      return kReplaceCancel;
    case kNoToAllId:
      return kReplaceNoToAll;
  }
  return 0;
}

class WindowDialogs : public ReplaceDialogs {
 public:
  INT_PTR AskReplace(const char* name) override {
    return DialogBoxParamA(ModuleInstance(), "REPLACEFILEDLG", MainWindow, ReplaceFileDialog,
                           reinterpret_cast<LPARAM>(name));
  }
  bool AskNewName(char* name, int capacity) override {
    renameTarget = {name, capacity};
    INT_PTR result = DialogBoxParamA(ModuleInstance(), "RENAMEDLG", MainWindow, RenameDialog, 0);
    renameTarget = {};
    return result == 1;
  }
};

}  // namespace

void FormatNumber(uint32_t number, char* out) {
  // The user's separator, fetched once; only its first character is used.
  static char thousands[2] = {',', 0};
  static bool fetched = false;
  if (!fetched) {
    char separator[8];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator) > 0)
      thousands[0] = separator[0];
    fetched = true;
  }
  // Printed unsigned: a size between 2 and 4 GiB is no negative number.
  char digits[kNumberTextSize];
  snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(number));
  static char decimal[] = ".";
  NUMBERFMTA format;
  format.NumDigits = 0;
  // Without decimals the leading zero is the zero itself: with none, an
  // empty file's size would read " bytes".
  format.LeadingZero = 1;
  format.Grouping = 3;
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousands;
  format.NegativeOrder = 0;
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, out, static_cast<int>(kNumberTextSize)) == 0)
    memcpy(out, digits, sizeof digits);
}

char ReplaceDecision(INT_PTR dialogResult, SfxOptions& options) {
  switch (dialogResult) {
    case kReplaceYes:
      return 'Y';
    case kReplaceNo:
      return 'N';
    case kReplaceYesToAll:
      options.OverwriteAll = true;
      return 'Y';
    case kReplaceRename:
      return 'R';
    case kReplaceNoToAll:
      options.SkipExisting = true;
      return 'N';
  }
  return 'C';
}

ReplaceDialogs& WindowReplaceDialogs() {
  static WindowDialogs dialogs;
  return dialogs;
}

char AskReplaceFile(ReplaceDialogs& dialogs, char* name, int capacity, uint32_t newSize, uint32_t newDosTime) {
  pendingNewSize = newSize;
  pendingNewTime = newDosTime;
  // Every turn ends with an answer except a cancelled rename, which is the
  // user's own step back to the replace dialog.
  for (;;) {
    char decision;
    if (Options.OverwriteAll) {
      decision = 'Y';
    } else if (Options.SkipExisting) {
      decision = 'N';
    } else {
      decision = ReplaceDecision(dialogs.AskReplace(name), Options);
    }
    switch (decision) {
      case 'Y':
        // Cleared attributes let a read-only file be overwritten.
        SetFileAttributesA(name, 0);
        return 'Y';
      case 'N':
        return 'N';
      case 'R':
        if (capacity > 0 && dialogs.AskNewName(name, capacity)) return 'R';
        if (capacity <= 0) return 'N';
        break;
      default:
        StopState = StopStateValue::StopRequested;
        return 'C';
    }
  }
}

INT_PTR CALLBACK ReplaceFileDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "REPLACEFILEDLG");
  switch (message) {
    case WM_INITDIALOG:
      StartReplaceDialog(dialog, reinterpret_cast<const char*>(lParam));
      return TRUE;
    case WM_COMMAND: {
      INT_PTR result = ReplaceResultOf(LOWORD(wParam));
      if (result == 0) break;
      HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, kExistingIconId, STM_GETICON, 0, 0));
      if (icon != nullptr) DestroyIcon(icon);
      EndDialog(dialog, result);
      return TRUE;
    }
  }
  return FALSE;
}

INT_PTR CALLBACK RenameDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "RENAMEDLG");
  switch (message) {
    case WM_INITDIALOG: {
      const char* name = renameTarget.Name != nullptr ? renameTarget.Name : "";
      SetDlgItemTextA(dialog, kCurrentNameId, name);
      SetDlgItemTextA(dialog, kNewNameId, name);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          if (renameTarget.Name == nullptr || renameTarget.Capacity <= 0) {
            EndDialog(dialog, 0);
            return TRUE;
          }
          int limit = renameTarget.Capacity < kNewNameLimit ? renameTarget.Capacity : kNewNameLimit;
          renameTarget.Name[0] = 0;
          SendDlgItemMessageA(dialog, kNewNameId, WM_GETTEXT, static_cast<WPARAM>(limit),
                              reinterpret_cast<LPARAM>(renameTarget.Name));
          renameTarget.Name[limit - 1] = 0;
          EndDialog(dialog, 1);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

bool AskPasswordOnce(char* out, int capacity, const char* name) {
  if (capacity <= 0) return false;
  if (PasswordBuffer[0] == 0) {
    INT_PTR result = DialogBoxParamA(ModuleInstance(), "GETPASSWORD1", MainWindow, PasswordDialog,
                                     reinterpret_cast<LPARAM>(name != nullptr ? name : ""));
    if (result != 1) {
      out[0] = 0;
      StopState = StopStateValue::StopRequested;
      return false;
    }
  }
  CopyStringSafe(out, PasswordBuffer, size_t(capacity));
  return out[0] != 0;
}

INT_PTR CALLBACK PasswordDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "GETPASSWORD1");
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, kPasswordNameId, reinterpret_cast<const char*>(lParam));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          GetDlgItemTextA(dialog, kPasswordEditId, PasswordBuffer, kPasswordSize);
          PasswordBuffer[kPasswordSize - 1] = 0;
          // The typed text does not stay in the control after the dialog.
          SetDlgItemTextA(dialog, kPasswordEditId, "");
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

// ---------------------------------------------------------------------------
// The next-volume prompt

namespace {

// The name buffer of the running "ASKNEXTVOL" (Browse writes into it, OK
// copies the field into it).
struct VolumeTarget {
  char* Name = nullptr;
  int Capacity = 0;
};
VolumeTarget volumeTarget;

}  // namespace

bool ChooseFile(HWND owner, const char* title, char* file, const char* filterName) {
  // The filter list: the name itself (as description and pattern), then
  // "All files" with "*", each text ended by a zero and the list by another.
  char filter[2 * kMaxPath + 300];
  size_t at = 0;
  auto add = [&](const char* text) {
    size_t n = StringLength(text);
    if (at + n + 2 > sizeof filter) return;
    memcpy(filter + at, text, n);
    at += n;
    filter[at++] = 0;
  };
  if (filterName != nullptr && filterName[0] != 0) {
    add(filterName);
    add(filterName);
  }
  add(LoadText(133));
  add("*");
  filter[at] = 0;

  char folder[kMaxPath];
  OPENFILENAMEA info;
  memset(&info, 0, sizeof info);
  info.lStructSize = sizeof info;
  info.hwndOwner = owner;
  info.hInstance = ModuleInstance();
  info.lpstrFilter = filter;
  info.lpstrFile = file;
  info.nMaxFile = kMaxPath;
  info.lpstrTitle = title;
  // A bare name (no folder part) starts in the current folder.
  if (NamePartOf(file) == file && GetCurrentDirectoryA(sizeof folder, folder) > 0) info.lpstrInitialDir = folder;
  info.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  if (GetOpenFileNameA(&info)) return true;
  // A text the chooser cannot take as a file name: once more with none.
  if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) return false;
  file[0] = 0;
  return GetOpenFileNameA(&info) != FALSE;
}

bool AskNextVolumeDialog(char* name, int capacity) {
  if (name == nullptr || capacity <= 0) return false;
  volumeTarget = {name, capacity};
  INT_PTR result = DialogBoxParamA(ModuleInstance(), "ASKNEXTVOL", MainWindow, NextVolumeDialog,
                                   reinterpret_cast<LPARAM>(name));
  volumeTarget = {};
  return result == 1;
}

INT_PTR CALLBACK NextVolumeDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "ASKNEXTVOL");
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, kVolumeNameId, volumeTarget.Name != nullptr ? volumeTarget.Name : "");
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          if (volumeTarget.Name == nullptr) {
            EndDialog(dialog, 0);
            return TRUE;
          }
          // At most 1023 characters, and never more than the buffer holds.
          const int limit = volumeTarget.Capacity < kMaxPath ? volumeTarget.Capacity : kMaxPath;
          volumeTarget.Name[0] = 0;
          GetDlgItemTextA(dialog, kVolumeNameId, volumeTarget.Name, limit);
          volumeTarget.Name[limit - 1] = 0;
          EndDialog(dialog, 1);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case kVolumeBrowseId: {
          if (volumeTarget.Name == nullptr || volumeTarget.Capacity < kMaxPath) return TRUE;
          // The chooser starts from the buffer as last set (not from what was
          // typed into the field) and filters by its name part.
          char filterName[kMaxPath];
          CopyStringSafe(filterName, NamePartOf(volumeTarget.Name), sizeof filterName);
          if (ChooseFile(dialog, LoadText(123), volumeTarget.Name, filterName))
            SetDlgItemTextA(dialog, kVolumeNameId, volumeTarget.Name);
          return TRUE;
        }
      }
      break;
  }
  return FALSE;
}
