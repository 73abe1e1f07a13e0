// TextPane: shows the installer's texts (the default text, the script's Text,
// the license) over a placeholder control of a dialog.
//
// The pane lays a child window over the placeholder and embeds the system's
// web-browser control in it, which is given a document composed from the text
// (sfx/html_text.h) through a memory stream, offline. Where there is no
// browser (the POSIX build, a system without the control, a document that
// does not come within 10 seconds) the placeholder itself shows the
// plain-text rendering of the text.
#pragma once

#include "platform/win.h"
#include "sfx/html_text.h"

class BrowserSite;
struct IWebBrowser2;

struct TextPane {
  // Instance under which the pane's window class is registered and its
  // windows are created.
  HINSTANCE Instance = nullptr;
  // The pane's child window over the placeholder, or null.
  HWND PaneWindow = nullptr;
  // The container site while the browser exists.
  BrowserSite* Site = nullptr;
  // The control's browser interface, or null.
  IWebBrowser2* Browser = nullptr;
  // The text being shown; borrowed, valid only during ShowText.
  const char* Text = nullptr;
  // This pane started OLE (and the common controls).
  bool OleStarted = false;
  // The last ShowText loaded the text into the browser.
  bool Loaded = false;
};

// The panes of the installer window and of the license dialog, registered by
// the start-up before the window opens and cleared after it has closed.
extern TextPane* InstallerPane;
extern TextPane* LicensePane;

// Shows `text` over the placeholder control: in the browser when it loads the
// document, otherwise as plain text in the placeholder. A second call replaces
// the pane window of the first. The caller may free the text afterwards.
void ShowText(TextPane& pane, HINSTANCE instance, HWND placeholder, const char* text);
// Destroys the pane window (and with it the browser) and forgets it.
void ClosePane(TextPane& pane);
// End of the run: ends OLE when this pane started it.
void ReleasePane(TextPane& pane);

// Waits for something the browser makes in its own time: asks `ready` until
// it says yes or more than 10000 ms have passed by `ticks` (GetTickCount when
// null), dispatching one pending window message between the asks so that the
// windows stay alive. Returns whether `ready` said yes.
bool WaitForBrowser(bool (*ready)(void* context), void* context, DWORD (*ticks)() = nullptr);
