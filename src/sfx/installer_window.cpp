#include "sfx/installer_window.h"

#include <cstdio>
#include <cstring>

#include "platform/win.h"
#ifdef _WIN32
#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>
#endif

#include "extract/archive_comment.h"
#include "platform/error_state.h"
#include "platform/file_object.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/texts.h"
#include "sfx/actions.h"
#include "sfx/dialog_hook.h"
#include "sfx/license_dialog.h"
#include "sfx/script.h"
#include "sfx/sfx_main.h"
#include "sfx/sfx_options.h"
#include "sfx/text_pane.h"

HWND MainWindow = nullptr;
HWND MessageOwner = nullptr;
InstallerWindowState WindowState;

namespace {

// The destination box and every path the window handles hold 1023 characters.
constexpr int kFolderSize = 1024;
// The log may grow to this many characters.
constexpr LPARAM kLogLimit = 4194304;
// Beyond any text the log can hold: "the end" for EM_SETSEL.
constexpr WPARAM kPastTheEnd = 100000000;
constexpr COLORREF kErrorColour = RGB(160, 0, 0);
// SHAutoComplete: complete file-system names only.
constexpr DWORD kAutoCompleteFileSystemOnly = 0x00000001;

HINSTANCE ModuleInstance() { return GetModuleHandleA(nullptr); }

// The template's edit control gives way to a rich-edit control of the same
// place and id; when none can be made, the edit control stays the log box.
void CreateLogBox(HWND dialog) {
  HWND edit = GetDlgItem(dialog, kLogBoxId);
  if (edit == nullptr) return;
  RECT rect;
  GetWindowRect(edit, &rect);
  int width = rect.right - rect.left + 1, height = rect.bottom - rect.top + 1;
  // Mapped as a rectangle, so that a right-to-left (mirrored) dialog gets the
  // control's own left edge and not its mirror image.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  SetWindowLongPtrA(edit, GWLP_ID, 0);
  // ES_SAVESEL: without it the control asks the dialog manager to select its
  // whole text whenever it gets the focus back (after a message box, on the
  // window's activation), and the finished log would be drawn highlighted.
  // With it the caret stays where the log left it, at the end.
  HWND rich = CreateWindowExA(0, "RichEdit", "",
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_READONLY |
                                  ES_AUTOVSCROLL | ES_MULTILINE | ES_SAVESEL,
                              rect.left, rect.top, width, height, dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLogBoxId)), ModuleInstance(), nullptr);
  if (rich == nullptr) {
    SetWindowLongPtrA(edit, GWLP_ID, kLogBoxId);
    return;
  }
  SetWindowPos(rich, edit, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(edit);
  LRESULT font = SendMessageA(dialog, WM_GETFONT, 0, 0);
  if (font != 0) SendMessageA(rich, WM_SETFONT, static_cast<WPARAM>(font), 0);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, kLogLimit);
}

void ShowInPane(HWND dialog, const char* text) {
  if (InstallerPane != nullptr) ShowText(*InstallerPane, ModuleInstance(), GetDlgItem(dialog, kLogBoxId), text);
}

void RunPhase(HWND window, ScriptPhase phase) {
  if (Options.ScriptLength > 0) RunScript(window, Options.Script.Data(), phase);
}

void EnableControl(HWND dialog, int id, bool enable) { EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE); }

void ErrorBox(HWND owner, const char* text) { MessageBoxA(owner, text, LoadText(126), MB_OK | MB_ICONEXCLAMATION); }

BOOL OnInitDialog(HWND dialog) {
  MainWindow = dialog;
  MessageOwner = dialog;
  if (ModuleIcon != nullptr) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ModuleIcon));
  if (ModuleBitmap != nullptr)
    SendDlgItemMessageA(dialog, kSidePictureId, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(ModuleBitmap));
  CreateLogBox(dialog);

  // A current folder longer than the box holds is not shown cut: the box
  // starts empty then.
  char folder[kFolderSize];
  DWORD length = GetCurrentDirectoryA(kFolderSize, folder);
  if (length == 0 || length >= static_cast<DWORD>(kFolderSize)) folder[0] = 0;
  SetDlgItemTextA(dialog, kDestinationId, folder);
  // Typing stops where the destination buffer ends.
  SendDlgItemMessageA(dialog, kDestinationId, CB_LIMITTEXT, kFolderSize - 1, 0);
  EnableAutoComplete(GetDlgItem(dialog, kDestinationId));

  WindowState.LogStarted = false;
  Options.ScriptLength = tav::LoadComment(ModulePath, Options.Script);
  RunPhase(dialog, ScriptPhase::OptionsPhase);

  if (!WindowState.LogStarted && ShowsTextPane(Options.SilentMode)) {
    char text[kDefaultTextSize];
    BuildDefaultText(text, sizeof text);
    ShowInPane(dialog, text);
  }

  if (Options.ScriptLength > 0) {
    RunPhase(dialog, ScriptPhase::WindowPhase);
    // A Text command with an empty value still replaces the default text.
    if (!Options.HtmlText.Empty() && ShowsTextPane(Options.SilentMode)) {
      ShowInPane(dialog, Options.HtmlText.Data());
      Options.HtmlText.Reset();
    }
    if (ShowsLicense(Options.SilentMode) && LicenseDialog(dialog) == 0) {
      StopState = StopStateValue::StopRequested;
      EndInstallerWindow(dialog, 1);
      return TRUE;
    }
    RunPhase(dialog, ScriptPhase::TempFolderPhase);
  }

  if (!DestinationEnabled(Options.SilentMode, Options.TempMode)) EnableControl(dialog, kDestinationId, false);
  if (Options.TempMode) EnableControl(dialog, kBrowseId, false);

  if (StopState == StopStateValue::Running) {
    switch (InstallStartFor(Options.SilentMode)) {
      case InstallStart::ByUser:
        break;
      case InstallStart::AtOnce:
        SendMessageA(dialog, WM_COMMAND, IDOK, 0);
        break;
      case InstallStart::Queued:
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        break;
    }
  }
  return TRUE;
}

void OnInstall(HWND dialog) {
  char destination[kFolderSize];
  GetDlgItemTextA(dialog, kDestinationId, destination, kFolderSize);

  if (WindowState.Done) {
    if (WindowState.FatalStop) StopState = StopStateValue::Closed;
    EndInstallerWindow(dialog, 1);
    return;
  }

  HWND log = GetDlgItem(dialog, kLogBoxId);
  if (ErrorLineCount == 0) {
    SendMessageA(log, EM_SETSEL, 0, -1);
    SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
  }
  SetFocus(log);

  // A destination longer than the buffer was read cut and would name another
  // folder: it is refused like a folder that cannot be entered, and none of
  // its folders is made.
  bool fits = GetWindowTextLengthA(GetDlgItem(dialog, kDestinationId)) < kFolderSize;
  if (fits && Options.TempMode) {
    // The name shown since the window started is only a preview: the folder
    // is made now, new and private, so that one somebody else made under
    // that name meanwhile is never entered.
    static_assert(kFolderSize >= kMaxPath, "the temporary folder's name fits the destination buffer");
    fits = CreateTempFolder(destination);
    if (fits) SetDlgItemTextA(dialog, kDestinationId, destination);
  } else if (fits) {
    // Folders are created at each backslash; a destination typed with forward
    // slashes (which the file system takes as well) gets all its folders too.
    char folders[kFolderSize];
    SlashesToBackslashes(destination, folders, kFolderSize);
    MakePath(folders, nullptr, false);
  }
  if (!fits || !SetCurrentDirectoryA(destination)) {
    char message[kFolderSize + 300];
    snprintf(message, sizeof message, "\"%s\"\n%s", destination, LoadText(130));
    Errors.SetCode(ExitWarning);
    ErrorBox(dialog, message);
    ErrorLineCount++;
    EndInstallerWindow(dialog, 0);
    return;
  }
  SaveChosenPath(destination);

  WindowState.Extracting = true;
  EnableControl(dialog, kBrowseId, false);
  EnableControl(dialog, kDestinationId, false);
  EnableControl(dialog, IDOK, false);

  RunPhase(dialog, ScriptPhase::PresetupPhase);
  RunPhase(dialog, ScriptPhase::DeletePhase);
  ExtractOwnArchive();
  RunPhase(dialog, ScriptPhase::ShortcutPhase);

  EnableControl(dialog, IDOK, true);
  WindowState.Extracting = false;

  if (ErrorLineCount > 0) {
    WindowState.Done = true;
    SetDlgItemTextA(dialog, IDOK, LoadText(125));
    ErrorBox(dialog, LoadText(ClosingMessageId(Errors.ExitCode)));
    return;
  }
  EndInstallerWindow(dialog, 1);
}

void OnCancel(HWND dialog) {
  if (WindowState.Extracting) StopState = StopStateValue::StopRequested;
  // A cancel during an extraction that has logged errors only asks the
  // extraction to stop: the window stays to show the log and the summary.
  if (!WindowState.Extracting || ErrorLineCount == 0) {
    StopState = StopStateValue::Closed;
    EndInstallerWindow(dialog, 0);
  }
}

void OnBrowse(HWND dialog) {
  BROWSEINFOA info;
  memset(&info, 0, sizeof info);
  info.hwndOwner = dialog;
  info.lpszTitle = LoadText(100);
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST list = SHBrowseForFolderA(&info);
  if (list == nullptr) return;
  char folder[MAX_PATH];
  if (SHGetPathFromIDListA(list, folder)) SetDlgItemTextA(dialog, kDestinationId, folder);
  // The shell's allocator is the task allocator.
  CoTaskMemFree(list);
}

}  // namespace

INT_PTR CALLBACK InstallerWindow(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "STARTDLG");
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_WINDOWPOSCHANGING:
      if (WindowState.Closing) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          OnInstall(dialog);
          return TRUE;
        case IDCANCEL:
          OnCancel(dialog);
          return TRUE;
        case kBrowseId:
          OnBrowse(dialog);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

void EndInstallerWindow(HWND dialog, INT_PTR result) {
  WindowState.Closing = true;
  EndDialog(dialog, result);
}

void AppendLog(bool isError, const char* text) {
  if (MainWindow == nullptr) return;
  HWND log = GetDlgItem(MainWindow, kLogBoxId);
  if (!WindowState.LogStarted) {
    if (InstallerPane != nullptr) ClosePane(*InstallerPane);
    ShowWindow(log, SW_SHOW);
    SetWindowTextA(log, "");
    WindowState.LogStarted = true;
  }
  SendMessageA(log, EM_SETSEL, kPastTheEnd, kPastTheEnd);

  CHARFORMATA format;
  memset(&format, 0, sizeof format);
  format.cbSize = sizeof format;
  SendMessageA(log, EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format));
  format.bPitchAndFamily = 0;
  format.dwMask = CFM_BOLD;
  if (isError) {
    format.dwEffects &= ~CFE_AUTOCOLOR;
    format.dwEffects |= CFE_BOLD;
    format.crTextColor = kErrorColour;
    format.dwMask |= CFM_COLOR;
  }
  SendMessageA(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  SendMessageA(log, EM_SETSEL, kPastTheEnd, kPastTheEnd);
  if (isError) {
    format.dwEffects |= CFE_AUTOCOLOR;
    format.dwEffects &= ~CFE_BOLD;
    SendMessageA(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

void EnableAutoComplete(HWND box) {
  typedef HRESULT(WINAPI * AutoCompleteFunction)(HWND, DWORD);
  static AutoCompleteFunction autoComplete = nullptr;
  if (box == nullptr || WinNtVersion() < 5) return;
  if (autoComplete == nullptr) {
    // Only a shlwapi.dll that is already loaded is used; it is not loaded for
    // this alone.
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi == nullptr) return;
    autoComplete = reinterpret_cast<AutoCompleteFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(shlwapi, "SHAutoComplete")));
    if (autoComplete == nullptr) return;
  }
  HWND edit = box;
  char className[16];
  if (GetClassNameA(box, className, sizeof className) == 0 || CompareNoCase(className, "EDIT") != 0)
    edit = FindWindowExA(box, nullptr, "EDIT", nullptr);
  if (edit != nullptr) autoComplete(edit, kAutoCompleteFileSystemOnly);
}
