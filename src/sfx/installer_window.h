// The installer window: the modal dialog "STARTDLG" the whole run lives in.
// It shows the installer's text, lets the user choose the destination folder,
// and on Install runs the pre-extraction script phases, the extraction and the
// shortcut phase inside its command handler. During extraction it is the
// engine's output channel: the log box, the progress bar and the message
// dispatch that lets Cancel stop the run.
//
// For programs that drive the window (the GUI tests under Wine):
// - It is a dialog of class "#32770" whose title is "Oxbow self-extracting
//   archive" unless the script's Title command has replaced it.
// - Control ids: 101 destination box (COMBOBOX, drop-down: its EDIT child holds
//   the text; WM_SETTEXT on the combobox works too), 102 Browse, 103 log box
//   (class "RichEdit" when riched32.dll could be loaded, else the template's
//   EDIT; read it with WM_GETTEXT), 104 progress bar (msctls_progress32,
//   PBM_GETPOS), 105 side picture, 1 Install (reads "Close" once the run ended
//   with error lines or a fatal error), 2 Cancel.
// - Click with BM_CLICK, or post WM_COMMAND with the id. The error summary and
//   the "folder is not accessible" box are message boxes titled "Error" owned
//   by the window.
// - Until the first log line the log box holds the installer's text (default
//   text or the script's Text) as plain text; the first log line empties it.
// - With the silent switch the whole installation runs before the window is
//   shown; the window appears only when the run logged error lines.
#pragma once

#include <cstddef>

#include "platform/win.h"
#include "sfx/window_state.h"

// Control ids of the "STARTDLG" template.
constexpr int kSidePictureId = 105;
constexpr int kDestinationId = 101;
constexpr int kBrowseId = 102;
constexpr int kLogBoxId = 103;
constexpr int kProgressId = 104;


// The dialog procedure of "STARTDLG".
INT_PTR CALLBACK InstallerWindow(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Appends one line to the log box: plain lines in the control's default
// weight and colour, error lines bold and dark red. The first line replaces
// the installer's text. Does nothing while there is no MainWindow.
void AppendLog(bool isError, const char* text);

// Lets the destination box complete folder names as they are typed (only on
// NT 5 and later, only when shlwapi.dll is already loaded).
void EnableAutoComplete(HWND box);

// --- Decisions of the window, kept apart from the calls that draw ---

// The resource string of the closing message after a run with error lines,
// chosen by the exit code: 9 and 3 have their own, every other code the
// general one.
int ClosingMessageId(int exitCode);

// Capacity that always holds the default text: six strings of at most 255
// characters, each after one blank.
constexpr size_t kDefaultTextSize = 6 * 256 + 1;
// The default installer text: strings 150 to 155, each preceded by one blank,
// joined in order. `out` holds `capacity` bytes; the text is cut to fit.
void BuildDefaultText(char* out, size_t capacity);

// How SilentMode shapes the start. SilentMode can change while the script's
// phases run (the Silent command acts in each), so each question is asked with
// the value current at its step.
enum class InstallStart { ByUser, AtOnce, Queued };
// The text pane (default text or the script's Text) is shown only when
// interactive.
bool ShowsTextPane(int silentMode);
// The license is asked for unless the run is fully silent.
bool ShowsLicense(int silentMode);
// The destination box is disabled with SilentMode 2 and in TempMode (whose
// folder is chosen by the module).
bool DestinationEnabled(int silentMode, bool tempMode);
// 0 waits for the user; 1 runs Install inside the start handling, before the
// window is shown; every other value queues it to run once the window is up.
InstallStart InstallStartFor(int silentMode);
