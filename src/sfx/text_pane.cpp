#include "sfx/text_pane.h"

#include <cstring>

#include "platform/dyn_array.h"

TextPane* InstallerPane = nullptr;
TextPane* LicensePane = nullptr;

void ShowText(TextPane& pane, HINSTANCE instance, HWND placeholder, const char* text) {
  if (placeholder == nullptr || text == nullptr) return;
  pane.Instance = instance;
  // A rendering is never longer than its source plus one CR per line end; the
  // script's texts are far below the cap, which only keeps the size in range.
  size_t length = strlen(text);
  if (length > (1u << 24)) length = 1u << 24;
  size_t capacity = 2 * length + 1;
  DynArray<char> plain(static_cast<int32_t>(capacity));
  HtmlToPlainText(text, plain.Data(), capacity);
  SetWindowTextA(placeholder, plain.Data());
  pane.PaneWindow = placeholder;
}

void ClosePane(TextPane& pane) { pane.PaneWindow = nullptr; }

void ReleasePane(TextPane& pane) { pane.PaneWindow = nullptr; }
