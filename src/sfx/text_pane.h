// TextPane: shows the installer's text (default text, the script's Text, the
// license) in place of a placeholder control of a dialog.
//
// This first form puts a plain-text rendering of the text into the
// placeholder itself; the browser-hosted HTML pane takes its place later with
// the same operations.
#pragma once

#include <cstddef>

#include "platform/win.h"

struct TextPane {
  // Instance under which the pane's windows are created.
  HINSTANCE Instance = nullptr;
  // The control the text was put into, while it shows the text.
  HWND PaneWindow = nullptr;
};

// The panes of the installer window and of the license dialog, registered by
// the start-up before the window opens and cleared after it has closed.
extern TextPane* InstallerPane;
extern TextPane* LicensePane;

// Shows `text` over (for now: in) the placeholder control. The caller may free
// the text afterwards.
void ShowText(TextPane& pane, HINSTANCE instance, HWND placeholder, const char* text);
// Forgets the text: the placeholder becomes the log box again.
void ClosePane(TextPane& pane);
// End of the run.
void ReleasePane(TextPane& pane);

// The plain-text rendering: tags dropped, "<br>", "<p>", "<li>" and the end of
// a list item become line breaks (CR LF), the entities &lt; &gt; &amp; &quot;
// and &nbsp; become their characters, runs of blanks and line ends in the
// source collapse to one blank. Text without tags is taken as written, with
// its line ends made CR LF. `out` holds `capacity` bytes (at least 1); the
// rendering is cut to fit.
void HtmlToPlainText(const char* html, char* out, size_t capacity);
