// The scripted presenter: plays the user from a script and records what was
// shown. The Linux module installs it when the environment names a script
// (TAVSFX_PRESENTER) or a record file (TAVSFX_RECORD); tests also create it in
// process. POSIX builds only (platform/posix/scripted_presenter.cpp): on
// Windows the desktop shows the dialogs and the user answers them.
//
// Script: one action per line; blank lines and lines starting with '#' are
// ignored. Words are separated by blanks; a text runs to the end of the line.
//
//   DIALOG settext ID TEXT   type TEXT (may be empty) into control ID
//   DIALOG click ID          click control ID (a disabled or hidden control ignores it)
//   DIALOG close             the close box (WM_CLOSE: Cancel)
//   pump N ACTION            ACTION on the innermost dialog at the Nth pump
//                            (PeekMessageA) counted from the previous pump action
//   onlog "TEXT" ACTION      ACTION on the innermost dialog at the first pump after
//                            a log line containing TEXT
//   messagebox answer N      the next message box's answer: a number (6) or
//                            ok, cancel, abort, retry, ignore, yes, no
//   browse PATH              the next folder chooser picks PATH
//   browse cancel            the next folder chooser is cancelled
//   openfile PATH            the next open-file dialog picks PATH
//   openfile cancel          the next open-file dialog is cancelled
//
// DIALOG is a template name ("STARTDLG", "REPLACEFILEDLG" ...). Each dialog
// takes its own actions in order, whenever its modal loop waits for the user,
// so a prompt that appears or not does not shift the other dialogs' actions.
// Pump actions (pump, onlog) form one ordered list, as do message-box answers
// and folder choices. When a dialog waits and has no action left, it is closed
// (IDCANCEL); a message box without an answer gets its default button (never
// Retry: Cancel instead); a folder chooser or open-file dialog without a
// choice is cancelled.
// Malformed lines are reported in the record ("script LINE: ...") and skipped.
//
// Record: one line per event, in order, texts in double quotes with \\, \",
// \n, \r, \t and \xHH escapes. DLG is the template name of the dialog the
// window belongs to ("-" for none), ID the control id.
//
//   dialog DLG "TITLE"                 a dialog became visible; then one line
//   control DLG ID CLASS "TEXT" [disabled] [hidden]   per control, in z-order
//   layout DLG WIDTH HEIGHT ltr|rtl    then the dialog's size and reading direction
//   title DLG "TITLE"                  a dialog's title changed
//   text DLG ID "TEXT"                 a control's text changed
//   enable DLG ID 0|1                  a control was disabled / enabled
//   visible DLG ID 0|1                 a control was hidden / shown
//   log DLG ID [bold] [red|color=RRGGBB] "LINE"   a line added to an edit control
//   progress DLG ID N                  a progress bar moved (changes only)
//   messagebox "CAPTION" "TEXT" 0xTYPE -> ANSWER
//   browse "TITLE" -> "PATH" | -> cancel
//   openfile "TITLE" -> "PATH" | -> cancel
//   action DLG click ID | action DLG settext ID "TEXT" | action DLG close
//   ignored DLG click ID (REASON)      an action that could not be done
//   end DLG RESULT                     a dialog's modal loop ended
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/presenter.h"

class ScriptedPresenter : public Presenter {
 public:
  // `script` is the script's text; `recordPath` names the record file (it is
  // emptied first; empty: no file). Lines are also kept in Record().
  ScriptedPresenter(const std::string& script, const std::string& recordPath);

  const std::vector<std::string>& Record() const { return record_; }
  // Adds a line of the caller's own to the record.
  void Note(const std::string& line);

  void DialogShown(HWND dialog) override;
  void DialogEnded(HWND dialog, INT_PTR result) override;
  void TextChanged(HWND window) override;
  void EnabledChanged(HWND window, bool enabled) override;
  void VisibleChanged(HWND window, bool visible) override;
  void LineAdded(HWND control, const char* text, bool bold, long color) override;
  void ProgressChanged(HWND control, int position) override;
  void MessageBoxShown(HWND owner, const char* text, const char* caption, UINT type, int answer) override;
  void FolderChosen(HWND owner, const char* title, const char* path) override;
  void FileChosen(HWND owner, const char* title, const char* path) override;

  bool NextAction(HWND dialog, PresenterAction& action) override;
  bool PumpAction(HWND dialog, PresenterAction& action) override;
  int AnswerMessageBox(HWND owner, const char* text, const char* caption, UINT type) override;
  bool BrowseForFolder(HWND owner, const char* title, std::string& path) override;
  bool ChooseFile(HWND owner, const char* title, const char* file, std::string& path) override;

 private:
  struct PumpTrigger {
    long Pumps = 0;          // pump N: fire at the Nth pump
    std::string LogText;     // onlog: fire after a line containing this
    PresenterAction Action;
  };

  void Parse(const std::string& script);
  bool ParseAction(const std::vector<std::string>& words, size_t first, const std::string& line,
                   PresenterAction& action);
  // Checks that the action can be done in `dialog` and records it.
  bool Admit(HWND dialog, const PresenterAction& action);
  void Write(const std::string& line);

  std::map<std::string, std::deque<PresenterAction>> dialogActions_;
  std::deque<PumpTrigger> pumpActions_;
  std::deque<int> answers_;
  std::deque<std::string> folders_;  // "" for cancel
  std::deque<std::string> files_;    // "" for cancel
  long pumpsSinceLast_ = 0;
  bool logSeen_ = false;
  std::vector<std::string> record_;
  std::string recordPath_;
};

// The module's selection (Linux): installs a scripted presenter when
// TAVSFX_PRESENTER or TAVSFX_RECORD is set, reading the script from the file
// TAVSFX_PRESENTER names (at most 1 MiB) and recording to TAVSFX_RECORD.
void UseScriptedPresenterFromEnvironment();
