#include "sfx/license_dialog.h"

#include "sfx/script.h"
#include "sfx/sfx_options.h"
#include "sfx/text_pane.h"

namespace {

// Title of the question; the License command's own title needs the real
// dialog, whose window it renames.
constexpr char kLicenseTitle[] = "License";

}  // namespace

int LicenseDialog(HWND owner) {
  if (Options.ScriptLength > 0) RunScript(nullptr, Options.Script.Data(), ScriptPhase::LicensePhase);
  if (Options.LicenseText.Empty()) return 1;
  // The same plain rendering the text pane gives.
  size_t capacity = 2 * static_cast<size_t>(Options.LicenseText.GetSize()) + 1;
  DynArray<char> plain(static_cast<int32_t>(capacity));
  HtmlToPlainText(Options.LicenseText.Data(), plain.Data(), capacity);
  Options.LicenseText.Reset();
  return MessageBoxA(owner, plain.Data(), kLicenseTitle, MB_YESNO | MB_ICONQUESTION) == IDYES ? 1 : 0;
}
