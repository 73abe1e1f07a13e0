// The in-memory window model behind platform/posix/win_ui.h: windows and their
// controls' state, dialogs from registered templates with their modal loops,
// the message queue, and the presenter that stands in for the user.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/shim_internal.h"
#include "platform/presenter.h"

namespace {

// Picks the built-in behaviour of a window. Custom is used for registered classes with their own
// procedure. Plain is used for unknown class names, which get only the default handling.
enum class Kind { Plain, Dialog, Button, Static, Edit, RichEdit, ComboBox, Progress, Custom };

// Screen and dialog geometry (see win_ui.h).
constexpr int kScreenWidth = 1024;
// kFrame and kCaption give the size of a top-level window's frame. ClientOrigin, FrameSize and
// GetSystemMetrics all use them.
constexpr int kScreenHeight = 768;
constexpr int kFrame = 3;
constexpr int kCaption = 19;
// Dialog units convert to pixels as x*6/4 and y*13/8 (see DialogRectToPixels).
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

// Default text limits of the controls before the program sets one.
constexpr size_t kDefaultEditLimit = 32767;
// The limit that EM_EXLIMITTEXT sets when its value is zero or negative.
constexpr size_t kRichEditDefaultExLimit = 65536;
// The limit that EM_LIMITTEXT sets when wParam is 0, meaning no limit.
constexpr size_t kEditNoLimit = 0x7FFFFFFE;

// A posted user text travels as this private message: wParam names the text
// kept in `PostedTexts`, which is turned into WM_SETTEXT when dispatched. A
// text posted and removed without being dispatched is dropped at the next
// dispatch of any text (the table never grows past what is queued).
constexpr UINT kTypedTextMessage = WM_APP + 0x3FFF;

// Dummy handles of resources and fonts: never dereferenced, only compared.
HFONT const kDialogFont = reinterpret_cast<HFONT>(static_cast<uintptr_t>(0xF0A7));
// Returned by GetModuleHandleA(nullptr) and by GWLP_HINSTANCE, and passed as the instance of
// dialog controls.
HINSTANCE const kModuleInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));

// Format of one rich edit character. When AutoColor is set, Color is not used for display and is
// reported as 0.
struct CharStyle {
  bool Bold = false;
  bool AutoColor = true;
  COLORREF Color = 0;
  bool operator==(const CharStyle&) const = default;
};

// One record for every kind of window. The fields of other kinds stay at their defaults.
struct Window {
  // The handle's value. It is never reused, because NextNumber only grows.
  uintptr_t Number = 0;
  Kind What = Kind::Plain;
  std::string ClassName;
  std::string Text;
  // Parent is set only for WS_CHILD windows, and Owner only for the others (see NewWindow).
  HWND Parent = nullptr;  // child windows
  HWND Owner = nullptr;   // top-level windows
  std::vector<HWND> Children;  // z-order, top first (creation order)
  int Id = 0;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  RECT Rect{};  // in the parent's client coordinates; screen for top-level windows
  LONG_PTR UserData = 0;
  // Byte-addressed storage for the positive GetWindowLongPtr indexes. Dialogs get three LONG_PTR
  // slots.
  std::vector<uint8_t> Extra;  // window extra bytes (dialogs: DWLP_ slots)
  DLGPROC DialogProc = nullptr;
  WNDPROC WindowProc = nullptr;
  HFONT Font = nullptr;
  HICON BigIcon = nullptr;
  HICON SmallIcon = nullptr;
  HGDIOBJ Image = nullptr;
  // Destroyed is set after WM_NCDESTROY. Destroying stops a second DestroyTree from entering while
  // the first is running.
  bool Destroyed = false;
  bool Destroying = false;

  // Dialogs.
  std::string TemplateName;
  // Set by EndDialog. The modal loop in DialogBoxParamA checks these flags and leaves when Ended
  // is set.
  bool Ended = false;
  INT_PTR EndResult = 0;
  // Only the first showing of a dialog is reported as DialogShown.
  bool EverShown = false;
  // Set when IdleStep has posted WM_CLOSE. A later idle step with no action then ends the dialog.
  bool CloseAttempted = false;

  // Edit and rich edit.
  size_t SelStart = 0;
  size_t SelEnd = 0;
  size_t Limit = kDefaultEditLimit;
  // In a rich edit it has the same length as Text. In a plain edit it stays empty.
  std::vector<CharStyle> Styles;  // rich edit only: one per character
  CharStyle DefaultStyle;
  CharStyle InsertStyle;  // style of the next inserted text
  COLORREF Background = 0;

  // Combobox.
  std::vector<std::string> Items;
  // Index into Items, or CB_ERR when nothing is selected.
  int CurSel = CB_ERR;
  bool Checked = false;

  // Progress bar.
  int RangeMin = 0;
  int RangeMax = 100;
  int Position = 0;
};

// A class registered by the program. Atoms are given from 0xC000 upward.
struct WindowClass {
  std::string Name;
  WNDPROC Procedure = nullptr;
  int ExtraBytes = 0;
  ATOM Atom = 0;
};

// Holds its own copies of every string, so the caller's template does not need to outlive
// registration.
struct DialogTemplateCopy {
  std::string Name;
  std::string Title;
  DWORD Style = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  struct Control {
    std::string Text;
    int Id;
    std::string ClassName;
    DWORD Style;
    int X, Y, Width, Height;
  };
  std::vector<Control> Controls;
};

// Owns every live window, keyed by handle value. A destroyed window leaves this map, so Find fails
// for its handle at once.
std::map<uintptr_t, std::unique_ptr<Window>> Windows;
// Destroyed windows stay allocated while a message is being delivered, so a
// Window* held across a call into a window procedure stays readable; each
// holder checks Destroyed afterwards.
std::vector<std::unique_ptr<Window>> Graveyard;
// Depth of nested Deliver and DestroyTree calls. The graveyard is freed only when it falls back to
// 0.
int DeliveryDepth = 0;
// Handles start at 0x1000 and step by 4. A stale handle never finds a newer window.
uintptr_t NextNumber = 0x1000;
// Top-level windows in creation order. GetWindow and FindWindowExA walk them like siblings.
std::vector<HWND> TopLevel;
// Running modal dialogs, the innermost last. Entries of destroyed dialogs are dropped lazily by
// InnermostDialog.
std::vector<HWND> ModalStack;
// Posted messages, first in first out. A message with a null hwnd is a thread message such as
// WM_QUIT.
std::deque<MSG> Queue;
// Texts of pending kTypedTextMessage posts, keyed by their wParam.
std::map<WPARAM, std::string> PostedTexts;
WPARAM NextPostedText = 1;
// Only recorded by SetFocus and cleared when that window is destroyed.
HWND FocusWindow = nullptr;
std::vector<WindowClass> Classes;
ATOM NextAtom = 0xC000;
// Keyed by the upper-cased template name, so lookups ignore case. "#101" stands for the integer
// resource 101.
std::map<std::string, DialogTemplateCopy> Templates;

HWND HandleOf(const Window* w) { return reinterpret_cast<HWND>(w->Number); }

// Sets ERROR_INVALID_WINDOW_HANDLE on a miss, so every API that fails through Find reports that
// error.
Window* Find(HWND handle) {
  auto it = Windows.find(reinterpret_cast<uintptr_t>(handle));
  if (it == Windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return it->second.get();
}

// Converts ASCII letters only. A null text gives "".
std::string Upper(const char* text) {
  std::string s = text != nullptr ? text : "";
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool SameNoCase(const std::string& a, const char* b) { return b != nullptr && strcasecmp(a.c_str(), b) == 0; }

// Built-in classes by their registered names; the name kept is the one
// GetClassNameA reports.
Kind KindOfClass(const char* name, std::string& canonical) {
  static const struct {
    const char* name;
    Kind what;
  } kBuiltIn[] = {{"Button", Kind::Button},
                  {"Static", Kind::Static},
                  {"Edit", Kind::Edit},
                  {"RICHEDIT", Kind::RichEdit},
                  {"RichEdit20A", Kind::RichEdit},
                  {"RichEdit20W", Kind::RichEdit},
                  {"RICHEDIT50W", Kind::RichEdit},
                  {"ComboBox", Kind::ComboBox},
                  {"msctls_progress32", Kind::Progress},
                  {"#32770", Kind::Dialog}};
  for (const auto& b : kBuiltIn) {
    if (strcasecmp(b.name, name) == 0) {
      canonical = b.name;
      return b.what;
    }
  }
  canonical = name;
  return Kind::Plain;
}

// An integer-form name is matched against atoms. A string name is matched against names, ignoring
// case.
const WindowClass* FindClass(const char* name) {
  for (const WindowClass& c : Classes) {
    if (IS_INTRESOURCE(name) ? c.Atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                             : strcasecmp(c.Name.c_str(), name) == 0)
      return &c;
  }
  return nullptr;
}

// Falls back to the top-level list when the parent cannot be found.
std::vector<HWND>& SiblingsOf(Window* w) {
  if (w->Parent != nullptr) {
    if (Window* parent = Find(w->Parent)) return parent->Children;
  }
  return TopLevel;
}

void Unlink(Window* w) {
  std::vector<HWND>& siblings = SiblingsOf(w);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), HandleOf(w)), siblings.end());
}

// Origin of the client area in screen coordinates.
POINT ClientOrigin(const Window* w) {
  POINT origin{w->Rect.left, w->Rect.top};
  if (w->Parent != nullptr) {
    auto it = Windows.find(reinterpret_cast<uintptr_t>(w->Parent));
    if (it != Windows.end()) {
      POINT p = ClientOrigin(it->second.get());
      origin.x += p.x;
      origin.y += p.y;
    }
    return origin;
  }
  // Any of these style bits gives the 3-pixel frame on each side.
  if (w->Style & (WS_CAPTION | WS_DLGFRAME | DS_MODALFRAME)) {
    origin.x += kFrame;
    origin.y += kFrame;
  }
  // WS_CAPTION has two bits, and both must be set for the caption height to count.
  if ((w->Style & WS_CAPTION) == WS_CAPTION) origin.y += kCaption;
  return origin;
}

// Width and height of the frame around the client area (both sides together).
POINT FrameSize(const Window* w) {
  if (w->Parent != nullptr) return POINT{0, 0};
  POINT size{0, 0};
  if (w->Style & (WS_CAPTION | WS_DLGFRAME | DS_MODALFRAME)) size = POINT{2 * kFrame, 2 * kFrame};
  if ((w->Style & WS_CAPTION) == WS_CAPTION) size.y += kCaption;
  return size;
}

// The current presenter. It may be null, and every caller checks for that.
Presenter* Shown() { return CurrentPresenter(); }

// --- Control state with notifications ---

void SetVisibleState(Window* w, bool visible) {
  bool was = (w->Style & WS_VISIBLE) != 0;
  if (visible) {
    w->Style |= WS_VISIBLE;
  } else {
    w->Style &= ~static_cast<DWORD>(WS_VISIBLE);
  }
  if (was == visible) return;
  Presenter* p = Shown();
  if (p == nullptr) return;
  if (w->What == Kind::Dialog && visible && !w->EverShown) {
    w->EverShown = true;
    p->DialogShown(HandleOf(w));
    return;
  }
  p->VisibleChanged(HandleOf(w), visible);
}

// Reports to the presenter only a real change of the enabled state.
void SetEnabledState(Window* w, bool enabled) {
  bool was = (w->Style & WS_DISABLED) == 0;
  if (enabled) {
    w->Style &= ~static_cast<DWORD>(WS_DISABLED);
  } else {
    w->Style |= WS_DISABLED;
  }
  if (was != enabled && Shown() != nullptr) Shown()->EnabledChanged(HandleOf(w), enabled);
}

// Every text set, even an unchanged one, resets an edit's selection. In a rich edit it also resets
// every character to the default style. TextChanged is sent only when the text differs.
void SetTextState(Window* w, const char* text) {
  std::string value = text != nullptr ? text : "";
  bool changed = value != w->Text;
  w->Text = std::move(value);
  if (w->What == Kind::Edit || w->What == Kind::RichEdit) {
    w->Styles.assign(w->What == Kind::RichEdit ? w->Text.size() : 0, w->DefaultStyle);
    w->SelStart = w->SelEnd = 0;
    w->InsertStyle = w->DefaultStyle;
  }
  if (changed && Shown() != nullptr) Shown()->TextChanged(HandleOf(w));
}

// Copies at most capacity-1 bytes and always ends them with a NUL. It returns the number of bytes
// copied. Example: "Hello" with capacity 4 gives "Hel" and 3.
LRESULT CopyTextOut(const std::string& text, WPARAM capacity, LPARAM buffer) {
  char* out = reinterpret_cast<char*>(buffer);
  if (out == nullptr || capacity == 0) return 0;
  size_t n = std::min<size_t>(text.size(), static_cast<size_t>(capacity) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

// --- Messages ---

LRESULT Deliver(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);

// Freeing waits for the outermost delivery, because an outer caller may still hold a Window* of a
// destroyed window.
void CollectGraveyard() {
  if (DeliveryDepth == 0) Graveyard.clear();
}

// Order: WM_DESTROY to the window, then the whole tree of each child, then WM_NCDESTROY, and only
// then unlinking and moving to the graveyard.
void DestroyTree(Window* w) {
  if (w->Destroyed || w->Destroying) return;
  w->Destroying = true;
  // Held like a delivery, so that no window of the tree is freed before the
  // whole tree is gone.
  DeliveryDepth++;
  HWND handle = HandleOf(w);
  Deliver(handle, WM_DESTROY, 0, 0);
  // A copy, because each destroyed child unlinks itself from w->Children during the loop.
  std::vector<HWND> children = w->Children;
  for (HWND child : children)
    if (Window* c = Find(child)) DestroyTree(c);
  Deliver(handle, WM_NCDESTROY, 0, 0);
  DeliveryDepth--;
  w->Destroyed = true;
  Unlink(w);
  if (FocusWindow == handle) FocusWindow = nullptr;
  // The Window object moves to the graveyard instead of being freed, so pointers held by callers
  // stay readable until CollectGraveyard.
  auto it = Windows.find(w->Number);
  if (it != Windows.end()) {
    Graveyard.push_back(std::move(it->second));
    Windows.erase(it);
  }
}

// Signed 32-bit value of a WPARAM/LPARAM the program passed as an int.
int AsInt(uintptr_t value) { return static_cast<int>(static_cast<uint32_t>(value)); }

// Keeps 0 <= SelStart <= SelEnd <= size, swapping a reversed pair.
void ClampSelection(Window* w) {
  w->SelStart = std::min(w->SelStart, w->Text.size());
  w->SelEnd = std::min(w->SelEnd, w->Text.size());
  if (w->SelStart > w->SelEnd) std::swap(w->SelStart, w->SelEnd);
}

// Typed text takes the style of the character before the caret. At the start of the text it takes
// the default style.
CharStyle StyleBefore(const Window* w, size_t position) {
  if (position == 0 || w->Styles.empty()) return w->DefaultStyle;
  return w->Styles[std::min(position, w->Styles.size()) - 1];
}

// EM_SETSEL rules: a start of -1 collapses the selection to its end, and (0, -1) selects
// everything. Any other negative value means the end of the text. Example: (5, 2) is swapped to
// (2, 5).
void SetSelection(Window* w, int start, int end) {
  if (start == -1) {
    w->SelStart = w->SelEnd;  // deselect, keeping the caret
  } else if (start == 0 && end == -1) {
    w->SelStart = 0;
    w->SelEnd = w->Text.size();
  } else {
    w->SelStart = start < 0 ? w->Text.size() : static_cast<size_t>(start);
    w->SelEnd = end < 0 ? w->Text.size() : static_cast<size_t>(end);
  }
  ClampSelection(w);
  if (w->What == Kind::RichEdit) w->InsertStyle = StyleBefore(w, w->SelStart);
}

// Reports each line finished by a line break inside [from, to) of the text.
void ReportFinishedLines(Window* w, size_t from, size_t to) {
  // Only lines ended by an inserted '\n' are reported. A line still open waits until its line
  // break arrives.
  Presenter* p = Shown();
  if (p == nullptr) return;
  for (size_t i = from; i < to; i++) {
    if (w->Text[i] != '\n') continue;
    // The line begins after the previous '\n' in the whole text, so it may start before `from`.
    // Example: "ab" and then "c\n" inserted reports "abc".
    size_t begin = 0;
    if (i > 0) {
      size_t previous = w->Text.rfind('\n', i - 1);
      if (previous != std::string::npos) begin = previous + 1;
    }
    size_t end = i;
    // A trailing '\r' is left out of the reported line.
    if (end > begin && w->Text[end - 1] == '\r') end--;
    bool bold = false;
    long color = -1;
    // The line counts as bold when any of its characters is bold. Its colour is that of the first
    // character with an explicit colour, and -1 when there is none.
    for (size_t k = begin; k < end && k < w->Styles.size(); k++) {
      bold = bold || w->Styles[k].Bold;
      if (color == -1 && !w->Styles[k].AutoColor) color = static_cast<long>(w->Styles[k].Color);
    }
    std::string line = w->Text.substr(begin, end - begin);
    p->LineAdded(HandleOf(w), line.c_str(), bold, color);
  }
}

LRESULT ReplaceSelection(Window* w, const char* text) {
  ClampSelection(w);
  std::string inserted = text != nullptr ? text : "";
  // Example: with Limit 10, 8 characters of text and 2 selected, 6 are kept and 4 fit, so
  // inserting "abcdef" inserts "abcd".
  size_t kept = w->Text.size() - (w->SelEnd - w->SelStart);
  size_t room = w->Limit > kept ? w->Limit - kept : 0;
  if (inserted.size() > room) inserted.resize(room);
  w->Text.replace(w->SelStart, w->SelEnd - w->SelStart, inserted);
  if (w->What == Kind::RichEdit) {
    // The removed characters' styles go, and the inserted ones take InsertStyle, so Styles stays
    // the same length as Text.
    w->Styles.erase(w->Styles.begin() + static_cast<ptrdiff_t>(std::min(w->SelStart, w->Styles.size())),
                    w->Styles.begin() + static_cast<ptrdiff_t>(std::min(w->SelEnd, w->Styles.size())));
    w->Styles.insert(w->Styles.begin() + static_cast<ptrdiff_t>(std::min(w->SelStart, w->Styles.size())),
                     inserted.size(), w->InsertStyle);
  }
  size_t from = w->SelStart;
  // The caret ends up just after the inserted text, with nothing selected.
  w->SelStart = w->SelEnd = from + inserted.size();
  ReportFinishedLines(w, from, from + inserted.size());
  return 0;
}

// Size and face are fixed values, so every call reports all four mask bits before any are removed.
void FillCharFormat(const CharStyle& style, CHARFORMATA* format) {
  format->dwMask = CFM_BOLD | CFM_COLOR | CFM_FACE | CFM_SIZE;
  format->dwEffects = (style.Bold ? CFE_BOLD : 0) | (style.AutoColor ? CFE_AUTOCOLOR : 0);
  format->yHeight = 160;
  format->yOffset = 0;
  format->crTextColor = style.AutoColor ? 0 : style.Color;
  format->bCharSet = 0;
  format->bPitchAndFamily = 0;
  std::memset(format->szFaceName, 0, sizeof format->szFaceName);
  std::strcpy(format->szFaceName, "MS Sans Serif");
}

// Only the properties named in dwMask change. Setting the colour also sets or clears AutoColor
// from dwEffects.
CharStyle Apply(CharStyle style, const CHARFORMATA& format) {
  if (format.dwMask & CFM_BOLD) style.Bold = (format.dwEffects & CFE_BOLD) != 0;
  if (format.dwMask & CFM_COLOR) {
    style.AutoColor = (format.dwEffects & CFE_AUTOCOLOR) != 0;
    style.Color = format.crTextColor;
  }
  return style;
}

// Sets `handled` to false for messages that it does not know, so EditMessage then tries its own.
LRESULT RichEditMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case EM_EXLIMITTEXT:
      w->Limit = lParam <= 0 ? kRichEditDefaultExLimit : static_cast<size_t>(lParam);
      return 0;
    case EM_SETBKGNDCOLOR: {
      COLORREF previous = w->Background;
      w->Background = static_cast<COLORREF>(lParam);
      return static_cast<LRESULT>(previous);
    }
    case EM_GETCHARFORMAT: {
      auto* format = reinterpret_cast<CHARFORMATA*>(lParam);
      // A null format, or one whose cbSize is too small, gets 0 and is left untouched.
      if (format == nullptr || format->cbSize < sizeof(CHARFORMATA)) return 0;
      if (wParam & SCF_SELECTION) {
        ClampSelection(w);
        // An empty selection reports the style that the next typed text would get.
        if (w->SelStart == w->SelEnd) {
          FillCharFormat(w->InsertStyle, format);
          return static_cast<LRESULT>(format->dwMask);
        }
        const CharStyle first = w->Styles[w->SelStart];
        FillCharFormat(first, format);
        // A property that differs inside the selection is not reported.
        for (size_t i = w->SelStart; i < w->SelEnd; i++) {
          if (w->Styles[i].Bold != first.Bold) format->dwMask &= ~CFM_BOLD;
          if (w->Styles[i].AutoColor != first.AutoColor || w->Styles[i].Color != first.Color)
            format->dwMask &= ~CFM_COLOR;
        }
        return static_cast<LRESULT>(format->dwMask);
      }
      FillCharFormat(w->DefaultStyle, format);
      return static_cast<LRESULT>(format->dwMask);
    }
    case EM_SETCHARFORMAT: {
      const auto* format = reinterpret_cast<const CHARFORMATA*>(lParam);
      if (format == nullptr || format->cbSize < sizeof(CHARFORMATA)) return 0;
      // SCF_ALL restyles every character and the insertion style. SCF_SELECTION restyles the
      // selected characters, or only the insertion style when the selection is empty. Any other
      // wParam changes DefaultStyle, which SetTextState and StyleBefore use.
      if (wParam & SCF_ALL) {
        for (CharStyle& s : w->Styles) s = Apply(s, *format);
        w->InsertStyle = Apply(w->InsertStyle, *format);
      } else if (wParam & SCF_SELECTION) {
        ClampSelection(w);
        if (w->SelStart == w->SelEnd) {
          w->InsertStyle = Apply(w->InsertStyle, *format);
        } else {
          for (size_t i = w->SelStart; i < w->SelEnd; i++) w->Styles[i] = Apply(w->Styles[i], *format);
        }
      } else {
        w->DefaultStyle = Apply(w->DefaultStyle, *format);
      }
      return TRUE;
    }
    default:
      handled = false;
      return 0;
  }
}

LRESULT EditMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (w->What == Kind::RichEdit) {
    LRESULT r = RichEditMessage(w, message, wParam, lParam, handled);
    if (handled) return r;
  }
  handled = true;
  switch (message) {
    case EM_SETSEL:
      SetSelection(w, AsInt(wParam), AsInt(static_cast<uintptr_t>(lParam)));
      return TRUE;
    case EM_GETSEL: {
      ClampSelection(w);
      // Each non-null pointer receives its offset, whatever the return value.
      if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(w->SelStart);
      if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(w->SelEnd);
      // MAKELONG packs only 16 bits per offset, so larger offsets make the result -1. The pointers
      // still hold them.
      if (w->SelStart > 0xFFFF || w->SelEnd > 0xFFFF) return -1;
      return MAKELONG(w->SelStart, w->SelEnd);
    }
    case EM_REPLACESEL:
      return ReplaceSelection(w, reinterpret_cast<const char*>(lParam));
    case EM_LIMITTEXT:
      w->Limit = wParam == 0 ? kEditNoLimit : static_cast<size_t>(wParam);
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(w->Limit);
    // Accepted but not stored. The presenter reads the text, not a masked form.
    case EM_SETPASSWORDCHAR:
      return 0;
    case EM_SETREADONLY:
      if (wParam) {
        w->Style |= ES_READONLY;
      } else {
        w->Style &= ~static_cast<DWORD>(ES_READONLY);
      }
      return TRUE;
    default:
      handled = false;
      return 0;
  }
}

LRESULT ComboMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  // Decoded once for every message. `valid` matters only to those that take an index.
  int index = AsInt(wParam);
  bool valid = index >= 0 && static_cast<size_t>(index) < w->Items.size();
  switch (message) {
    case CB_ADDSTRING:
      w->Items.emplace_back(lParam != 0 ? reinterpret_cast<const char*>(lParam) : "");
      return static_cast<LRESULT>(w->Items.size() - 1);
    case CB_GETCOUNT:
      return static_cast<LRESULT>(w->Items.size());
    case CB_GETCURSEL:
      return w->CurSel;
    case CB_SETCURSEL:
      // An out-of-range index clears both the selection and the shown text.
      if (!valid) {
        w->CurSel = CB_ERR;
        SetTextState(w, "");
        return CB_ERR;
      }
      w->CurSel = index;
      SetTextState(w, w->Items[static_cast<size_t>(index)].c_str());
      return index;
    case CB_GETLBTEXTLEN:
      return valid ? static_cast<LRESULT>(w->Items[static_cast<size_t>(index)].size()) : CB_ERR;
    case CB_GETLBTEXT:
      // Win32 gives no buffer size here: the caller sized it with CB_GETLBTEXTLEN.
      if (!valid || lParam == 0) return CB_ERR;
      std::strcpy(reinterpret_cast<char*>(lParam), w->Items[static_cast<size_t>(index)].c_str());
      return static_cast<LRESULT>(w->Items[static_cast<size_t>(index)].size());
    // The shown text is left as it is.
    case CB_RESETCONTENT:
      w->Items.clear();
      w->CurSel = CB_ERR;
      return 0;
    case CB_LIMITTEXT:
      return TRUE;
    default:
      handled = false;
      return 0;
  }
}

LRESULT ProgressMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  // Clamps into the range whatever order its bounds are in. The presenter hears only of real
  // changes. The return value is the old position, as PBM_SETPOS and PBM_DELTAPOS report it.
  auto setPosition = [w](int position) {
    int previous = w->Position;
    w->Position = std::clamp(position, std::min(w->RangeMin, w->RangeMax), std::max(w->RangeMin, w->RangeMax));
    if (w->Position != previous && Shown() != nullptr) Shown()->ProgressChanged(HandleOf(w), w->Position);
    return previous;
  };
  switch (message) {
    // Changing the range clamps the current position into it. Example: at position 80, a new range
    // of 0..50 moves the bar to 50 and reports the move.
    case PBM_SETRANGE: {
      LRESULT previous = MAKELONG(w->RangeMin, w->RangeMax);
      w->RangeMin = LOWORD(lParam);
      w->RangeMax = HIWORD(lParam);
      setPosition(w->Position);
      return previous;
    }
    case PBM_SETRANGE32: {
      LRESULT previous = MAKELONG(w->RangeMin, w->RangeMax);
      w->RangeMin = AsInt(wParam);
      w->RangeMax = AsInt(static_cast<uintptr_t>(lParam));
      setPosition(w->Position);
      return previous;
    }
    case PBM_SETPOS:
      return setPosition(AsInt(wParam));
    case PBM_DELTAPOS:
      return setPosition(w->Position + AsInt(wParam));
    case PBM_GETPOS:
      return w->Position;
    default:
      handled = false;
      return 0;
  }
}

// Messages that a Static or Button does not list leave `handled` false, so they reach
// DefaultMessage.
LRESULT BuiltInMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = false;
  switch (w->What) {
    case Kind::Edit:
    case Kind::RichEdit:
      return EditMessage(w, message, wParam, lParam, handled);
    case Kind::ComboBox:
      return ComboMessage(w, message, wParam, lParam, handled);
    case Kind::Progress:
      return ProgressMessage(w, message, wParam, lParam, handled);
    case Kind::Static:
      if (message == STM_SETIMAGE || message == STM_SETICON) {
        handled = true;
        HGDIOBJ previous = w->Image;
        w->Image = reinterpret_cast<HGDIOBJ>(message == STM_SETICON ? wParam : static_cast<uintptr_t>(lParam));
        return reinterpret_cast<LRESULT>(previous);
      }
      if (message == STM_GETIMAGE || message == STM_GETICON) {
        handled = true;
        return reinterpret_cast<LRESULT>(w->Image);
      }
      return 0;
    case Kind::Button:
      // The click reaches the parent's procedure at once, as WM_COMMAND with BN_CLICKED, before
      // BM_CLICK returns.
      if (message == BM_CLICK) {
        handled = true;
        // A disabled button ignores the click, as it ignores the mouse.
        if ((w->Style & WS_DISABLED) == 0 && w->Parent != nullptr)
          Deliver(w->Parent, WM_COMMAND, MAKEWPARAM(w->Id, BN_CLICKED), reinterpret_cast<LPARAM>(HandleOf(w)));
        return 0;
      }
      if (message == BM_SETCHECK) {
        handled = true;
        // Any value other than BST_CHECKED unchecks the button.
        w->Checked = wParam == BST_CHECKED;
        return 0;
      }
      if (message == BM_GETCHECK) {
        handled = true;
        return w->Checked ? BST_CHECKED : BST_UNCHECKED;
      }
      return 0;
    default:
      return 0;
  }
}

LRESULT DefaultMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      // Nonzero lets CreateWindowExA go on to WM_CREATE.
      return TRUE;
    case WM_SETTEXT:
      SetTextState(w, reinterpret_cast<const char*>(lParam));
      return TRUE;
    case WM_GETTEXT:
      return CopyTextOut(w->Text, wParam, lParam);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->Text.size());
    case WM_SETFONT:
      w->Font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(w->Font);
    case WM_SETICON: {
      // Any wParam other than ICON_BIG sets the small icon.
      HICON& slot = wParam == ICON_BIG ? w->BigIcon : w->SmallIcon;
      HICON previous = slot;
      slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_CLOSE:
      // When Cancel is disabled, nothing is posted and the dialog stays open. IdleStep then ends
      // it after its own close attempt.
      if (w->What == Kind::Dialog) {
        // The close box is the Cancel button, unless that button is disabled.
        HWND cancel = GetDlgItem(HandleOf(w), IDCANCEL);
        Window* c = cancel != nullptr ? Find(cancel) : nullptr;
        if (c == nullptr || (c->Style & WS_DISABLED) == 0)
          PostMessageA(HandleOf(w), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
      }
      // Windows that are not dialogs are destroyed at once.
      DestroyWindow(HandleOf(w));
      return 0;
    default:
      return 0;
  }
}

// A dialog procedure comes first. Its zero return falls back to the default handling, unless it
// destroyed the window. A registered class's procedure gets no fallback. Built-in controls get
// their own handling, then the default one.
LRESULT Deliver(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(handle);
  if (w == nullptr) return 0;
  // Counted, so that a window destroyed inside its procedure is not freed while `w` is still used
  // below.
  DeliveryDepth++;
  LRESULT result = 0;
  if (w->DialogProc != nullptr) {
    INT_PTR r = w->DialogProc(handle, message, wParam, lParam);
    if (r != 0) {
      result = r;
    } else if (!w->Destroyed) {
      result = DefaultMessage(w, message, wParam, lParam);
    }
  } else if (w->WindowProc != nullptr) {
    result = w->WindowProc(handle, message, wParam, lParam);
  } else {
    bool handled = false;
    result = BuiltInMessage(w, message, wParam, lParam, handled);
    if (!handled && !w->Destroyed) result = DefaultMessage(w, message, wParam, lParam);
  }
  DeliveryDepth--;
  // Frees destroyed windows once the outermost delivery has returned.
  CollectGraveyard();
  return result;
}

// Filtering on a window also takes the messages of its descendants. A thread message (null hwnd)
// never matches a window filter. A range of 0..0 takes every message.
bool Matches(const MSG& m, HWND filter, UINT first, UINT last) {
  if (filter != nullptr && m.hwnd != filter) {
    // A window's filter takes its descendants' messages too.
    Window* w = m.hwnd != nullptr ? Find(m.hwnd) : nullptr;
    bool descendant = false;
    while (w != nullptr && w->Parent != nullptr) {
      if (w->Parent == filter) {
        descendant = true;
        break;
      }
      w = Find(w->Parent);
    }
    if (!descendant) return false;
  }
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// Does not check the handle. PostMessageA does that for the program.
void Post(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = handle;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  Queue.push_back(m);
}

// Turns a presenter's action into the posted input a user would cause.
void PostAction(HWND dialog, const PresenterAction& action) {
  // Close acts on the dialog itself, the same as its close box.
  if (action.What == PresenterAction::Kind::Close) {
    Post(dialog, WM_CLOSE, 0, 0);
    return;
  }
  HWND control = GetDlgItem(dialog, action.ControlId);
  // An action for a control the dialog lacks is dropped.
  if (control == nullptr) return;
  if (action.What == PresenterAction::Kind::Click) {
    Post(control, BM_CLICK, 0, 0);
    return;
  }
  // The text waits in PostedTexts. The queue holds only its key until dispatch turns it into
  // WM_SETTEXT.
  WPARAM key = NextPostedText++;
  PostedTexts[key] = action.Text;
  Post(control, kTypedTextMessage, key, 0);
}

// The modal loop of `dialog` has nothing queued: the user's next action, else
// the close box, else (a dialog that stays open when closed, with nobody left
// to close it) the end with IDCANCEL.
void IdleStep(Window* dialog) {
  PresenterAction action;
  Presenter* p = Shown();
  if (p != nullptr && p->NextAction(HandleOf(dialog), action)) {
    dialog->CloseAttempted = false;
    PostAction(HandleOf(dialog), action);
    return;
  }
  if (!dialog->CloseAttempted) {
    dialog->CloseAttempted = true;
    Post(HandleOf(dialog), WM_CLOSE, 0, 0);
    return;
  }
  EndDialog(HandleOf(dialog), IDCANCEL);
}

// Pops dialogs destroyed from outside their loop, so the result is always a live window or null.
Window* InnermostDialog() {
  while (!ModalStack.empty()) {
    Window* w = Find(ModalStack.back());
    if (w != nullptr) return w;
    ModalStack.pop_back();
  }
  return nullptr;
}

Window* NewWindow(Kind what, const std::string& className, const char* text, DWORD style, DWORD exStyle,
                  HWND parentOrOwner) {
  auto w = std::make_unique<Window>();
  // Each new window takes the next handle value, 4 apart.
  w->Number = NextNumber;
  NextNumber += 4;
  w->What = what;
  w->ClassName = className;
  w->Text = text != nullptr ? text : "";
  w->Style = style;
  w->ExStyle = exStyle;
  if (style & WS_CHILD) {
    w->Parent = parentOrOwner;
  } else {
    w->Owner = parentOrOwner;
  }
  // A rich edit's initial text gets the default style per character, keeping Styles the same
  // length as Text.
  if (what == Kind::RichEdit) {
    w->Styles.assign(w->Text.size(), w->DefaultStyle);
  }
  Window* raw = w.get();
  Windows[raw->Number] = std::move(w);
  // Children are created at the bottom of the z-order: creation order is the
  // order of GW_CHILD / GW_HWNDNEXT, as in a dialog's tab order.
  if (raw->Parent != nullptr) {
    if (Window* parent = Find(raw->Parent)) parent->Children.push_back(HandleOf(raw));
  } else {
    TopLevel.push_back(HandleOf(raw));
  }
  return raw;
}

// Rounds through MulDiv. Example: 100 by 50 dialog units gives 150 by 81 pixels (81.25 rounded).
RECT DialogRectToPixels(int x, int y, int width, int height) {
  RECT r;
  r.left = MulDiv(x, kBaseUnitX, 4);
  r.top = MulDiv(y, kBaseUnitY, 8);
  r.right = r.left + MulDiv(width, kBaseUnitX, 4);
  r.bottom = r.top + MulDiv(height, kBaseUnitY, 8);
  return r;
}

const DialogTemplateCopy* FindTemplate(LPCSTR name) {
  if (name == nullptr) return nullptr;
  std::string key = "#";
  // An integer resource 101 is looked up as "#101", and a string name as its upper-case form.
  // These are the same keys that RegisterDialogTemplate stores.
  key = IS_INTRESOURCE(name) ? key.append(std::to_string(reinterpret_cast<uintptr_t>(name))) : Upper(name);
  auto it = Templates.find(key);
  return it == Templates.end() ? nullptr : &it->second;
}

Window* CreateDialogWindow(const DialogTemplateCopy& t, HWND owner, DLGPROC procedure) {
  // The visible and child bits are removed, so the dialog starts hidden and top-level.
  // DialogBoxParamA shows it after WM_INITDIALOG.
  Window* d = NewWindow(Kind::Dialog, "#32770", t.Title.c_str(), t.Style & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD),
                        0, owner);
  d->TemplateName = t.Name;
  d->DialogProc = procedure;
  // Room for the three DWLP_ slots used through GetWindowLongPtrA and SetWindowLongPtrA.
  d->Extra.assign(3 * sizeof(LONG_PTR), 0);
  RECT client = DialogRectToPixels(t.X, t.Y, t.Width, t.Height);
  // The template gives the client size, so the frame is added on top. Example: with DS_CENTER, a
  // 400-pixel-wide dialog is placed at left (1024-400)/2 = 312.
  POINT frame = FrameSize(d);
  int width = client.right - client.left + frame.x;
  int height = client.bottom - client.top + frame.y;
  int left = client.left;
  int top = client.top;
  if (t.Style & DS_CENTER) {
    left = (kScreenWidth - width) / 2;
    top = (kScreenHeight - height) / 2;
  }
  d->Rect = RECT{left, top, left + width, top + height};
  // The controls are created in template order, which becomes their sibling order and so their tab
  // order.
  for (const auto& c : t.Controls) {
    RECT r = DialogRectToPixels(c.X, c.Y, c.Width, c.Height);
    CreateWindowExA(0, c.ClassName.c_str(), c.Text.c_str(), c.Style | WS_CHILD, r.left, r.top, r.right - r.left,
                    r.bottom - r.top, HandleOf(d), reinterpret_cast<HMENU>(static_cast<intptr_t>(c.Id)),
                    kModuleInstance, nullptr);
  }
  return d;
}

// The first visible, enabled child with WS_TABSTOP, in creation order. It is passed as wParam of
// WM_INITDIALOG.
HWND FirstTabStop(Window* d) {
  for (HWND child : d->Children) {
    Window* c = Find(child);
    if (c != nullptr && (c->Style & WS_TABSTOP) && (c->Style & WS_VISIBLE) && !(c->Style & WS_DISABLED)) return child;
  }
  return nullptr;
}

void DispatchQueued(const MSG& m) {
  if (m.message == kTypedTextMessage) {
    auto it = PostedTexts.find(m.wParam);
    // Its text was already swept away by an earlier dispatch, so the message is dropped.
    if (it == PostedTexts.end()) return;
    std::string text = std::move(it->second);
    PostedTexts.erase(it);
    // Texts whose messages were removed without dispatch are dropped here.
    for (auto stale = PostedTexts.begin(); stale != PostedTexts.end();) {
      bool queued = std::any_of(Queue.begin(), Queue.end(), [&](const MSG& q) {
        return q.message == kTypedTextMessage && q.wParam == stale->first;
      });
      stale = queued ? std::next(stale) : PostedTexts.erase(stale);
    }
    // The text stays alive on this stack until delivery returns, and the control's procedure sees
    // an ordinary WM_SETTEXT.
    Deliver(m.hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return;
  }
  // Thread messages (null hwnd) have no window to go to and are dropped.
  if (m.hwnd != nullptr) Deliver(m.hwnd, m.message, m.wParam, m.lParam);
}

}  // namespace

// --- Dialogs ---

void RegisterDialogTemplate(const DialogTemplate& t) {
  // A missing control class becomes "Static". Registering a name again, in any case, replaces the
  // earlier template.
  DialogTemplateCopy copy;
  copy.Name = t.Name != nullptr ? t.Name : "";
  copy.Title = t.Title != nullptr ? t.Title : "";
  copy.Style = static_cast<DWORD>(t.Style);
  copy.X = t.X;
  copy.Y = t.Y;
  copy.Width = t.Width;
  copy.Height = t.Height;
  for (size_t i = 0; i < t.ControlCount && t.Controls != nullptr; i++) {
    const DialogControlTemplate& c = t.Controls[i];
    copy.Controls.push_back({c.Text != nullptr ? c.Text : "", c.Id, c.ClassName != nullptr ? c.ClassName : "Static",
                             static_cast<DWORD>(c.Style), c.X, c.Y, c.Width, c.Height});
  }
  Templates[Upper(copy.Name.c_str())] = std::move(copy);
}

// Walks up through the parents to the nearest dialog. The result is "" when there is none. The
// pointer stays valid only while that dialog lives.
const char* DialogNameOf(HWND window) {
  Window* w = window != nullptr ? Find(window) : nullptr;
  while (w != nullptr && w->What != Kind::Dialog) w = w->Parent != nullptr ? Find(w->Parent) : nullptr;
  return w != nullptr ? w->TemplateName.c_str() : "";
}

HWND ActiveModalDialog() {
  Window* w = InnermostDialog();
  return w != nullptr ? HandleOf(w) : nullptr;
}

// Order: create, push onto ModalStack, set fonts, WM_INITDIALOG, show, run the loop, call
// DialogEnded, destroy. The existence checks between the steps are there because the dialog
// procedure may destroy the dialog at any of them.
INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM param) {
  const DialogTemplateCopy* t = FindTemplate(templateName);
  if (t == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  Window* d = CreateDialogWindow(*t, owner, procedure);
  HWND dialog = HandleOf(d);
  // Pushed before initialisation, so a message box or pump inside WM_INITDIALOG already sees this
  // dialog as the innermost one.
  ModalStack.push_back(dialog);
  Deliver(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(kDialogFont), FALSE);
  if (Find(dialog) != nullptr) {
    // Iterates over a copy, because the procedures called may add or destroy children.
    for (HWND child : std::vector<HWND>(d->Children)) Deliver(child, WM_SETFONT, reinterpret_cast<WPARAM>(kDialogFont), 0);
    Deliver(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(FirstTabStop(d)), param);
  }
  // The dialog appears once its start handling is done, unless it has ended.
  if (Find(dialog) != nullptr && !d->Ended) SetVisibleState(d, true);
  // Each queued message is dispatched, whatever window it is for. Only an empty queue asks for the
  // user's next step.
  while (Find(dialog) != nullptr && !d->Ended) {
    if (Queue.empty()) {
      IdleStep(d);
      continue;
    }
    MSG m = Queue.front();
    Queue.pop_front();
    if (m.message == WM_QUIT) {
      // The modal loop ends and leaves the quit for the loop outside it.
      Post(nullptr, WM_QUIT, m.wParam, 0);
      if (Find(dialog) != nullptr) EndDialog(dialog, 0);
      break;
    }
    DispatchQueued(m);
  }
  // A dialog destroyed from outside its loop ends as if closed.
  INT_PTR result = Find(dialog) != nullptr ? d->EndResult : IDCANCEL;
  ModalStack.erase(std::remove(ModalStack.begin(), ModalStack.end(), dialog), ModalStack.end());
  if (Find(dialog) != nullptr) {
    // Reported before destruction, so the presenter can still read the dialog's controls.
    if (Shown() != nullptr) Shown()->DialogEnded(dialog, result);
    DestroyTree(d);
  }
  CollectGraveyard();
  return result;
}

// Only marks the dialog as ended. The modal loop notices on its next turn. A second call keeps the
// first result and still returns TRUE. A window that is not a dialog gives FALSE.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  Window* d = Find(dialog);
  if (d == nullptr || d->What != Kind::Dialog || d->Ended) return d != nullptr && d->What == Kind::Dialog;
  d->Ended = true;
  d->EndResult = result;
  return TRUE;
}

// Searches direct children only and takes the first match in creation order.
HWND GetDlgItem(HWND dialog, int id) {
  Window* d = Find(dialog);
  if (d == nullptr) return nullptr;
  for (HWND child : d->Children) {
    Window* c = Find(child);
    if (c != nullptr && c->Id == id) return child;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  Window* w = Find(window);
  // Top-level windows have no control id and report 0.
  return w != nullptr && w->Parent != nullptr ? w->Id : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item != nullptr ? SetWindowTextA(item, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int capacity) {
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) {
    // A missing control leaves the buffer empty, not unchanged.
    if (text != nullptr && capacity > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(item, text, capacity));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item != nullptr ? SendMessageA(item, message, wParam, lParam) : 0;
}

// --- Messages ---

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Synchronous: the result comes from the window's procedure or the built-in handling.
  return Deliver(window, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null window posts a thread message, and an unknown one fails without posting.
  if (window != nullptr && Find(window) == nullptr) return FALSE;
  Post(window, message, wParam, lParam);
  return TRUE;
}

void PostQuitMessage(int code) { Post(nullptr, WM_QUIT, static_cast<WPARAM>(code), 0); }

// The presenter's pump action goes to the innermost dialog. With no dialog running, an action
// taken from the presenter is not posted.
BOOL PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  // Every peek is a pump: the moment a user's click can arrive during work.
  Presenter* p = Shown();
  Window* dialog = InnermostDialog();
  PresenterAction action;
  if (p != nullptr && p->PumpAction(dialog != nullptr ? HandleOf(dialog) : nullptr, action) && dialog != nullptr)
    PostAction(HandleOf(dialog), action);
  for (auto it = Queue.begin(); it != Queue.end(); ++it) {
    if (!Matches(*it, window, first, last)) continue;
    if (message != nullptr) *message = *it;
    // The match is removed only with PM_REMOVE. The function returns at once, so the invalidated
    // iterator is never used.
    if (remove & PM_REMOVE) Queue.erase(it);
    return TRUE;
  }
  return FALSE;
}

// Returns FALSE only for WM_QUIT. Each pass hands the queue to the innermost dialog's idle step,
// which either posts input or moves the dialog toward its end.
BOOL GetMessageA(LPMSG message, HWND window, UINT first, UINT last) {
  // Nothing queued means the program waits for the user: the innermost
  // dialog's idle step supplies the input (or ends the dialog).
  for (;;) {
    for (auto it = Queue.begin(); it != Queue.end(); ++it) {
      if (!Matches(*it, window, first, last)) continue;
      MSG m = *it;
      Queue.erase(it);
      if (message != nullptr) *message = m;
      return m.message == WM_QUIT ? FALSE : TRUE;
    }
    Window* dialog = InnermostDialog();
    // With no running dialog, or one that has ended, nothing can ever arrive.
    if (dialog == nullptr || dialog->Ended) break;
    IdleStep(dialog);
  }
  // Nobody will ever send anything: the caller gets WM_QUIT.
  if (message != nullptr) *message = MSG{nullptr, WM_QUIT, 0, 0, 0, {0, 0}};
  return FALSE;
}

// There are no key messages to translate.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message) {
  if (message == nullptr) return 0;
  DispatchQueued(*message);
  return 0;
}

// Gives the default handling only, without an edit's, combobox's or button's own messages.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(window);
  return w != nullptr ? DefaultMessage(w, message, wParam, lParam) : 0;
}

// --- Windows ---

ATOM RegisterClassExA(const WNDCLASSEXA* c) {
  // Integer-form names are refused, and an existing name is refused whatever its case.
  if (c == nullptr || c->lpszClassName == nullptr || IS_INTRESOURCE(c->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (FindClass(c->lpszClassName) != nullptr) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass wc;
  wc.Name = c->lpszClassName;
  wc.Procedure = c->lpfnWndProc;
  // Negative requests become 0 and large ones stop at 4096 bytes.
  wc.ExtraBytes = std::clamp(c->cbWndExtra, 0, 4096);
  wc.Atom = NextAtom++;
  Classes.push_back(wc);
  return wc.Atom;
}

ATOM RegisterClassA(const WNDCLASSA* c) {
  if (c == nullptr) return RegisterClassExA(nullptr);
  // Fields are copied across in order, and there is no small icon (the last field is nullptr).
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), c->style,  c->lpfnWndProc,   c->cbClsExtra,   c->cbWndExtra, c->hInstance,
                 c->hIcon,            c->hCursor, c->hbrBackground, c->lpszMenuName, c->lpszClassName, nullptr};
  return RegisterClassExA(&ex);
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR text, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param) {
  // A child window needs an existing parent, and any non-null parent must exist.
  if (className == nullptr || (parent != nullptr && Find(parent) == nullptr) ||
      ((style & WS_CHILD) && parent == nullptr)) {
    SetLastError(className == nullptr ? ERROR_CANNOT_FIND_WND_CLASS : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A registered class wins, even over a built-in name. An unregistered atom fails. An
  // unregistered string becomes a built-in kind or Plain.
  const WindowClass* registered = FindClass(className);
  std::string canonical;
  Kind what = Kind::Custom;
  if (registered != nullptr) {
    canonical = registered->Name;
  } else if (IS_INTRESOURCE(className)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  } else {
    what = KindOfClass(className, canonical);
  }
  Window* w = NewWindow(what, canonical, text, style, exStyle, parent);
  if (registered != nullptr) {
    w->WindowProc = registered->Procedure;
    w->Extra.assign(static_cast<size_t>(registered->ExtraBytes), 0);
  }
  // Windows of the dialog class get the DWLP_ slots, even when a registered class set Extra.
  if (w->What == Kind::Dialog) w->Extra.assign(3 * sizeof(LONG_PTR), 0);
  // For a child, the menu argument carries its control id.
  if (style & WS_CHILD) w->Id = static_cast<int>(reinterpret_cast<intptr_t>(menuOrId));
  // CW_USEDEFAULT becomes 0, and negative sizes become empty.
  auto coordinate = [](int v) { return v == static_cast<int>(0x80000000u) ? 0 : v; };
  w->Rect = RECT{coordinate(x), coordinate(y), coordinate(x) + std::max(0, coordinate(width)),
                 coordinate(y) + std::max(0, coordinate(height))};
  HWND handle = HandleOf(w);
  // Only registered-class windows receive creation messages. Built-in controls are ready at once.
  if (w->WindowProc != nullptr) {
    CREATESTRUCTA create{param, instance, menuOrId, parent, height, width, y, x,
                         static_cast<LONG>(style), text, w->ClassName.c_str(), exStyle};
    // WM_NCCREATE must return nonzero and WM_CREATE must not return -1, and the window must
    // survive each. Otherwise what is left of it is destroyed and creation fails.
    bool created = Deliver(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) != 0 && Find(handle) != nullptr &&
                   Deliver(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) != -1 && Find(handle) != nullptr;
    if (!created) {
      if (Window* still = Find(handle)) DestroyTree(still);
      CollectGraveyard();
      return nullptr;
    }
    Deliver(handle, WM_SIZE, 0, MAKELPARAM(w->Rect.right - w->Rect.left, w->Rect.bottom - w->Rect.top));
    if (Find(handle) == nullptr) return nullptr;
  }
  return handle;
}

BOOL DestroyWindow(HWND window) {
  Window* w = Find(window);
  if (w == nullptr) return FALSE;
  DestroyTree(w);
  CollectGraveyard();
  return TRUE;
}

// Unlike Find, this sets no last error.
BOOL IsWindow(HWND window) { return window != nullptr && Windows.count(reinterpret_cast<uintptr_t>(window)) != 0; }

// Every command except SW_HIDE shows the window. The return value is its previous visibility.
BOOL ShowWindow(HWND window, int command) {
  Window* w = Find(window);
  if (w == nullptr) return FALSE;
  BOOL was = (w->Style & WS_VISIBLE) != 0;
  SetVisibleState(w, command != SW_HIDE);
  return was;
}

BOOL UpdateWindow(HWND window) { return Find(window) != nullptr; }

// The window and every parent up to a top-level window need WS_VISIBLE. Owners are not checked.
BOOL IsWindowVisible(HWND window) {
  Window* w = Find(window);
  while (w != nullptr) {
    if ((w->Style & WS_VISIBLE) == 0) return FALSE;
    if (w->Parent == nullptr) return TRUE;
    w = Find(w->Parent);
  }
  return FALSE;
}

// Returns nonzero when the window was disabled before the call.
BOOL EnableWindow(HWND window, BOOL enable) {
  Window* w = Find(window);
  if (w == nullptr) return FALSE;
  BOOL wasDisabled = (w->Style & WS_DISABLED) != 0;
  SetEnabledState(w, enable != FALSE);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
  Window* w = Find(window);
  return w != nullptr && (w->Style & WS_DISABLED) == 0;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  if (Find(window) == nullptr) return FALSE;
  // Goes through the procedure, so a dialog or class procedure sees the change.
  return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

int GetWindowTextA(HWND window, LPSTR text, int capacity) {
  // The buffer is emptied first, so every failure leaves "".
  if (text != nullptr && capacity > 0) text[0] = 0;
  if (Find(window) == nullptr || text == nullptr || capacity <= 0) return 0;
  return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthA(HWND window) {
  if (Find(window) == nullptr) return 0;
  return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}

// Only recorded. Nothing receives focus messages. A null window clears the focus.
HWND SetFocus(HWND window) {
  if (window != nullptr && Find(window) == nullptr) return nullptr;
  HWND previous = FocusWindow;
  FocusWindow = window;
  return previous;
}

// Example: a child at (10, 20) in a captioned dialog at (312, 200) reports left 325 and top 242.
BOOL GetWindowRect(HWND window, LPRECT rect) {
  Window* w = Find(window);
  if (w == nullptr || rect == nullptr) return FALSE;
  POINT origin{0, 0};
  if (w->Parent != nullptr) {
    if (Window* parent = Find(w->Parent)) origin = ClientOrigin(parent);
  }
  *rect = RECT{w->Rect.left + origin.x, w->Rect.top + origin.y, w->Rect.right + origin.x, w->Rect.bottom + origin.y};
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  Window* w = Find(window);
  if (w == nullptr || rect == nullptr) return FALSE;
  // The window's size less its frame. It is never negative.
  POINT frame = FrameSize(w);
  *rect = RECT{0, 0, std::max<LONG>(0, w->Rect.right - w->Rect.left - frame.x),
               std::max<LONG>(0, w->Rect.bottom - w->Rect.top - frame.y)};
  return TRUE;
}

// A null window stands for the screen. The packed result is the offset that was added to each
// point.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0};
  POINT b{0, 0};
  if (from != nullptr) {
    Window* w = Find(from);
    if (w == nullptr) return 0;
    a = ClientOrigin(w);
  }
  if (to != nullptr) {
    Window* w = Find(to);
    if (w == nullptr) return 0;
    b = ClientOrigin(w);
  }
  LONG dx = a.x - b.x;
  LONG dy = a.y - b.y;
  for (UINT i = 0; points != nullptr && i < count; i++) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Cleared so that a caller can tell a zero offset from a failure.
  SetLastError(0);
  return MAKELONG(dx, dy);
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  Window* w = Find(window);
  if (w == nullptr) return FALSE;
  LONG oldWidth = w->Rect.right - w->Rect.left;
  LONG oldHeight = w->Rect.bottom - w->Rect.top;
  // SWP_NOMOVE keeps the position but still applies a new size, and SWP_NOSIZE keeps the size at a
  // new position.
  LONG newWidth = (flags & SWP_NOSIZE) ? oldWidth : std::max(0, width);
  LONG newHeight = (flags & SWP_NOSIZE) ? oldHeight : std::max(0, height);
  if (!(flags & SWP_NOMOVE)) {
    w->Rect.left = x;
    w->Rect.top = y;
  }
  w->Rect.right = w->Rect.left + newWidth;
  w->Rect.bottom = w->Rect.top + newHeight;
  if (!(flags & SWP_NOZORDER)) {
    std::vector<HWND>& siblings = SiblingsOf(w);
    auto self = std::find(siblings.begin(), siblings.end(), window);
    // HWND_TOP moves the window to the front. HWND_BOTTOM, or any window not among the siblings,
    // moves it to the end. Otherwise it goes right after insertAfter.
    if (self != siblings.end() && insertAfter != window) {
      siblings.erase(self);
      auto after = std::find(siblings.begin(), siblings.end(), insertAfter);
      if (insertAfter == HWND_TOP) {
        siblings.insert(siblings.begin(), window);
      } else if (insertAfter == HWND_BOTTOM || after == siblings.end()) {
        siblings.push_back(window);
      } else {
        siblings.insert(after + 1, window);
      }
    }
  }
  if (flags & SWP_SHOWWINDOW) SetVisibleState(w, true);
  if (flags & SWP_HIDEWINDOW) SetVisibleState(w, false);
  // WM_SIZE is sent only when the size changed, and it carries the client size.
  if (newWidth != oldWidth || newHeight != oldHeight) {
    RECT client;
    GetClientRect(window, &client);
    Deliver(window, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
  }
  return TRUE;
}

namespace {

constexpr DWORD kErrorInvalidIndex = 1413;

// The index is a byte offset, and the whole LONG_PTR must fit. Example: with 24 extra bytes and
// 8-byte LONG_PTR, index 16 fits but 17 does not.
bool ExtraSlot(Window* w, int index, LONG_PTR*& slot) {
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->Extra.size()) return false;
  // Access goes through memcpy, so an index that is not a multiple of sizeof(LONG_PTR) still
  // works.
  slot = reinterpret_cast<LONG_PTR*>(w->Extra.data() + index);
  return true;
}

LONG_PTR ReadLong(Window* w, int index) {
  switch (index) {
    case GWLP_ID:
      return w->Id;
    case GWL_STYLE:
      return static_cast<LONG>(w->Style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->ExStyle);
    case GWLP_USERDATA:
      return w->UserData;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->WindowProc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(kModuleInstance);
    case GWLP_HWNDPARENT:
      // Reports the parent of a child and the owner of a top-level window.
      return reinterpret_cast<LONG_PTR>(w->Parent != nullptr ? w->Parent : w->Owner);
    default:
      break;
  }
  // DWLP_DLGPROC means the procedure only on dialogs. On other windows it is read from the extra
  // bytes like any offset.
  if (w->What == Kind::Dialog && index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->DialogProc);
  LONG_PTR* slot = nullptr;
  if (!ExtraSlot(w, index, slot)) {
    SetLastError(kErrorInvalidIndex);
    return 0;
  }
  LONG_PTR value;
  std::memcpy(&value, slot, sizeof value);
  return value;
}

LONG_PTR WriteLong(Window* w, int index, LONG_PTR value) {
  // Read first so the old value can be returned. An invalid index has already set the error here.
  LONG_PTR previous = ReadLong(w, index);
  switch (index) {
    case GWLP_ID:
      w->Id = static_cast<int>(value);
      return previous;
    case GWL_STYLE: {
      DWORD style = static_cast<DWORD>(value);
      // Visibility and the enabled state are style bits; their changes are
      // reported like ShowWindow's and EnableWindow's.
      SetVisibleState(w, (style & WS_VISIBLE) != 0);
      SetEnabledState(w, (style & WS_DISABLED) == 0);
      w->Style = style;
      return previous;
    }
    case GWL_EXSTYLE:
      w->ExStyle = static_cast<DWORD>(value);
      return previous;
    case GWLP_USERDATA:
      w->UserData = value;
      return previous;
    case GWLP_WNDPROC:
      w->WindowProc = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWLP_HINSTANCE:
    // These cannot be changed. The call only returns the current value.
    case GWLP_HWNDPARENT:
      return previous;
    default:
      break;
  }
  if (w->What == Kind::Dialog && index == DWLP_DLGPROC) {
    w->DialogProc = reinterpret_cast<DLGPROC>(value);
    return previous;
  }
  LONG_PTR* slot = nullptr;
  if (!ExtraSlot(w, index, slot)) {
    SetLastError(kErrorInvalidIndex);
    return 0;
  }
  std::memcpy(slot, &value, sizeof value);
  return previous;
}

}  // namespace

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  Window* w = Find(window);
  // An unknown window gives 0, with the error set by Find.
  return w != nullptr ? WriteLong(w, index, value) : 0;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  Window* w = Find(window);
  return w != nullptr ? ReadLong(w, index) : 0;
}

// On 64-bit targets the upper half of the value is cut off.
LONG GetWindowLongA(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrA(window, index)); }

int GetClassNameA(HWND window, LPSTR name, int capacity) {
  Window* w = Find(window);
  if (w == nullptr || name == nullptr || capacity <= 0) return 0;
  // Reports the canonical class name chosen at creation, truncated to the buffer.
  return static_cast<int>(CopyTextOut(w->ClassName, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(name)));
}

// Searches the parent's children, or the top-level windows when parent is null. The search begins
// after childAfter, so a childAfter not in that list finds nothing. Class names match ignoring
// case, and an atom-form class name matches nothing. The text must match exactly.
HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR text) {
  std::vector<HWND>* list = &TopLevel;
  if (parent != nullptr) {
    Window* p = Find(parent);
    if (p == nullptr) return nullptr;
    list = &p->Children;
  }
  bool searching = childAfter == nullptr;
  for (HWND h : *list) {
    if (!searching) {
      searching = h == childAfter;
      continue;
    }
    Window* w = Find(h);
    if (w == nullptr) continue;
    if (className != nullptr && (IS_INTRESOURCE(className) || !SameNoCase(w->ClassName, className))) continue;
    if (text != nullptr && w->Text != text) continue;
    return h;
  }
  return nullptr;
}

HWND GetParent(HWND window) {
  Window* w = Find(window);
  if (w == nullptr) return nullptr;
  // A child reports its parent, and a top-level window its owner.
  return w->Parent != nullptr ? w->Parent : w->Owner;
}

HWND GetWindow(HWND window, UINT relation) {
  Window* w = Find(window);
  if (w == nullptr) return nullptr;
  // GW_CHILD gives the first-created child. GW_OWNER is null for child windows.
  if (relation == GW_CHILD) return w->Children.empty() ? nullptr : w->Children.front();
  if (relation == GW_OWNER) return w->Owner;
  std::vector<HWND>& siblings = SiblingsOf(w);
  auto self = std::find(siblings.begin(), siblings.end(), window);
  switch (relation) {
    case GW_HWNDFIRST:
      return siblings.front();
    case GW_HWNDLAST:
      return siblings.back();
    // A window missing from its sibling list has no next or previous window.
    case GW_HWNDNEXT:
      return self + 1 < siblings.end() ? *(self + 1) : nullptr;
    case GW_HWNDPREV:
      return self > siblings.begin() && self != siblings.end() ? *(self - 1) : nullptr;
    default:
      return nullptr;
  }
}

// --- Message boxes ---

std::vector<int> shim::BoxButtons(UINT type) {
  // The buttons in display order. The default-button bits index into this list.
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return {IDOK};
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    // An unknown box type is treated as a box with a single Cancel button.
    default:
      return {IDCANCEL};
  }
}

namespace {

// The answer when nobody chooses: the default button, but never Retry, which
// would repeat the failing step for ever.
int NobodysAnswer(UINT type) {
  std::vector<int> buttons = shim::BoxButtons(type);
  // MB_DEFBUTTON2 (0x100) gives index 1. An index past the buttons falls back to the first.
  size_t index = (type & MB_DEFMASK) >> 8;
  int answer = buttons[index < buttons.size() ? index : 0];
  // Example: MB_ABORTRETRYIGNORE with MB_DEFBUTTON2 defaults to Retry and becomes Abort.
  // MB_RETRYCANCEL's default Retry becomes Cancel.
  if (answer == IDRETRY) answer = (type & MB_TYPEMASK) == MB_ABORTRETRYIGNORE ? IDABORT : IDCANCEL;
  return answer;
}

}  // namespace

// Without a presenter the answer is 0. Any answer that is not a button of this box type is
// replaced by NobodysAnswer. The presenter is then told the answer that is returned.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const char* shownText = text != nullptr ? text : "";
  const char* shownCaption = caption != nullptr ? caption : "Error";
  Presenter* p = Shown();
  int answer = p != nullptr ? p->AnswerMessageBox(owner, shownText, shownCaption, type) : 0;
  std::vector<int> buttons = shim::BoxButtons(type);
  if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end()) answer = NobodysAnswer(type);
  if (p != nullptr) p->MessageBoxShown(owner, shownText, shownCaption, type, answer);
  return answer;
}

// --- Resources and modules ---

namespace {

template <typename Handle>
Handle Dummy(uintptr_t value) {
  return reinterpret_cast<Handle>(value);
}

}  // namespace

// Fixed dummy handles are returned for any non-null name. Nothing is loaded.
HICON LoadIconA(HINSTANCE, LPCSTR name) { return name != nullptr ? Dummy<HICON>(0xF100) : nullptr; }

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) { return name != nullptr ? Dummy<HCURSOR>(0xF200) : nullptr; }

HBITMAP LoadBitmapA(HINSTANCE, LPCSTR name) { return name != nullptr ? Dummy<HBITMAP>(0xF300) : nullptr; }

// Succeeds for any non-null handle. Dummy handles own nothing.
BOOL DeleteObject(HGDIOBJ object) { return object != nullptr; }

BOOL DestroyIcon(HICON icon) { return icon != nullptr; }

HRSRC FindResourceA(HMODULE, LPCSTR name, LPCSTR type) {
  // Only registered dialog templates count as resources.
  if (type != RT_DIALOG || FindTemplate(name) == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return Dummy<HRSRC>(0xF500);
}

HMODULE GetModuleHandleA(LPCSTR name) {
  // Only the null name (this module) is known.
  if (name == nullptr) return kModuleInstance;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryA(LPCSTR) {
  // No library can be loaded, so GetProcAddress and FreeLibrary never meet a real module.
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE, LPCSTR) {
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) { return module != nullptr; }

void InitCommonControls() {}

// --- The folder chooser ---

LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA info) {
  // The presenter picks the path. An empty path, one of MAX_PATH bytes or more, or one with a NUL
  // inside counts as no choice. The presenter is then told the result.
  if (info == nullptr) return nullptr;
  const char* title = info->lpszTitle != nullptr ? info->lpszTitle : "";
  Presenter* p = Shown();
  std::string path;
  bool chosen = p != nullptr && p->BrowseForFolder(info->hwndOwner, title, path);
  // The path must fit the MAX_PATH buffer SHGetPathFromIDListA fills.
  chosen = chosen && !path.empty() && path.size() < MAX_PATH && path.find('\0') == std::string::npos;
  if (p != nullptr) p->FolderChosen(info->hwndOwner, title, chosen ? path.c_str() : nullptr);
  if (!chosen) return nullptr;
  if (info->pszDisplayName != nullptr) {
    // The display name is the last path component, split at either separator, converted to ANSI
    // and truncated to MAX_PATH-1 bytes.
    size_t slash = path.find_last_of("/\\");
    std::string name = shim::Utf8ToAnsi(slash == std::string::npos ? path : path.substr(slash + 1));
    CopyTextOut(name, MAX_PATH, reinterpret_cast<LPARAM>(info->pszDisplayName));
  }
  // An item list is a heap copy of the native (UTF-8) path, as win_shell.h
  // describes; SHGetPathFromIDListA gives it in the ANSI page.
  char* list = static_cast<char*>(std::malloc(path.size() + 1));
  if (list == nullptr) return nullptr;
  std::memcpy(list, path.c_str(), path.size() + 1);
  return reinterpret_cast<LPITEMIDLIST>(list);
}

// --- The open-file dialog ---

namespace {

DWORD LastDialogError = 0;

}  // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA info) {
  // Reset at each call, so CommDlgExtendedError describes only the latest call.
  LastDialogError = 0;
  if (info == nullptr || info->lStructSize < OPENFILENAME_SIZE_VERSION_400A) {
    LastDialogError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  const char* title = info->lpstrTitle != nullptr ? info->lpstrTitle : "Open";
  bool hasBuffer = info->lpstrFile != nullptr && info->nMaxFile > 0;
  // Reads the start path up to nMaxFile bytes, so the buffer does not need to end with a NUL.
  std::string start = hasBuffer ? std::string(info->lpstrFile, strnlen(info->lpstrFile, info->nMaxFile)) : "";
  Presenter* p = Shown();
  std::string path;
  bool chosen = p != nullptr && p->ChooseFile(info->hwndOwner, title, start.c_str(), path);
  chosen = chosen && !path.empty() && path.find('\0') == std::string::npos;
  // The path and its NUL must fit in nMaxFile. Example: a 260-byte path in a 260-byte buffer fails
  // with FNERR_BUFFERTOOSMALL.
  if (chosen && (!hasBuffer || path.size() >= info->nMaxFile)) {
    LastDialogError = FNERR_BUFFERTOOSMALL;
    chosen = false;
  }
  if (p != nullptr) p->FileChosen(info->hwndOwner, title, chosen ? path.c_str() : nullptr);
  if (!chosen) return FALSE;
  std::memcpy(info->lpstrFile, path.c_str(), path.size() + 1);
  size_t slash = path.find_last_of("/\\");
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Example: "/a/b.txt" gives a file offset of 3 and an extension offset of 5. In "/x.d/file", the
  // dot lies before the name, so the extension offset is 0.
  size_t dot = path.find_last_of('.');
  // Clamped so the offset fits the WORD field.
  info->nFileOffset = static_cast<WORD>(std::min<size_t>(nameStart, 0xFFFF));
  info->nFileExtension =
      static_cast<WORD>(dot != std::string::npos && dot >= nameStart ? std::min<size_t>(dot + 1, 0xFFFF) : 0);
  if (info->lpstrFileTitle != nullptr && info->nMaxFileTitle > 0)
    CopyTextOut(path.substr(nameStart), info->nMaxFileTitle, reinterpret_cast<LPARAM>(info->lpstrFileTitle));
  return TRUE;
}

// 0 after a success or a plain cancel.
DWORD CommDlgExtendedError() { return LastDialogError; }

// --- Numbers ---

int GetSystemMetrics(int index) {
  // Fixed metrics that match the model's screen and frame geometry. Unknown indexes give 0.
  switch (index) {
    case SM_CXSCREEN:
      return kScreenWidth;
    case SM_CYSCREEN:
      return kScreenHeight;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return kFrame;
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    default:
      return 0;
  }
}

// Example: MulDiv(7, 1, 2) gives 4 and MulDiv(-7, 1, 2) gives -4. A zero denominator gives -1.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(number) * numerator;
  // Rounded half away from zero, as Windows does; -1 when out of range.
  bool negative = (product < 0) != (denominator < 0);
  uint64_t a = product < 0 ? static_cast<uint64_t>(-product) : static_cast<uint64_t>(product);
  uint64_t d = denominator < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(denominator)) : static_cast<uint64_t>(denominator);
  uint64_t q = (a + d / 2) / d;
  // The negative side allows one more, so INT32_MIN can still be returned.
  if (q > static_cast<uint64_t>(INT32_MAX) + (negative ? 1 : 0)) return -1;
  return negative ? static_cast<int>(-static_cast<int64_t>(q)) : static_cast<int>(q);
}
