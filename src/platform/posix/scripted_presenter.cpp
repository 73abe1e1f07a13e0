// The scripted presenter: the script's actions in, the record of what was
// shown out. The formats are described in scripted_presenter.h.
#include "platform/scripted_presenter.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Any bytes of the script beyond this limit are dropped while reading.
constexpr size_t kMaxScriptBytes = 1 << 20;
// This is the most bytes of window text read back for the record.
constexpr int kTextCapacity = 1 << 16;

// The text is wrapped in double quotes with C-style escapes. Other control bytes and DEL become
// \xHH, so each record entry stays on one line. Bytes from 0x80 up pass through unchanged.
std::string Quoted(const char* text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char* p = text; *p != 0; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          // The high nibble is written first, so 0x1b becomes "\x1b".
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string WindowText(HWND window) {
  std::string text(kTextCapacity, '\0');
  int n = GetWindowTextA(window, text.data(), kTextCapacity);
  // A failed or empty read yields "".
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// "DLG ID" of a control, "DLG" of a dialog.
std::string Where(HWND window) {
  // A control is named after its dialog. An empty name is recorded as "-".
  const char* dialog = DialogNameOf(window);
  std::string name = *dialog != 0 ? dialog : "-";
  // A window with no parent, or one without WS_CHILD, is treated as a dialog and gets no id.
  if (GetParent(window) == nullptr || (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) == 0) return name;
  return name + " " + std::to_string(GetDlgCtrlID(window));
}

bool IsDialog(HWND window) {
  char name[16];
  // The class name is compared with the standard dialog class. A name longer than the buffer is
  // cut short and never matches.
  return GetClassNameA(window, name, sizeof name) > 0 && std::strcmp(name, "#32770") == 0;
}

// Splits on blanks; a word in double quotes may hold blanks (no escapes).
std::vector<std::string> Words(const std::string& line, bool& unbalanced) {
  // Example: `a "b c" d` gives a, "b c" and d, and `""` gives an empty word. After an unmatched
  // quote, only the words before it are returned and `unbalanced` is set.
  std::vector<std::string> words;
  unbalanced = false;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string::npos) {
        unbalanced = true;
        return words;
      }
      words.push_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    size_t end = line.find_first_of(" \t", i);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

// A whole decimal number within [low, high].
bool Number(const std::string& word, long low, long high, long& value) {
  // Only an optional minus followed by digits is accepted, so "", "-", "+5" and "5x" fail. The
  // range check comes after conversion.
  size_t digits = word[0] == '-' ? 1 : 0;
  if (word.size() <= digits || word.size() > 10) return false;
  for (size_t i = digits; i < word.size(); i++)
    if (word[i] < '0' || word[i] > '9') return false;
  value = std::strtol(word.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// Names match ignoring case. Otherwise a number from 1 to 11 is taken as it is. Anything else
// gives 0, which the caller treats as invalid.
int AnswerByName(const std::string& word) {
  static const struct {
    const char* name;
    int answer;
  } kNames[] = {{"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
                {"ignore", IDIGNORE}, {"yes", IDYES},       {"no", IDNO}};
  for (const auto& n : kNames)
    if (strcasecmp(word.c_str(), n.name) == 0) return n.answer;
  long value = 0;
  return Number(word, 1, 11, value) ? static_cast<int>(value) : 0;
}

// The text after the first `count` words of `line` and one blank.
std::string RestAfterWords(const std::string& line, size_t count) {
  // Words are skipped the same way Words splits them, so a quoted word counts as one. For "browse
  // /tmp/my  dir", count 1 gives "/tmp/my  dir". Only one blank is dropped, so any extra leading
  // blanks stay in the text.
  size_t i = 0;
  for (size_t w = 0; w < count; w++) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i < line.size() && line[i] == '"') {
      size_t close = line.find('"', i + 1);
      i = close == std::string::npos ? line.size() : close + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
    }
  }
  if (i < line.size()) i++;  // the one blank before the text
  return i < line.size() ? line.substr(i) : std::string();
}

}  // namespace

// The order matters. The path is made absolute, then the record is emptied, and only then is the
// script parsed, because parsing may already write errors to the record.
ScriptedPresenter::ScriptedPresenter(const std::string& script, const std::string& recordPath)
    : recordPath_(recordPath) {
  // The run changes its current folder (into the destination): a relative
  // record path is fixed to the folder it was given in.
  if (!recordPath_.empty() && recordPath_[0] != '/') {
    char folder[4096];
    if (getcwd(folder, sizeof folder) != nullptr) recordPath_ = std::string(folder) + "/" + recordPath_;
  }
  if (!recordPath_.empty()) {
    // Opening with "w" empties a record left by an earlier run.
    if (FILE* f = std::fopen(recordPath_.c_str(), "w")) std::fclose(f);
  }
  Parse(script);
}

// This lets outside code add its own lines to the record.
void ScriptedPresenter::Note(const std::string& line) { Write(line); }

void ScriptedPresenter::Write(const std::string& line) {
  // Every line is also kept in `record_`, even when there is no record file.
  record_.push_back(line);
  if (recordPath_.empty()) return;
  // Opened for each line, so the record is complete however the process ends.
  if (FILE* f = std::fopen(recordPath_.c_str(), "a")) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

// The action starts at words[first]. `close` takes nothing, `click` takes exactly one id, and
// `settext` takes an id followed by the rest of the line, which may be empty. Ids range from -1 to
// 65535.
bool ScriptedPresenter::ParseAction(const std::vector<std::string>& words, size_t first, const std::string& line,
                                    PresenterAction& action) {
  if (first >= words.size()) return false;
  const std::string& verb = words[first];
  long id = 0;
  if (verb == "close" && words.size() == first + 1) {
    action.What = PresenterAction::Kind::Close;
    return true;
  }
  if (verb == "click" && words.size() == first + 2 && Number(words[first + 1], -1, 65535, id)) {
    action.What = PresenterAction::Kind::Click;
    action.ControlId = static_cast<int>(id);
    return true;
  }
  if (verb == "settext" && words.size() >= first + 2 && Number(words[first + 1], -1, 65535, id)) {
    action.What = PresenterAction::Kind::SetText;
    action.ControlId = static_cast<int>(id);
    // The text comes from the raw line, not from the split words, so blanks and quotes in it are
    // kept.
    action.Text = RestAfterWords(line, first + 2);
    return true;
  }
  return false;
}

void ScriptedPresenter::Parse(const std::string& script) {
  size_t start = 0;
  int number = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(start, end - start);
    start = end + 1;
    number++;
    // The carriage return of a CRLF script is removed before the line is split.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool unbalanced = false;
    std::vector<std::string> words = Words(line, unbalanced);
    // Blank lines are skipped, and so are lines whose first word starts with '#', even inside
    // quotes. An unbalanced line is not skipped, so it can be reported.
    if (!unbalanced && (words.empty() || words[0][0] == '#')) continue;

    bool ok = !unbalanced;
    long count = 0;
    // An unbalanced line matches none of the forms and is reported below.
    if (!ok) {
    } else if (words[0] == "messagebox") {
      int answer = words.size() == 3 && words[1] == "answer" ? AnswerByName(words[2]) : 0;
      ok = answer != 0;
      if (ok) answers_.push_back(answer);
    } else if (words[0] == "browse") {
      std::string path = RestAfterWords(line, 1);
      ok = !path.empty();
      // The word "cancel" queues an empty path. BrowseForFolder later consumes it and returns
      // false.
      if (ok) folders_.push_back(path == "cancel" ? std::string() : path);
    } else if (words[0] == "openfile") {
      std::string path = RestAfterWords(line, 1);
      ok = !path.empty();
      if (ok) files_.push_back(path == "cancel" ? std::string() : path);
    } else if (words[0] == "pump") {
      PumpTrigger trigger;
      // Form "pump N action": the action becomes due after N pump calls since the last pump action
      // fired.
      ok = words.size() >= 3 && Number(words[1], 1, 100000000, count) && ParseAction(words, 2, line, trigger.Action);
      trigger.Pumps = count;
      if (ok) pumpActions_.push_back(trigger);
    } else if (words[0] == "onlog") {
      PumpTrigger trigger;
      // Form "onlog TEXT action": the action becomes due once a log line containing TEXT has been
      // seen.
      ok = words.size() >= 3 && !words[1].empty() && ParseAction(words, 2, line, trigger.Action);
      if (ok) {
        trigger.LogText = words[1];
        pumpActions_.push_back(trigger);
      }
    } else {
      // Any other first word is taken as a dialog name, followed by an action, and queued for that
      // dialog.
      PresenterAction action;
      ok = ParseAction(words, 1, line, action);
      if (ok) dialogActions_[words[0]].push_back(action);
    }
    // A rejected line is recorded with its 1-based number and its quoted text.
    if (!ok) Write("script " + std::to_string(number) + ": " + Quoted(line.c_str()));
  }
}

// Returns true only when the action may be carried out, recording it either way. A close is always
// admitted. A click or settext needs a control that exists, is enabled and is visible.
bool ScriptedPresenter::Admit(HWND dialog, const PresenterAction& action) {
  std::string where = Where(dialog);
  if (action.What == PresenterAction::Kind::Close) {
    Write("action " + where + " close");
    return true;
  }
  std::string verb = action.What == PresenterAction::Kind::Click ? "click" : "settext";
  std::string described = where + " " + verb + " " + std::to_string(action.ControlId);
  HWND control = GetDlgItem(dialog, action.ControlId);
  const char* reason = nullptr;
  if (control == nullptr) {
    reason = "no such control";
  } else if (!IsWindowEnabled(control)) {
    reason = "disabled";
  } else if (!IsWindowVisible(control)) {
    reason = "hidden";
  }
  if (reason != nullptr) {
    Write("ignored " + described + " (" + reason + ")");
    return false;
  }
  if (action.What == PresenterAction::Kind::SetText) described.append(" ").append(Quoted(action.Text.c_str()));
  Write("action " + described);
  return true;
}

void ScriptedPresenter::DialogShown(HWND dialog) {
  // The record gets the dialog title first, then one line per child in window order, then the
  // dialog's size and reading direction.
  Write("dialog " + Where(dialog) + " " + Quoted(WindowText(dialog).c_str()));
  std::string name = Where(dialog);
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    char className[64];
    if (GetClassNameA(child, className, sizeof className) == 0) className[0] = 0;
    std::string line = "control " + name + " " + std::to_string(GetDlgCtrlID(child)) + " " + className + " " +
                       Quoted(WindowText(child).c_str());
    if (!IsWindowEnabled(child)) line += " disabled";
    // This checks the control's own style bit, so the result does not depend on whether the parent
    // is shown.
    if ((GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE) == 0) line += " hidden";
    Write(line);
  }
  // Size and reading direction, as a translated module may change them.
  RECT rect{};
  GetWindowRect(dialog, &rect);
  bool rightToLeft = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  Write("layout " + name + " " + std::to_string(rect.right - rect.left) + " " +
        std::to_string(rect.bottom - rect.top) + (rightToLeft ? " rtl" : " ltr"));
}

void ScriptedPresenter::DialogEnded(HWND dialog, INT_PTR result) {
  Write("end " + Where(dialog) + " " + std::to_string(static_cast<long long>(result)));
}

void ScriptedPresenter::TextChanged(HWND window) {
  Write((IsDialog(window) ? "title " : "text ") + Where(window) + " " + Quoted(WindowText(window).c_str()));
}

void ScriptedPresenter::EnabledChanged(HWND window, bool enabled) {
  Write("enable " + Where(window) + (enabled ? " 1" : " 0"));
}

void ScriptedPresenter::VisibleChanged(HWND window, bool visible) {
  Write("visible " + Where(window) + (visible ? " 1" : " 0"));
}

void ScriptedPresenter::LineAdded(HWND control, const char* text, bool bold, long color) {
  std::string line = "log " + Where(control);
  if (bold) line += " bold";
  // A negative colour means no colour was given.
  if (color >= 0) {
    COLORREF c = static_cast<COLORREF>(color);
    // Any strongly red colour is written simply as "red", so shades of red give the same record.
    // For example, RGB(200, 30, 0) is "red" and RGB(0, 128, 0) is "color=008000".
    if (GetRValue(c) >= 0x80 && GetGValue(c) < 0x40 && GetBValue(c) < 0x40) {
      line += " red";
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, " color=%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
      line += hex;
    }
  }
  Write(line + " " + Quoted(text));
  // Only the pump action next in line watches the log.
  if (!pumpActions_.empty() && !pumpActions_.front().LogText.empty() &&
      std::strstr(text, pumpActions_.front().LogText.c_str()) != nullptr)
    logSeen_ = true;
}

void ScriptedPresenter::ProgressChanged(HWND control, int position) {
  Write("progress " + Where(control) + " " + std::to_string(position));
}

void ScriptedPresenter::MessageBoxShown(HWND, const char* text, const char* caption, UINT type, int answer) {
  char typeText[16];
  std::snprintf(typeText, sizeof typeText, "0x%x", type);
  Write("messagebox " + Quoted(caption) + " " + Quoted(text) + " " + typeText + " -> " + std::to_string(answer));
}

void ScriptedPresenter::FolderChosen(HWND, const char* title, const char* path) {
  Write("browse " + Quoted(title) + " -> " + (path != nullptr ? Quoted(path) : std::string("cancel")));
}

// The queue is found by the dialog's name. An action that Admit refuses is dropped and the next
// one is tried, so one call may use up several actions.
bool ScriptedPresenter::NextAction(HWND dialog, PresenterAction& action) {
  auto it = dialogActions_.find(DialogNameOf(dialog));
  while (it != dialogActions_.end() && !it->second.empty()) {
    action = it->second.front();
    it->second.pop_front();
    if (Admit(dialog, action)) return true;
  }
  return false;
}

bool ScriptedPresenter::PumpAction(HWND dialog, PresenterAction& action) {
  // Only the front trigger is checked; later triggers wait even if they are already due.
  if (pumpActions_.empty()) return false;
  PumpTrigger& next = pumpActions_.front();
  // Every call is counted, including calls with no dialog.
  pumpsSinceLast_++;
  bool due = next.LogText.empty() ? pumpsSinceLast_ >= next.Pumps : logSeen_;
  // A trigger that is due stays queued while there is no dialog, and fires on the first call that
  // has one.
  if (!due || dialog == nullptr) return false;
  // The trigger is used up even if Admit refuses its action, and both counters start over for the
  // next trigger.
  action = next.Action;
  pumpActions_.pop_front();
  pumpsSinceLast_ = 0;
  logSeen_ = false;
  return Admit(dialog, action);
}

int ScriptedPresenter::AnswerMessageBox(HWND, const char*, const char*, UINT) {
  // A return of 0 means no scripted answer is left.
  if (answers_.empty()) return 0;
  int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

bool ScriptedPresenter::ChooseFile(HWND, const char*, const char*, std::string& path) {
  if (files_.empty()) return false;
  path = files_.front();
  files_.pop_front();
  // A queued cancel, stored as an empty path, is used up and returns false, the same as an empty
  // queue.
  return !path.empty();
}

void ScriptedPresenter::FileChosen(HWND, const char* title, const char* path) {
  Write("openfile " + Quoted(title) + " -> " + (path != nullptr ? Quoted(path) : std::string("cancel")));
}

bool ScriptedPresenter::BrowseForFolder(HWND, const char*, std::string& path) {
  if (folders_.empty()) return false;
  path = folders_.front();
  folders_.pop_front();
  // A queued cancel is used up and returns false, the same as an empty queue.
  return !path.empty();
}

// Nothing happens unless at least one of the two variables is non-empty. A record path alone gives
// a presenter with no actions.
void UseScriptedPresenterFromEnvironment() {
  const char* scriptPath = std::getenv("TAVSFX_PRESENTER");
  const char* recordPath = std::getenv("TAVSFX_RECORD");
  if ((scriptPath == nullptr || *scriptPath == 0) && (recordPath == nullptr || *recordPath == 0)) return;
  std::string script;
  bool unreadable = false;
  if (scriptPath != nullptr && *scriptPath != 0) {
    FILE* f = std::fopen(scriptPath, "rb");
    if (f == nullptr) {
      unreadable = true;
    } else {
      char buffer[4096];
      size_t n;
      while (script.size() < kMaxScriptBytes && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) script.append(buffer, n);
      if (script.size() > kMaxScriptBytes) script.resize(kMaxScriptBytes);
      std::fclose(f);
    }
  }
  // The presenter is static because SetPresenter keeps a pointer to it. It is built on the first
  // call only, so later calls keep the first script.
  static ScriptedPresenter presenter(script, recordPath != nullptr ? recordPath : "");
  // Nothing to read: the run goes on with no actions, and the record says why.
  if (unreadable) presenter.Note("script 0: cannot read " + Quoted(scriptPath));
  SetPresenter(&presenter);
}
