// The terminal presenter: the installer's dialogs as lines on a terminal (see
// platform/terminal_presenter.h).
#include "platform/terminal_presenter.h"

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/shim_internal.h"
#include "platform/presenter.h"
#include "platform/printable.h"
#include "platform/strings.h"
#include "platform/terminal_echo.h"

namespace {

// Control ids of the dialogs this presenter answers.
constexpr int kStartDestination = 101;
constexpr int kStartText = 103;
constexpr int kLicenseText = 101;
constexpr int kReplaceName = 101;
constexpr int kRenameNewName = 102;
constexpr int kPasswordEdit = 101;
constexpr int kPasswordName = 102;
// The longest line read from the terminal; the rest of a longer one is dropped.
constexpr size_t kMaxInputLine = 4096;
constexpr int kBarWidth = 30;

volatile sig_atomic_t Interrupted = 0;

// The first Ctrl-C is taken as Cancel at the next question or message pump.
// A second one that comes while the first is still untaken (no dialog is
// running: the setup program, the end of the run) ends the process as
// without this handler.
void OnInterrupt(int) {
  if (Interrupted) {
    RestoreTerminalEcho();
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return;
  }
  Interrupted = 1;
}

// Overwrites a text that held a secret before it goes away.
void Wipe(std::string& text) {
  if (!text.empty()) ZeroSecret(&text[0], text.size());
  text.clear();
}

enum class Input { Line, Interrupt, End };

// One line from standard input, without its line feed. A Ctrl-C (SIGINT,
// which ends the waiting read) or the end of input end the question.
Input ReadLine(std::string& line) {
  line.clear();
  std::fflush(stdout);
  for (;;) {
    if (Interrupted) {
      Interrupted = 0;
      return Input::Interrupt;
    }
    char c;
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Input::End;
    if (c == '\n') return Input::Line;
    if (line.size() < kMaxInputLine) line.push_back(c);
  }
}

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string WindowText(HWND window) {
  if (window == nullptr) return std::string();
  std::string text(1 << 16, '\0');
  int n = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// An ANSI text of a window as the terminal shows it: UTF-8, control
// characters escaped, line breaks kept as line feeds when `lines`. Paths and
// messages show '/' as the separator.
std::string Shown(const std::string& ansi, bool lines, bool path) {
  std::string local = ansi;
  if (path) ShowSeparatorsLocally(&local[0]);
  std::string utf8 = shim::AnsiToUtf8(local.c_str());
  std::string text;
  text.reserve(utf8.size());
  for (char c : utf8)
    if (!lines || c != '\r') text.push_back(c);
  return Printable(text, lines);
}

std::string ControlText(HWND dialog, int id, bool lines, bool path) {
  return Shown(WindowText(GetDlgItem(dialog, id)), lines, path);
}

// A button's text without its '&' marks.
std::string ButtonLabel(HWND dialog, int id) {
  std::string label;
  for (char c : WindowText(GetDlgItem(dialog, id)))
    if (c != '&') label.push_back(c);
  return Shown(label, false, false);
}

bool ColourTerminal() {
  const char* term = std::getenv("TERM");
  return std::getenv("NO_COLOR") == nullptr && term != nullptr && *term != 0 && std::strcmp(term, "dumb") != 0;
}

int TerminalRows() {
  winsize size{};
  if (ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 4) return size.ws_row;
  return 24;
}

class TerminalPresenter : public Presenter {
 public:
  explicit TerminalPresenter(bool (*fullySilent)()) : fullySilent_(fullySilent), colour_(ColourTerminal()) {}

  bool ShowsLog() override { return !StandingBack(); }

  void DialogShown(HWND dialog) override {
    if (StandingBack() || !IsStartDialog(dialog)) return;
    startShown_ = true;
    Heading(Shown(WindowText(dialog), false, false));
    std::string text = ControlText(dialog, kStartText, true, false);
    if (!Trimmed(text).empty()) std::printf("%s\n\n", TrimmedLines(text).c_str());
  }

  void EnabledChanged(HWND window, bool enabled) override {
    // The Install button goes grey when the installation starts.
    if (!enabled && IsStartDialog(GetParent(window)) && GetDlgCtrlID(window) == IDOK) installStarted_ = true;
  }

  void LineAdded(HWND control, const char* text, bool bold, long color) override {
    if (!Presenting() || !IsStartDialog(GetParent(control))) return;
    ClearProgress();
    const bool error = bold || color != -1;
    if (error) errors_++;
    std::string line = Shown(text, false, true);
    if (error && colour_)
      std::printf("\033[1;31m%s\033[0m\n", line.c_str());
    else
      std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  void ProgressChanged(HWND control, int position) override {
    if (!Presenting() || !IsStartDialog(GetParent(control))) return;
    if (position < 0) position = 0;
    if (position > 100) position = 100;
    const int filled = position * kBarWidth / 100;
    std::printf("\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                std::string(static_cast<size_t>(kBarWidth - filled), '-').c_str(), position);
    std::fflush(stdout);
    progressShown_ = true;
  }

  void DialogEnded(HWND dialog, INT_PTR result) override {
    if (StandingBack()) return;
    const char* name = DialogNameOf(dialog);
    if (std::strcmp(name, "LICENSEDLG") == 0 && result == 0) licenseDeclined_ = true;
    if (!IsStartDialog(dialog) || !startShown_) return;
    ClearProgress();
    if (licenseDeclined_)
      Outcome("The license was declined: nothing was installed.", false);
    else if (errors_ > 0)
      Outcome("Finished with errors.", true);
    else if (result == 0)
      Outcome("Cancelled.", false);
    else if (installStarted_)
      Outcome("Installation complete.", false);
  }

  bool NextAction(HWND dialog, PresenterAction& action) override {
    if (StandingBack()) return false;
    // A question may give several actions (type a folder, then Install):
    // the later ones wait here for the dialog's next idle turn.
    if (pendingDialog_ == dialog && TakePending(action)) return true;
    pending_.clear();
    pendingDialog_ = dialog;
    const char* name = DialogNameOf(dialog);
    ClearProgress();
    if (std::strcmp(name, "ASKNEXTVOL") == 0) return AskNextVolume(dialog, action);
    if (IsStartDialog(dialog)) return AskStart(dialog, action);
    if (std::strcmp(name, "LICENSEDLG") == 0) return AskLicense(dialog, action);
    if (std::strcmp(name, "REPLACEFILEDLG") == 0) return AskReplace(dialog, action);
    if (std::strcmp(name, "RENAMEDLG") == 0) return AskRename(dialog, action);
    if (std::strcmp(name, "GETPASSWORD1") == 0) return AskPassword(dialog, action);
    return false;
  }

  bool PumpAction(HWND dialog, PresenterAction& action) override {
    // Also in a fully silent run: Ctrl-C stops it as Cancel would.
    if (!Interrupted || dialog == nullptr) return false;
    Interrupted = 0;
    action.What = PresenterAction::Kind::Close;
    return true;
  }

  int AnswerMessageBox(HWND owner, const char* text, const char* caption, UINT type) override {
    if (StandingBack()) return 0;
    ClearProgress();
    const std::vector<int> buttons = shim::BoxButtons(type);
    const UINT icon = type & 0xF0u;  // the icon bits
    const bool warning = icon == MB_ICONEXCLAMATION || icon == MB_ICONHAND;
    if (warning) errors_++;
    const std::string title = Shown(caption, false, false);
    if (warning && colour_)
      std::printf("\n\033[1;31m%s\033[0m\n", title.c_str());
    else
      std::printf("\n%s\n", title.c_str());
    std::printf("%s\n", Shown(text, true, true).c_str());
    const size_t preferred = (type & MB_DEFMASK) >> 8;
    const int fallback = buttons[preferred < buttons.size() ? preferred : 0];
    for (;;) {
      std::string prompt;
      for (size_t i = 0; i < buttons.size(); i++) {
        if (i > 0) prompt += ", ";
        prompt += std::string("[") + ButtonWord(buttons[i])[0] + "]" + (ButtonWord(buttons[i]) + 1);
      }
      std::printf("%s (Enter: %s)? ", prompt.c_str(), ButtonWord(fallback));
      std::string line;
      const Input got = ReadLine(line);
      if (got != Input::Line) return Contains(buttons, IDCANCEL) ? IDCANCEL : 0;
      const std::string answer = Lower(Trimmed(line));
      if (answer.empty()) return fallback;
      for (int button : buttons)
        if (answer[0] == ButtonWord(button)[0] || answer == ButtonWord(button)) return button;
    }
  }

 private:
  static bool IsStartDialog(HWND dialog) {
    return dialog != nullptr && std::strcmp(DialogNameOf(dialog), "STARTDLG") == 0;
  }

  static bool Contains(const std::vector<int>& buttons, int button) {
    for (int b : buttons)
      if (b == button) return true;
    return false;
  }

  static const char* ButtonWord(int button) {
    switch (button) {
      case IDOK:
        return "ok";
      case IDCANCEL:
        return "cancel";
      case IDABORT:
        return "abort";
      case IDRETRY:
        return "retry";
      case IDIGNORE:
        return "ignore";
      case IDYES:
        return "yes";
      default:
        return "no";
    }
  }

  // Removes blank lines at both ends (the plain rendering pads with them).
  static std::string TrimmedLines(const std::string& text) {
    size_t begin = text.find_first_not_of(" \n");
    size_t end = text.find_last_not_of(" \n");
    if (begin == std::string::npos) return std::string();
    // Back to the start of the first line, keeping its indent.
    size_t lineStart = text.rfind('\n', begin);
    begin = lineStart == std::string::npos ? 0 : lineStart + 1;
    return text.substr(begin, end - begin + 1);
  }

  bool StandingBack() const { return fullySilent_ != nullptr && fullySilent_(); }
  bool Presenting() const { return startShown_ && !StandingBack(); }

  void Heading(const std::string& title) {
    if (colour_)
      std::printf("\n\033[1m%s\033[0m\n\n", title.c_str());
    else
      std::printf("\n%s\n%s\n\n", title.c_str(), std::string(title.size() < 72 ? title.size() : 72, '=').c_str());
  }

  void Outcome(const char* text, bool bad) {
    if (bad && colour_)
      std::printf("\033[1;31m%s\033[0m\n", text);
    else
      std::printf("%s\n", text);
    std::fflush(stdout);
  }

  void ClearProgress() {
    if (!progressShown_) return;
    std::printf("\r%*s\r", kBarWidth + 7, "");
    progressShown_ = false;
  }

  void Queue(PresenterAction::Kind what, int id, const std::string& text = std::string()) {
    PresenterAction a;
    a.What = what;
    a.ControlId = id;
    a.Text = text;
    pending_.push_back(std::move(a));
  }

  bool TakePending(PresenterAction& action) {
    if (pending_.empty()) return false;
    // Moved, not copied: a typed password leaves no copy behind here.
    action = std::move(pending_.front());
    pending_.pop_front();
    return true;
  }

  bool Close(PresenterAction& action) {
    pending_.clear();
    action = PresenterAction{};
    return true;
  }

  // The installer window waits: before the installation the destination and
  // Install or Cancel; afterwards (errors were shown) Close.
  bool AskStart(HWND dialog, PresenterAction& action) {
    std::string line;
    if (installStarted_) {
      std::printf("Press Enter to close. ");
      if (ReadLine(line) != Input::Line) return Close(action);
      Queue(PresenterAction::Kind::Click, IDOK);
      return TakePending(action);
    }
    HWND destination = GetDlgItem(dialog, kStartDestination);
    if (destination != nullptr && IsWindowEnabled(destination)) {
      std::printf("Destination folder [%s]: ", ControlText(dialog, kStartDestination, false, true).c_str());
      if (ReadLine(line) != Input::Line) return Close(action);
      const std::string typed = Trimmed(line);
      if (!typed.empty()) Queue(PresenterAction::Kind::SetText, kStartDestination, shim::Utf8ToAnsi(typed));
    } else {
      std::printf("Destination folder: %s\n", ControlText(dialog, kStartDestination, false, true).c_str());
    }
    const std::string install = ButtonLabel(dialog, IDOK), cancel = ButtonLabel(dialog, IDCANCEL);
    for (;;) {
      std::printf("[i] %s, [c] %s (Enter: %s)? ", install.c_str(), cancel.c_str(), install.c_str());
      if (ReadLine(line) != Input::Line) return Close(action);
      const std::string answer = Lower(Trimmed(line));
      if (answer.empty() || answer == "i" || answer == Lower(install)) {
        Queue(PresenterAction::Kind::Click, IDOK);
        break;
      }
      if (answer == "c" || answer == Lower(cancel)) {
        Queue(PresenterAction::Kind::Click, IDCANCEL);
        break;
      }
    }
    return TakePending(action);
  }

  // Shows `text` a screenful at a time; false when the reader stopped it
  // with Ctrl-C or the end of input.
  bool Page(const std::string& text) {
    const int rows = TerminalRows() - 2;
    int shown = 0;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::printf("%s\n", text.substr(at, end - at).c_str());
      at = end + 1;
      if (++shown < rows || at >= text.size()) continue;
      shown = 0;
      std::printf("-- more: Enter for the next page, q to skip to the end -- ");
      std::string line;
      if (ReadLine(line) != Input::Line) return false;
      if (Lower(Trimmed(line)) == "q") break;
    }
    return true;
  }

  // The license: shown, then accepted only by an explicit yes.
  bool AskLicense(HWND dialog, PresenterAction& action) {
    Heading(Shown(WindowText(dialog), false, false));
    if (!Page(TrimmedLines(ControlText(dialog, kLicenseText, true, false)))) return Close(action);
    const std::string accept = ButtonLabel(dialog, IDOK), decline = ButtonLabel(dialog, IDCANCEL);
    std::printf("\n[a] %s, [d] %s (Enter: %s)? ", accept.c_str(), decline.c_str(), decline.c_str());
    std::string line;
    if (ReadLine(line) != Input::Line) return Close(action);
    const std::string answer = Lower(Trimmed(line));
    const bool accepted = answer == "a" || answer == "y" || answer == "yes" || answer == Lower(accept);
    Queue(PresenterAction::Kind::Click, accepted ? IDOK : IDCANCEL);
    return TakePending(action);
  }

  // "ASKNEXTVOL": the archive goes on in a file that cannot be opened. The
  // user puts it in place and presses Enter (the same name is tried again),
  // types the path where it is, or gives up with "c" (or Ctrl-C, or the end
  // of input). A file really named "c" is typed as ./c.
  bool AskNextVolume(HWND dialog, PresenterAction& action) {
    constexpr int kVolumeName = 101;
    std::printf("\nThe next volume is needed: %s\n", ControlText(dialog, kVolumeName, false, true).c_str());
    std::printf("Path of the volume (Enter: try again, c: cancel): ");
    std::string line;
    if (ReadLine(line) != Input::Line) return Close(action);
    const std::string typed = Trimmed(line);
    if (Lower(typed) == "c") {
      Queue(PresenterAction::Kind::Click, IDCANCEL);
    } else {
      if (!typed.empty()) Queue(PresenterAction::Kind::SetText, kVolumeName, shim::Utf8ToAnsi(typed));
      Queue(PresenterAction::Kind::Click, IDOK);
    }
    return TakePending(action);
  }

  bool AskReplace(HWND dialog, PresenterAction& action) {
    std::printf("\n%s already exists", ControlText(dialog, kReplaceName, false, true).c_str());
    const std::string oldSize = ControlText(dialog, 104, false, false), oldTime = ControlText(dialog, 106, false, false);
    const std::string newSize = ControlText(dialog, 105, false, false), newTime = ControlText(dialog, 107, false, false);
    std::printf(" (%s%s%s); the new one: %s%s%s.\n", oldSize.c_str(), oldSize.empty() ? "" : ", ", oldTime.c_str(),
                newSize.c_str(), newSize.empty() ? "" : ", ", newTime.c_str());
    static const struct {
      const char* key;
      const char* word;
      int id;
    } kChoices[] = {{"y", "yes", 108}, {"n", "no", 109},      {"a", "all", 111},
                    {"o", "none", 112}, {"r", "rename", 110}, {"c", "cancel", 113}};
    for (;;) {
      std::printf("Replace it? [y]es, [n]o, [a]ll, n[o]ne, [r]ename, [c]ancel: ");
      std::string line;
      if (ReadLine(line) != Input::Line) return Close(action);
      const std::string answer = Lower(Trimmed(line));
      for (const auto& choice : kChoices) {
        if (answer == choice.key || answer == choice.word) {
          Queue(PresenterAction::Kind::Click, choice.id);
          return TakePending(action);
        }
      }
    }
  }

  bool AskRename(HWND dialog, PresenterAction& action) {
    std::printf("New name for %s (Enter: back): ", ControlText(dialog, kRenameNewName, false, true).c_str());
    std::string line;
    if (ReadLine(line) != Input::Line) return Close(action);
    const std::string typed = Trimmed(line);
    if (typed.empty()) {
      Queue(PresenterAction::Kind::Click, IDCANCEL);
    } else {
      Queue(PresenterAction::Kind::SetText, kRenameNewName, shim::Utf8ToAnsi(typed));
      Queue(PresenterAction::Kind::Click, IDOK);
    }
    return TakePending(action);
  }

  // "GETPASSWORD1": the password of the named archive or entry, typed with
  // echo off. An empty line or the end of input (Ctrl-D) is the dialog's
  // Cancel, Ctrl-C closes it; both stop the run. The password is never shown
  // and the texts that held it here are wiped.
  bool AskPassword(HWND dialog, PresenterAction& action) {
    const std::string name = ControlText(dialog, kPasswordName, false, true);
    std::string line;
    // Room for the longest line kept: no reallocation leaves a copy behind.
    line.reserve(kMaxInputLine + 1);
    Input got;
    {
      // Ctrl-C stays this presenter's: OnInterrupt restores the echo. The
      // prompt shows once echo is off, so that nothing typed after it is
      // echoed or dropped by the switch.
      TerminalEchoOff quiet(false);
      std::printf("\nPassword for %s (empty: cancel): ", name.c_str());
      got = ReadLine(line);
    }
    std::printf("\n");
    std::fflush(stdout);
    if (got == Input::Interrupt) {
      Wipe(line);
      return Close(action);
    }
    if (got != Input::Line || line.empty()) {
      Queue(PresenterAction::Kind::Click, IDCANCEL);
    } else {
      std::string ansi = shim::Utf8ToAnsi(line);
      Queue(PresenterAction::Kind::SetText, kPasswordEdit, ansi);
      Wipe(ansi);
      Queue(PresenterAction::Kind::Click, IDOK);
    }
    Wipe(line);
    return TakePending(action);
  }

  bool (*fullySilent_)();
  bool colour_;
  bool startShown_ = false;
  bool installStarted_ = false;
  bool licenseDeclined_ = false;
  bool progressShown_ = false;
  // Error lines and warning boxes shown.
  int errors_ = 0;
  HWND pendingDialog_ = nullptr;
  std::deque<PresenterAction> pending_;
};

}  // namespace

void UseTerminalPresenter(bool (*fullySilent)()) {
  if (CurrentPresenter() != nullptr || !isatty(0) || !isatty(1)) return;
  // Without SA_RESTART: a Ctrl-C ends a waiting read, so that a question
  // can take it as Cancel.
  struct sigaction interrupt {};
  interrupt.sa_handler = OnInterrupt;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, nullptr);
  static TerminalPresenter presenter(fullySilent);
  SetPresenter(&presenter);
}
