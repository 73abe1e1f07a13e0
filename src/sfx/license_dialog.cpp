#include "sfx/license_dialog.h"

#include "platform/dyn_array.h"
#include "platform/win.h"
#ifdef _WIN32
#include <richedit.h>
#endif

#include "sfx/dialog_hook.h"
#include "sfx/html_text.h"
#include "sfx/script.h"
#include "sfx/sfx_main.h"
#include "sfx/sfx_options.h"
#include "sfx/text_pane.h"

namespace {

// The text limit asked of the text's control.
constexpr LPARAM kLicenseLimit = 65536;

HINSTANCE ModuleInstance() { return GetModuleHandleA(nullptr); }

// The license text in the text pane over control 101; without a pane, the
// plain rendering in control 101 itself.
void ShowLicense(HWND dialog, const char* text) {
  HWND place = GetDlgItem(dialog, kLicenseTextId);
  if (LicensePane != nullptr) {
    ShowText(*LicensePane, ModuleInstance(), place, text);
    return;
  }
  DynArray<char> plain = PlainRendering(text);
  SetWindowTextA(place, plain.Data());
}

BOOL OnInitDialog(HWND dialog) {
  if (ModuleBitmap != nullptr)
    SendDlgItemMessageA(dialog, kLicensePictureId, STM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(ModuleBitmap));
  // Rich-edit requests: the template's plain edit control ignores them (its
  // read-only state already gives it the button-face background); a rich-edit
  // control in its place would honour them.
  SendDlgItemMessageA(dialog, kLicenseTextId, EM_EXLIMITTEXT, 0, kLicenseLimit);
  SendDlgItemMessageA(dialog, kLicenseTextId, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));

  if (Options.ScriptLength > 0) RunScript(dialog, Options.Script.Data(), ScriptPhase::LicensePhase);
  // Without a License command there is nothing to accept.
  if (Options.LicenseText.Empty()) {
    EndDialog(dialog, 1);
    return TRUE;
  }
  ShowLicense(dialog, Options.LicenseText.Data());
  Options.LicenseText.Reset();
  // The focus goes to Accept: given to the text, the edit control would
  // start with the whole license selected.
  SetFocus(GetDlgItem(dialog, IDOK));
  return FALSE;
}

void EndLicense(HWND dialog, int result) {
  if (LicensePane != nullptr) ClosePane(*LicensePane);
  EndDialog(dialog, result);
}

}  // namespace

INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "LICENSEDLG");
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          EndLicense(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndLicense(dialog, 0);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

int LicenseDialog(HWND owner) {
  INT_PTR result = DialogBoxParamA(ModuleInstance(), "LICENSEDLG", owner, LicenseDialogProc, 0);
  return result == 1 ? 1 : 0;
}
