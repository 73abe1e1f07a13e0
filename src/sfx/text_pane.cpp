#include "sfx/text_pane.h"

#include <cstring>

#include "platform/dyn_array.h"
#include "sfx/html_text.h"
#include "sfx/text_pane_browser.h"

TextPane* InstallerPane = nullptr;
TextPane* LicensePane = nullptr;

namespace {

constexpr char kPaneClass[] = "TavHtmlClassName";
// The bound of the wait for the browser's document.
constexpr DWORD kBrowserWaitMs = 10000;

TextPane* PaneOf(HWND window) { return reinterpret_cast<TextPane*>(GetWindowLongPtrA(window, GWLP_USERDATA)); }

LRESULT CALLBACK PaneWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* pane = static_cast<TextPane*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pane));
      // Known before the browser is made: the wait for its document dispatches
      // messages, and a ClosePane among them must find the window.
      if (pane != nullptr) pane->PaneWindow = window;
      break;
    }
    case WM_CREATE:
      if (TextPane* pane = PaneOf(window)) CreateBrowser(*pane, window);
      break;
    case WM_SIZE:
      if (TextPane* pane = PaneOf(window)) ResizeBrowser(*pane, LOWORD(lParam), HIWORD(lParam));
      break;
    case WM_DESTROY:
      if (TextPane* pane = PaneOf(window)) {
        DestroyBrowser(*pane);
        if (pane->PaneWindow == window) pane->PaneWindow = nullptr;
      }
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterPaneClass(HINSTANCE instance) {
  WNDCLASSEXA windowClass;
  memset(&windowClass, 0, sizeof windowClass);
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  windowClass.lpfnWndProc = PaneWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = kPaneClass;
  // Registered again for every text; the repeated registration fails and the
  // first one stays.
  RegisterClassExA(&windowClass);
}

void DestroyPaneWindow(TextPane& pane) {
  HWND window = pane.PaneWindow;
  pane.PaneWindow = nullptr;
  if (window != nullptr && IsWindow(window)) DestroyWindow(window);
}

}  // namespace

void ShowText(TextPane& pane, HINSTANCE instance, HWND placeholder, const char* text) {
  if (placeholder == nullptr || text == nullptr) return;
  if (!pane.OleStarted) pane.OleStarted = StartOle();
  pane.Loaded = false;
  ShowWindow(placeholder, SW_HIDE);
  RegisterPaneClass(instance);
  pane.Instance = instance;

  // Longer texts are cut, so that every conversion buffer stays in range.
  DynArray<char> cut;
  const char* shown = text;
  size_t length = strnlen(text, kMaxPaneTextLength + 1);
  if (length > kMaxPaneTextLength) {
    cut.SetSize(static_cast<int32_t>(kMaxPaneTextLength + 1));
    memcpy(cut.Data(), text, kMaxPaneTextLength);
    cut.Data()[kMaxPaneTextLength] = 0;
    shown = cut.Data();
  }
  pane.Text = shown;

  // The pane covers the placeholder, one pixel in from its left edge and two
  // pixels narrower, so the dialog's frame lines around the box stay visible.
  HWND parent = GetParent(placeholder);
  RECT rect;
  if (!GetWindowRect(placeholder, &rect)) memset(&rect, 0, sizeof rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&rect), 2);
  DestroyPaneWindow(pane);
  HWND window = CreateWindowExA(0, kPaneClass, nullptr, WS_CHILD, rect.left + 1, rect.top,
                                rect.right - rect.left - 2, rect.bottom - rect.top, parent, nullptr, pane.Instance,
                                &pane);
  if (window != nullptr) {
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }
  // ClosePane while the browser was waiting for its document (the first log
  // line of an installation started meanwhile): the log owns the placeholder.
  if (pane.Text == nullptr) return;
  pane.Text = nullptr;
  if (pane.Loaded) return;

  DestroyPaneWindow(pane);
  ShowWindow(placeholder, SW_SHOW);
  DynArray<char> plain = PlainRendering(shown);
  SetWindowTextA(placeholder, plain.Data());
}

void ClosePane(TextPane& pane) {
  pane.Text = nullptr;
  DestroyPaneWindow(pane);
}

void ReleasePane(TextPane& pane) {
  if (pane.OleStarted) StopOle();
  pane.OleStarted = false;
}

bool WaitForBrowser(bool (*ready)(void* context), void* context, DWORD (*ticks)()) {
  if (ticks == nullptr) ticks = GetTickCount;
  DWORD start = ticks();
  while (!ready(context)) {
    // Unsigned difference: right across the tick count's wrap-around.
    if (ticks() - start > kBrowserWaitMs) return false;
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  return true;
}
