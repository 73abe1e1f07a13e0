// tavdriver: drives the installer window of tavsfx.exe from outside, the way a
// user would, for the GUI scenarios (tests/gui/run_gui.sh). It starts the
// module, finds its windows, reads and sets control texts, presses buttons and
// answers message boxes, and reports the exit code.
//
//   tavdriver -f SCRIPT      runs the steps of a script file, one per line
//   tavdriver STEP ; STEP    runs steps given on the command line
//
// Every step prints one line: "ok   <step>: <result>" or "FAIL <step>: <why>".
// The first failing step ends the run with exit code 1 (the started process is
// terminated so that nothing is left behind); a malformed script gives 2.
//
// Waits poll the condition and give up after the timeout (60 s unless the
// "timeout" step says otherwise); the timeout only catches hangs, it never
// decides an outcome. A wait for a window also fails as soon as the process has
// exited, so a crashed module does not cost the whole timeout.
//
// Steps (ID is a control id of the current window; "main" names the window):
//   timeout SECONDS              time limit of the later waits
//   cwd FOLDER                   working folder of the next start
//   env NAME=VALUE               extra environment variable of the next start
//   start COMMAND LINE           CreateProcess with the rest of the line
//   wait-main [any]              the installer dialog (a "#32770" of the process
//                                with the controls 1, 2, 101 and 104); visible
//                                unless "any" is given
//   wait-window TITLE            a visible top-level window of the process with
//                                this title; it becomes the current window
//   expect-title TEXT            the current window's title equals TEXT
//   get-layout                   prints the current window's size and reading
//                                direction: "WIDTH HEIGHT ltr|rtl" (rtl when it
//                                has WS_EX_LAYOUTRTL)
//   get ID                       prints the control's text
//   expect-text ID TEXT          the control's text equals TEXT
//   expect-contains ID TEXT      the control's text contains TEXT
//   expect-lacks ID TEXT         the control's text does not contain TEXT
//   wait-text ID TEXT            waits until the control's text contains TEXT
//   set ID TEXT                  WM_SETTEXT, then the change notification
//   click ID                     presses an enabled, visible button
//   get-items ID                 prints a combobox's list, joined by "|"
//   expect-items ID A|B|...      the combobox's list equals the given one
//   wait-progress ID PERCENT     waits until the progress bar reaches PERCENT
//   get-selection ID             prints an edit control's selection (EM_GETSEL)
//                                and the end of its text: "START END TEXTEND"
//   expect-no-selection ID       nothing is selected and the caret is at the
//                                end of the text
//   expect-visible ID|main yes|no
//   expect-enabled ID yes|no
//   wait-visible main yes|no     waits until the window is shown or hidden
//   wait-msgbox CAPTION          a visible message box (a "#32770" other than
//                                the current window) with this caption
//   expect-msgbox-text TEXT      the message box's text contains TEXT
//   msgbox-press ID              presses a message box button (1 OK, 6 Yes,
//                                7 No) and waits until the box is gone
//   wait-exit CODE               waits for the process; its exit code must be CODE
//   exit-without-window CODE     the same, and no visible window of the process
//                                may have appeared meanwhile
//   wait-file PATH [TEXT]        waits until the file exists (and contains TEXT)
//   expect-file PATH yes|no      the file or folder exists, or does not
//   touch PATH                   creates an empty file
//   special-folder CSIDL         prints the path of a shell special folder
//   expect-link LNK TARGET [ARGS [DESCRIPTION]]
//                                the shortcut exists and points at TARGET
//   shot NAME                    asks the runner for a screenshot (see below)
//
// Screenshots: with TAVDRIVER_SHOTS set to a folder, "shot NAME" creates
// NAME.req there and waits until the runner, which watches the folder, has made
// NAME.png (or NAME.fail) with the X screen's picture. Without the variable the
// step does nothing.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Messages to the module go through SendMessageTimeout: the module dispatches
// one message at a time while it extracts, so an answer may take a while, but
// a module that never answers must not hang the driver. The wait is bounded by
// the timeout alone: a thread that has not fetched a message for five seconds
// counts as hung, and a window shown before its first message loop (a question
// asked while the installer window is still being set up, on a slow machine)
// would otherwise fail at once instead of answering a moment later.
constexpr UINT kSendTimeoutMs = 10000;
constexpr UINT kSendFlags = SMTO_NORMAL;
constexpr DWORD kPollMs = 50;
constexpr UINT kMessageBoxTextId = 0xFFFF;

struct Failure {
  std::string text;
};

[[noreturn]] void Fail(const std::string& why) { throw Failure{why}; }

std::string OneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\r' || c == '\n') {
      line += " / ";
    } else {
      line += c;
    }
  }
  return line;
}

// Line ends of edit, rich-edit and static controls differ (CR LF, CR, LF); the
// checks compare texts with plain line feeds.
std::string Normalised(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "\n" in a script argument stands for a line feed (message box texts).
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool Contains(const std::string& text, const std::string& part) {
  return Normalised(text).find(Normalised(Unescaped(part))) != std::string::npos;
}

// Splits a script line into words; double quotes group blanks into one word
// and two double quotes inside a quoted word give one.
Strings SplitWords(const std::string& line) {
  Strings words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// The text after the first N words of a line, as written.
std::string RestAfterWords(const std::string& line, int count) {
  size_t i = 0;
  for (int n = 0; n < count; ++n) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return line.substr(i);
}

std::string ClassOf(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The text of a window; false when it does not answer within the send timeout
// (or has closed meanwhile).
bool TryTextOf(HWND window, std::string* out) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, kSendFlags, kSendTimeoutMs, &length)) return false;
  std::string text(length + 1, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), kSendFlags,
                           kSendTimeoutMs, &copied)) {
    return false;
  }
  text.resize(strlen(text.c_str()));
  *out = text;
  return true;
}

std::string TextOf(HWND window) {
  std::string text;
  if (!TryTextOf(window, &text)) Fail("the window does not answer WM_GETTEXT");
  return text;
}

LRESULT Send(HWND window, UINT message, WPARAM w, LPARAM l) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, message, w, l, kSendFlags, kSendTimeoutMs, &result)) {
    Fail("the window does not answer message " + std::to_string(message));
  }
  return static_cast<LRESULT>(result);
}

struct WindowSearch {
  DWORD processId;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId) search->found.push_back(window);
  return TRUE;
}

std::vector<HWND> TopWindowsOf(DWORD processId) {
  WindowSearch search{processId, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool IsInstallerDialog(HWND window) {
  if (ClassOf(window) != "#32770") return false;
  for (int id : {1, 2, 101, 104}) {
    if (!GetDlgItem(window, id)) return false;
  }
  return true;
}

BOOL CALLBACK CollectStatic(HWND child, LPARAM param) {
  auto* texts = reinterpret_cast<Strings*>(param);
  if (ClassOf(child) != "Static") return TRUE;
  LONG style = GetWindowLongA(child, GWL_STYLE);
  if ((style & SS_TYPEMASK) == SS_ICON) return TRUE;
  std::string text = TextOf(child);
  if (!text.empty()) texts->push_back(text);
  return TRUE;
}

// The text of a message box: its static control 0xFFFF where there is one,
// otherwise every static text with words in it.
std::string MessageBoxText(HWND box) {
  if (HWND text = GetDlgItem(box, kMessageBoxTextId)) return TextOf(text);
  Strings texts;
  EnumChildWindows(box, CollectStatic, reinterpret_cast<LPARAM>(&texts));
  std::string joined;
  for (const auto& t : texts) {
    if (!joined.empty()) joined += '\n';
    joined += t;
  }
  return joined;
}

class Driver {
 public:
  ~Driver() {
    if (process_.hProcess) CloseHandle(process_.hProcess);
    if (process_.hThread) CloseHandle(process_.hThread);
  }

  // Runs one line; returns the result text of the step.
  std::string Step(const std::string& line) {
    Strings w = SplitWords(line);
    const std::string& verb = w[0];
    auto arg = [&](size_t i) -> const std::string& {
      if (i >= w.size()) throw std::string("missing argument " + std::to_string(i));
      return w[i];
    };
    if (verb == "timeout") return SetTimeout(arg(1));
    if (verb == "cwd") return folder_ = arg(1);
    if (verb == "env") return AddEnvironment(arg(1));
    if (verb == "start") return Start(RestAfterWords(line, 1));
    if (verb == "wait-main") return WaitMain(w.size() > 1 && w[1] == "any");
    if (verb == "wait-window") return WaitWindow(arg(1));
    if (verb == "expect-title") return ExpectEqual("title", TextOf(Current()), arg(1));
    if (verb == "get-layout") return Layout();
    if (verb == "get") return OneLine(TextOf(Control(arg(1))));
    if (verb == "expect-text") return ExpectEqual("text", TextOf(Control(arg(1))), arg(2));
    if (verb == "expect-contains") return ExpectContains(arg(1), arg(2), true);
    if (verb == "expect-lacks") return ExpectContains(arg(1), arg(2), false);
    if (verb == "wait-text") return WaitText(arg(1), arg(2));
    if (verb == "set") return SetText(arg(1), arg(2));
    if (verb == "click") return Click(arg(1));
    if (verb == "get-items") return Items(arg(1));
    if (verb == "expect-items") return ExpectEqual("list", Items(arg(1)), arg(2));
    if (verb == "wait-progress") return WaitProgress(arg(1), arg(2));
    if (verb == "get-selection") return SelectionText(arg(1));
    if (verb == "expect-no-selection") return ExpectNoSelection(arg(1));
    if (verb == "expect-visible") return ExpectState(arg(1), arg(2), IsWindowVisible, "visible");
    if (verb == "expect-enabled") return ExpectState(arg(1), arg(2), IsWindowEnabled, "enabled");
    if (verb == "wait-visible") return WaitVisible(arg(1), arg(2));
    if (verb == "wait-msgbox") return WaitMessageBox(arg(1));
    if (verb == "expect-msgbox-text") return ExpectMessageBoxText(arg(1));
    if (verb == "msgbox-press") return PressMessageBox(arg(1));
    if (verb == "wait-exit") return WaitExit(arg(1), false);
    if (verb == "exit-without-window") return WaitExit(arg(1), true);
    if (verb == "wait-file") return WaitFile(arg(1), w.size() > 2 ? w[2] : std::string());
    if (verb == "expect-file") return ExpectFile(arg(1), arg(2));
    if (verb == "touch") return Touch(arg(1));
    if (verb == "special-folder") return SpecialFolder(arg(1));
    if (verb == "expect-link") return ExpectLink(w);
    if (verb == "shot") return Shot(arg(1));
    throw std::string("unknown step '" + verb + "'");
  }

  // After a failure nothing of the run may stay behind.
  void StopProcess() {
    if (!process_.hProcess) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, 10000);
    }
  }

  void ShotAfterFailure() {
    if (process_.hProcess && !shotDir_.empty()) {
      try {
        Shot("failure-" + std::to_string(GetCurrentProcessId()));
      } catch (const Failure&) {
      }
    }
  }

 private:
  // Polls `ready` until it returns true; fails with `what` on timeout. While
  // waiting for a window, a process that has ended fails at once.
  template <typename Ready>
  void WaitFor(const std::string& what, Ready ready, bool needsProcess) {
    DWORD start = GetTickCount();
    for (;;) {
      if (ready()) return;
      if (needsProcess && Exited()) {
        Fail("the process exited with code " + std::to_string(ExitCode()) + " while waiting for " + what);
      }
      if (GetTickCount() - start > timeoutMs_) Fail("timed out waiting for " + what);
      Sleep(kPollMs);
    }
  }

  bool Exited() const { return process_.hProcess && WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }

  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  void NeedProcess() const {
    if (!process_.hProcess) Fail("no process was started");
  }

  HWND Current() const {
    if (!main_ || !IsWindow(main_)) Fail("no current window");
    return main_;
  }

  HWND Control(const std::string& id) const {
    if (id == "main") return Current();
    HWND control = GetDlgItem(Current(), atoi(id.c_str()));
    if (!control) Fail("no control " + id);
    return control;
  }

  std::string SetTimeout(const std::string& seconds) {
    timeoutMs_ = static_cast<DWORD>(atoi(seconds.c_str())) * 1000;
    if (timeoutMs_ == 0) Fail("bad timeout " + seconds);
    return seconds + " s";
  }

  std::string AddEnvironment(const std::string& pair) {
    if (pair.find('=') == std::string::npos) Fail("expected NAME=VALUE");
    environment_.push_back(pair);
    return pair;
  }

  // The child gets the driver's environment plus the "env" steps.
  std::string EnvironmentBlock() const {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    for (const char* p = strings; *p; p += strlen(p) + 1) {
      std::string entry = p;
      bool replaced = false;
      for (const auto& extra : environment_) {
        std::string name = extra.substr(0, extra.find('=') + 1);
        if (_strnicmp(entry.c_str(), name.c_str(), name.size()) == 0) replaced = true;
      }
      if (!replaced) block += entry + '\0';
    }
    FreeEnvironmentStringsA(strings);
    for (const auto& extra : environment_) block += extra + '\0';
    return block + '\0';
  }

  std::string Start(const std::string& commandLine) {
    if (process_.hProcess) Fail("a process was already started");
    if (commandLine.empty()) Fail("no command line");
    std::string line = commandLine;
    std::string environment = EnvironmentBlock();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, environment.data(),
                        folder_.empty() ? nullptr : folder_.c_str(), &startup, &process_)) {
      Fail("CreateProcess failed with error " + std::to_string(GetLastError()));
    }
    return "process " + std::to_string(process_.dwProcessId);
  }

  std::string WaitMain(bool hiddenToo) {
    NeedProcess();
    HWND found = nullptr;
    WaitFor(
        "the installer window",
        [&] {
          for (HWND window : TopWindowsOf(process_.dwProcessId)) {
            if (IsInstallerDialog(window) && (hiddenToo || IsWindowVisible(window))) {
              found = window;
              return true;
            }
          }
          return false;
        },
        true);
    main_ = found;
    return "\"" + TextOf(main_) + "\"" + (IsWindowVisible(main_) ? "" : " (hidden)");
  }

  std::string WaitWindow(const std::string& title) {
    NeedProcess();
    HWND found = nullptr;
    WaitFor(
        "a window titled \"" + title + "\"",
        [&] {
          for (HWND window : TopWindowsOf(process_.dwProcessId)) {
            if (!IsWindowVisible(window)) continue;
            // A window that closes meanwhile (one dialog giving way to the
            // next) no longer answers; it is not the one waited for.
            std::string text;
            if (!TryTextOf(window, &text)) continue;
            if (text == title) {
              found = window;
              return true;
            }
          }
          return false;
        },
        true);
    main_ = found;
    return "class " + ClassOf(main_);
  }

  std::string Layout() const {
    HWND window = Current();
    RECT rect{};
    if (!GetWindowRect(window, &rect)) Fail("GetWindowRect failed");
    bool rightToLeft = (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
    return std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top) +
           (rightToLeft ? " rtl" : " ltr");
  }

  static std::string ExpectEqual(const std::string& what, const std::string& actual, const std::string& expected) {
    if (Normalised(actual) != Normalised(Unescaped(expected))) {
      Fail(what + " is \"" + OneLine(actual) + "\", expected \"" + expected + "\"");
    }
    return "\"" + OneLine(actual) + "\"";
  }

  std::string ExpectContains(const std::string& id, const std::string& part, bool wanted) {
    std::string text = TextOf(Control(id));
    if (Contains(text, part) != wanted) {
      Fail("text \"" + OneLine(text) + "\" " + (wanted ? "lacks" : "contains") + " \"" + part + "\"");
    }
    return "\"" + OneLine(text) + "\"";
  }

  // EM_GETSEL's start and end, and the position after the last character
  // (the end of the last line), all in the control's own character count.
  struct Selection {
    DWORD Start = 0, End = 0;
    LRESULT TextEnd = 0;
  };
  Selection SelectionOf(const std::string& id) {
    HWND control = Control(id);
    Selection s;
    Send(control, EM_GETSEL, reinterpret_cast<WPARAM>(&s.Start), reinterpret_cast<LPARAM>(&s.End));
    LRESULT lines = Send(control, EM_GETLINECOUNT, 0, 0);
    LRESULT lastStart = Send(control, EM_LINEINDEX, static_cast<WPARAM>(lines > 0 ? lines - 1 : 0), 0);
    s.TextEnd = lastStart + Send(control, EM_LINELENGTH, static_cast<WPARAM>(lastStart), 0);
    return s;
  }
  std::string SelectionText(const std::string& id) {
    Selection s = SelectionOf(id);
    return std::to_string(s.Start) + " " + std::to_string(s.End) + " " + std::to_string(s.TextEnd);
  }
  std::string ExpectNoSelection(const std::string& id) {
    Selection s = SelectionOf(id);
    const std::string shown = std::to_string(s.Start) + " " + std::to_string(s.End) + " " + std::to_string(s.TextEnd);
    if (s.Start != s.End) Fail("characters " + shown + " are selected");
    if (static_cast<LRESULT>(s.End) != s.TextEnd) Fail("the caret is not at the end: " + shown);
    return shown;
  }

  std::string WaitText(const std::string& id, const std::string& part) {
    std::string text;
    WaitFor(
        "control " + id + " to contain \"" + part + "\"",
        [&] {
          text = TextOf(Control(id));
          return Contains(text, part);
        },
        true);
    return "\"" + OneLine(text) + "\"";
  }

  // Typing into a combobox's edit field notifies the dialog with
  // CBN_EDITCHANGE, an edit control with EN_CHANGE; the set text is followed
  // by the same notification so that the dialog sees what a user would cause.
  std::string SetText(const std::string& id, const std::string& text) {
    HWND control = Control(id);
    if (!Send(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()))) Fail("WM_SETTEXT refused");
    int controlId = GetDlgCtrlID(control);
    std::string kind = ClassOf(control);
    WORD code = 0;
    if (_stricmp(kind.c_str(), "ComboBox") == 0) code = CBN_EDITCHANGE;
    if (_stricmp(kind.c_str(), "Edit") == 0) code = EN_CHANGE;
    if (code) Send(GetParent(control), WM_COMMAND, MAKEWPARAM(controlId, code), reinterpret_cast<LPARAM>(control));
    return "\"" + OneLine(TextOf(control)) + "\"";
  }

  // The command is posted, not sent: the Install handler runs the whole
  // installation before it returns, and the driver has to go on watching.
  std::string Click(const std::string& id) {
    HWND button = Control(id);
    if (!IsWindowVisible(button)) Fail("button " + id + " is hidden");
    if (!IsWindowEnabled(button)) Fail("button " + id + " is disabled");
    std::string caption = TextOf(button);
    if (!PostMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                      reinterpret_cast<LPARAM>(button))) {
      Fail("PostMessage failed");
    }
    return "pressed \"" + caption + "\"";
  }

  // The list is read in UTF-16: Wine hands an ANSI CB_GETLBTEXT across
  // processes without converting it.
  std::string Items(const std::string& id) {
    HWND box = Control(id);
    LRESULT count = Send(box, CB_GETCOUNT, 0, 0);
    if (count == CB_ERR) Fail("control " + id + " is no combobox");
    std::string joined;
    for (LRESULT i = 0; i < count; ++i) {
      DWORD_PTR length = 0;
      SendMessageTimeoutW(box, CB_GETLBTEXTLEN, i, 0, kSendFlags, kSendTimeoutMs, &length);
      std::wstring wide(length + 1, L'\0');
      DWORD_PTR copied = 0;
      if (!SendMessageTimeoutW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(wide.data()), kSendFlags,
                               kSendTimeoutMs, &copied)) {
        Fail("the combobox does not answer CB_GETLBTEXT");
      }
      char item[4096] = "";
      WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, item, sizeof item, nullptr, nullptr);
      if (i > 0) joined += '|';
      joined += item;
    }
    return joined;
  }

  std::string WaitProgress(const std::string& id, const std::string& percent) {
    LRESULT wanted = atoi(percent.c_str()), position = 0;
    WaitFor(
        "progress " + percent + "%",
        [&] {
          position = Send(Control(id), PBM_GETPOS, 0, 0);
          return position >= wanted;
        },
        true);
    return std::to_string(position) + "%";
  }

  std::string ExpectState(const std::string& id, const std::string& yesNo, BOOL(WINAPI* test)(HWND),
                          const char* what) {
    bool wanted = yesNo == "yes";
    bool actual = test(Control(id)) != FALSE;
    if (actual != wanted) Fail(id + " is " + (actual ? "" : "not ") + what);
    return std::string(actual ? "" : "not ") + what;
  }

  std::string WaitVisible(const std::string& id, const std::string& yesNo) {
    bool wanted = yesNo == "yes";
    WaitFor(
        id + (wanted ? " to be shown" : " to be hidden"),
        [&] { return (IsWindowVisible(Control(id)) != FALSE) == wanted; }, true);
    return wanted ? "visible" : "hidden";
  }

  std::string WaitMessageBox(const std::string& caption) {
    NeedProcess();
    HWND found = nullptr;
    WaitFor(
        "a message box \"" + caption + "\"",
        [&] {
          for (HWND window : TopWindowsOf(process_.dwProcessId)) {
            if (window == main_ || !IsWindowVisible(window) || ClassOf(window) != "#32770") continue;
            if (IsInstallerDialog(window)) continue;
            // A box that does not answer yet is looked at again on the next round.
            std::string text;
            if (!TryTextOf(window, &text) || text != caption) continue;
            found = window;
            return true;
          }
          return false;
        },
        true);
    box_ = found;
    return "\"" + OneLine(MessageBoxText(box_)) + "\"";
  }

  std::string ExpectMessageBoxText(const std::string& part) {
    if (!box_ || !IsWindow(box_)) Fail("no message box");
    std::string text = MessageBoxText(box_);
    if (!Contains(text, part)) Fail("message \"" + OneLine(text) + "\" lacks \"" + part + "\"");
    return "\"" + OneLine(text) + "\"";
  }

  std::string PressMessageBox(const std::string& id) {
    if (!box_ || !IsWindow(box_)) Fail("no message box");
    int buttonId = atoi(id.c_str());
    HWND button = GetDlgItem(box_, buttonId);
    if (!button) Fail("the message box has no button " + id);
    std::string caption = TextOf(button);
    PostMessageA(box_, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    HWND box = box_;
    WaitFor("the message box to close", [&] { return !IsWindow(box) || !IsWindowVisible(box); }, false);
    box_ = nullptr;
    return "pressed \"" + caption + "\"";
  }

  std::string WaitExit(const std::string& code, bool noWindow) {
    NeedProcess();
    std::string shown;
    WaitFor(
        "the process to exit",
        [&] {
          if (noWindow && shown.empty()) {
            for (HWND window : TopWindowsOf(process_.dwProcessId)) {
              if (!IsWindowVisible(window)) continue;
              std::string text;
              shown = ClassOf(window) + (TryTextOf(window, &text) ? " \"" + text + "\"" : " (not answering)");
            }
          }
          return Exited();
        },
        false);
    DWORD actual = ExitCode();
    if (!shown.empty()) Fail("a window was shown: " + shown);
    if (actual != static_cast<DWORD>(atoi(code.c_str()))) {
      Fail("exit code " + std::to_string(actual) + ", expected " + code);
    }
    return "exit code " + std::to_string(actual);
  }

  static std::string ReadFileText(const std::string& path, bool& exists) {
    exists = false;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return {};
    exists = true;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    fclose(file);
    return text;
  }

  std::string WaitFile(const std::string& path, const std::string& part) {
    std::string text;
    WaitFor(
        path + (part.empty() ? "" : " to contain \"" + part + "\""),
        [&] {
          bool exists;
          text = ReadFileText(path, exists);
          return exists && (part.empty() || Contains(text, part));
        },
        false);
    return "\"" + OneLine(text) + "\"";
  }

  static std::string ExpectFile(const std::string& path, const std::string& yesNo) {
    bool wanted = yesNo == "yes";
    bool exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (exists != wanted) Fail(path + (exists ? " exists" : " does not exist"));
    return exists ? "exists" : "absent";
  }

  static std::string Touch(const std::string& path) {
    FILE* file = fopen(path.c_str(), "ab");
    if (!file) Fail("cannot create " + path);
    fclose(file);
    return "created";
  }

  static std::string SpecialFolder(const std::string& id) {
    char path[MAX_PATH] = "";
    if (!SHGetSpecialFolderPathA(nullptr, path, atoi(id.c_str()), FALSE)) Fail("no special folder " + id);
    return path;
  }

  // expect-link LNK TARGET [ARGS [DESCRIPTION]]: compares the stored target
  // (letter case ignored), and the arguments and description when given.
  static std::string ExpectLink(const Strings& w) {
    if (w.size() < 3) Fail("expected LNK TARGET");
    CoInitialize(nullptr);
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;
    std::string result, problem;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link)))) {
      problem = "no shell link object";
    } else if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      problem = "no persist interface";
    } else {
      wchar_t wide[MAX_PATH];
      MultiByteToWideChar(CP_ACP, 0, w[1].c_str(), -1, wide, MAX_PATH);
      if (FAILED(file->Load(wide, STGM_READ))) {
        problem = "cannot load " + w[1];
      } else {
        char target[MAX_PATH] = "", args[1024] = "", description[1024] = "", folder[MAX_PATH] = "";
        link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
        link->GetArguments(args, sizeof args);
        link->GetDescription(description, sizeof description);
        link->GetWorkingDirectory(folder, MAX_PATH);
        result = std::string(target) + " | args \"" + args + "\" | \"" + description + "\" | in " + folder;
        if (_stricmp(target, w[2].c_str()) != 0) problem = "target is " + std::string(target);
        if (w.size() > 3 && w[3] != args) problem = "arguments are \"" + std::string(args) + "\"";
        if (w.size() > 4 && w[4] != description) problem = "description is \"" + std::string(description) + "\"";
      }
    }
    if (file) file->Release();
    if (link) link->Release();
    CoUninitialize();
    if (!problem.empty()) Fail(problem);
    return result;
  }

  std::string Shot(const std::string& name) {
    if (shotDir_.empty()) return "skipped (no TAVDRIVER_SHOTS)";
    std::string base = shotDir_ + "\\" + name;
    DeleteFileA((base + ".png").c_str());
    DeleteFileA((base + ".fail").c_str());
    Touch(base + ".req");
    std::string outcome;
    WaitFor(
        "the screenshot " + name,
        [&] {
          if (GetFileAttributesA((base + ".png").c_str()) != INVALID_FILE_ATTRIBUTES) outcome = name + ".png";
          if (GetFileAttributesA((base + ".fail").c_str()) != INVALID_FILE_ATTRIBUTES) outcome = "failed";
          return !outcome.empty();
        },
        false);
    return outcome;
  }

 public:
  explicit Driver(std::string shotDir) : shotDir_(std::move(shotDir)) {}

 private:
  PROCESS_INFORMATION process_{};
  std::string folder_;
  Strings environment_;
  HWND main_ = nullptr;
  HWND box_ = nullptr;
  DWORD timeoutMs_ = 60000;
  std::string shotDir_;
};

Strings ReadScript(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) {
    fprintf(stderr, "tavdriver: cannot open %s\n", path);
    exit(2);
  }
  Strings lines;
  std::string line;
  int c;
  while ((c = fgetc(file)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  fclose(file);
  return lines;
}

// Command-line steps: the words between ";" form one line each.
Strings StepsFromArguments(int argc, char** argv) {
  Strings lines(1);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], ";") == 0) {
      lines.emplace_back();
      continue;
    }
    std::string word = argv[i];
    if (word.find_first_of(" \t\"") != std::string::npos) {
      std::string quoted = "\"";
      for (char c : word) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      word = quoted + "\"";
    }
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += word;
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: tavdriver -f SCRIPT | tavdriver STEP [; STEP]...\n");
    return 2;
  }
  Strings lines = (argc == 3 && strcmp(argv[1], "-f") == 0) ? ReadScript(argv[2]) : StepsFromArguments(argc, argv);
  const char* shots = getenv("TAVDRIVER_SHOTS");
  Driver driver(shots ? shots : "");
  int number = 0;
  for (const auto& line : lines) {
    ++number;
    Strings words = SplitWords(line);
    if (words.empty() || words[0][0] == '#') continue;
    DWORD stepStart = GetTickCount();
    try {
      std::string result = driver.Step(line);
      printf("ok   %s: %s\n", OneLine(line).c_str(), result.c_str());
      fflush(stdout);
    } catch (const Failure& failure) {
      // How long the step took tells a slow answer from a refusal.
      printf("FAIL %s: %s (step %d, after %lu ms)\n", OneLine(line).c_str(), failure.text.c_str(), number,
             static_cast<unsigned long>(GetTickCount() - stepStart));
      fflush(stdout);
      driver.ShotAfterFailure();
      driver.StopProcess();
      return 1;
    } catch (const std::string& usage) {
      printf("FAIL %s: %s (step %d)\n", OneLine(line).c_str(), usage.c_str(), number);
      fflush(stdout);
      driver.StopProcess();
      return 2;
    }
  }
  return 0;
}
