// The presenter: whoever stands in front of the windows where there is no
// screen. The POSIX user-interface model (platform/posix/ui_model.cpp) tells it
// what is shown and asks it what the user does; on Windows the real desktop
// does both and no presenter is installed (the interface still compiles).
//
// Observations arrive as they happen, also from inside window procedures: a
// presenter may read windows then (GetWindowTextA, GetDlgItem ...) but changes
// nothing. It acts only by returning actions, which the model turns into
// posted messages, so every action reaches the dialog procedure through its
// message loop as a user's input would.
#pragma once

#include <string>

#include "platform/win.h"

// One thing a user does in a dialog.
struct PresenterAction {
  enum class Kind {
    SetText,  // types `Text` into control `ControlId` (WM_SETTEXT)
    Click,    // clicks control `ControlId` (BM_CLICK: ignored when disabled or hidden)
    Close,    // the close box (WM_CLOSE: IDCANCEL by default)
  };
  Kind What = Kind::Close;
  int ControlId = 0;
  std::string Text;
};

class Presenter {
 public:
  virtual ~Presenter() = default;

  // --- What is shown (for recording; the defaults ignore it) ---

  // `dialog` became visible for the first time.
  virtual void DialogShown(HWND dialog) {}
  // The modal loop of `dialog` ends with `result`.
  virtual void DialogEnded(HWND dialog, INT_PTR result) {}
  // The text of `window` (a dialog's title or a control's text) changed.
  virtual void TextChanged(HWND window) {}
  // `window` was enabled or disabled, shown or hidden (a change only).
  virtual void EnabledChanged(HWND window, bool enabled) {}
  virtual void VisibleChanged(HWND window, bool visible) {}
  // An edit or rich-edit control got a finished line (ended by a line break):
  // `bold` when any of its characters is bold, `color` the colour of its first
  // coloured character, or -1 when all use the automatic colour.
  virtual void LineAdded(HWND control, const char* text, bool bold, long color) {}
  // A progress bar moved to `position` (a change only).
  virtual void ProgressChanged(HWND control, int position) {}
  // A message box was answered with `answer` (whoever chose it).
  virtual void MessageBoxShown(HWND owner, const char* text, const char* caption, UINT type, int answer) {}
  // The folder chooser ended: `path` is the folder chosen, or null.
  virtual void FolderChosen(HWND owner, const char* title, const char* path) {}
  // The open-file dialog ended: `path` is the file chosen, or null.
  virtual void FileChosen(HWND owner, const char* title, const char* path) {}

  // True when the presenter itself shows the log's lines to the user (a text
  // terminal), so that nobody else need echo them there.
  virtual bool ShowsLog() { return false; }

  // --- What the user does ---

  // `dialog`'s modal loop has nothing to do: the user's next action, or false
  // when the user has nothing more to do here (the dialog is then closed).
  virtual bool NextAction(HWND dialog, PresenterAction& action) { return false; }
  // A pump (PeekMessageA) while `dialog` (the innermost running modal dialog,
  // possibly null) is busy with long work: an action to post now, or false.
  virtual bool PumpAction(HWND dialog, PresenterAction& action) { return false; }
  // The answer (IDOK, IDCANCEL, IDYES ...) of a message box, or 0 when the
  // presenter has none (the model then answers as for nobody).
  virtual int AnswerMessageBox(HWND owner, const char* text, const char* caption, UINT type) { return 0; }
  // The folder chooser: true with the chosen folder in `path` (the model
  // bounds it), false when the chooser is cancelled.
  virtual bool BrowseForFolder(HWND owner, const char* title, std::string& path) { return false; }
  // The open-file dialog, opened with `file` as its text: true with the chosen
  // file in `path`, false when it is cancelled.
  virtual bool ChooseFile(HWND owner, const char* title, const char* file, std::string& path) { return false; }
};

// Installs the presenter (null: nobody is there). Not owned.
void SetPresenter(Presenter* presenter);
Presenter* CurrentPresenter();
