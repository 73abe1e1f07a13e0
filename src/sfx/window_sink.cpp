#include "sfx/window_sink.h"

#include "platform/win.h"
#ifdef _WIN32
#include <commctrl.h>
#endif

#include "platform/error_state.h"
#include "platform/texts.h"
#include "platform/win.h"
#include "sfx/actions.h"
#include "sfx/installer_window.h"
#include "sfx/prompts.h"
#include "sfx/sfx_options.h"

void WindowSink::AppendLine(const char* text, bool isError) {
  mirror_.AppendLine(text, isError);
  AppendLog(isError, text);
}

void WindowSink::SetProgress(int percent) {
  if (MainWindow != nullptr) SendDlgItemMessageA(MainWindow, kProgressId, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void WindowSink::PumpOneMessage() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  if (!GetMessageA(&message, nullptr, 0, 0)) {
    // WM_QUIT is not ours to swallow: put it back for the modal loop.
    PostQuitMessage(static_cast<int>(message.wParam));
    return;
  }
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

bool WindowSink::AskRetryWrite(const char* message) {
  return MessageBoxA(MessageOwner, message, LoadText(126), MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
}

char WindowSink::AskReplace(char* name, int nameCapacity, uint32_t newSize, uint32_t newDosTime) {
  return AskReplaceFile(WindowReplaceDialogs(), name, nameCapacity, newSize, newDosTime);
}

bool WindowSink::AskPassword(char* password, int capacity, const char* name) {
  return AskPasswordOnce(password, capacity, name);
}

bool WindowSink::AskNextVolume(char* name, int capacity) { return AskNextVolumeDialog(name, capacity); }

void WindowSink::FinishAfterFatalError() {
  WindowState.Done = true;
  if (MainWindow != nullptr) {
    SetDlgItemTextA(MainWindow, IDOK, LoadText(125));
    // The Install handler disabled the button for the extraction, which
    // ends here without returning to it: "Close" must be pressable.
    EnableWindow(GetDlgItem(MainWindow, IDOK), TRUE);
  }
  WindowState.Extracting = false;
  WindowState.FatalStop = true;
  if (MainWindow != nullptr) {
    ShowWindow(MainWindow, SW_SHOWNORMAL);
    // Nothing to read: no script and an empty log. The window closes at once.
    if (Options.ScriptLength == 0 && !WindowState.LogStarted) SendMessageA(MainWindow, WM_COMMAND, IDOK, 0);
    // One message at a time until the user has closed the window. The wait
    // sleeps on the queue rather than polling it; a WM_QUIT or a failing queue
    // leaves nobody to close the window, so it ends the wait.
    MSG message;
    while (StopState != StopStateValue::Closed && GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  if (Options.TempMode) DeleteTempFolder();
}
