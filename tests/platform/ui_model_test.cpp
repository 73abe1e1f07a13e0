// The POSIX window model: dialogs from templates, their modal loops, the
// controls the installer uses, and the scripted presenter that plays the user
// and records what was shown. Windows has the real thing, so these run only
// on POSIX.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win.h"
#include "support/scripted_presenter_helpers.h"
#include "temp_folder_fixture.h"

namespace {

// Checks the window model by running one registered template, TESTDLG, through DialogBoxParamA
// with TestDialog as its procedure. TestDialog writes what it receives into the global trace, and
// each test fills hooks in trace before Run. A PresenterScope plays a script of user actions and
// records what the dialogs show, and the tests check both the dialog result and the recorded
// lines. UiModel::SetUp registers the template and resets trace before each test, and tests that
// loop over cases reset trace again for each case, since SetUp runs only once per test.
constexpr int kEditId = 101;
constexpr int kOffId = 3;
constexpr int kProgressId = 104;
constexpr int kLogId = 103;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// The template has an edit control, default OK, Cancel, a disabled button with id 3 and a progress
// bar, placed in dialog units.
constexpr DialogControlTemplate kControls[] = {
    {"", kEditId, "EDIT", ES_AUTOHSCROLL | kChild | WS_TABSTOP, 10, 10, 100, 12},
    {"OK", IDOK, "BUTTON", BS_DEFPUSHBUTTON | kChild | WS_TABSTOP, 10, 30, 50, 14},
    {"Cancel", IDCANCEL, "BUTTON", BS_PUSHBUTTON | kChild | WS_TABSTOP, 70, 30, 50, 14},
    {"Off", kOffId, "BUTTON", BS_PUSHBUTTON | kChild | WS_DISABLED, 130, 30, 50, 14},
    {"", kProgressId, "msctls_progress32", kChild, 10, 50, 170, 8},
};

void RegisterTestDialog() {
  // The control count is taken from the array size, so a control added to kControls is registered
  // with no other change.
  RegisterDialogTemplate({"TESTDLG", "Test dialog", DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_VISIBLE, 0,
                          0, 190, 70, "MS Sans Serif", 8, kControls, sizeof kControls / sizeof kControls[0]});
}

// What the test dialog procedure saw, and how it behaves.
struct Trace {
  std::vector<UINT> Order;           // WM_SETFONT / WM_INITDIALOG / WM_APP+n
  std::vector<std::pair<int, int>> Commands;  // (id, notification)
  // The lParam given to Run arrives here through WM_INITDIALOG.
  LPARAM InitParam = 0;
  // Kept after the dialog ends, so a test can check how a stale handle behaves.
  HWND Dialog = nullptr;
  // Only used when OnCancel is null; if false, Cancel clicks are recorded but do not end the
  // dialog.
  bool EndsOnCancel = true;
  bool (*OnInit)(HWND) = nullptr;   // extra start handling
  void (*OnOk)(HWND) = nullptr;     // the OK handler; default ends with IDOK
  void (*OnCancel)(HWND) = nullptr; // the Cancel handler; default ends with IDCANCEL
};
// Shared by TestDialog and the tests; the hooks are plain function pointers, so the lambdas that
// fill them cannot capture and use statics instead.
Trace trace;

// Font and start messages go into Order, commands into Commands, and IDOK or IDCANCEL go to the
// hook if one is set, else end the dialog. WM_SETFONT returns FALSE and the others return TRUE.
INT_PTR CALLBACK TestDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFONT:
      trace.Order.push_back(message);
      return FALSE;
    case WM_INITDIALOG:
      trace.Order.push_back(message);
      trace.InitParam = lParam;
      trace.Dialog = dialog;
      if (trace.OnInit != nullptr) trace.OnInit(dialog);
      return TRUE;
    case WM_COMMAND:
      trace.Commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
      if (LOWORD(wParam) == IDOK) {
        if (trace.OnOk != nullptr) {
          trace.OnOk(dialog);
        } else {
          EndDialog(dialog, IDOK);
        }
      }
      if (LOWORD(wParam) == IDCANCEL) {
        if (trace.OnCancel != nullptr) {
          trace.OnCancel(dialog);
        } else if (trace.EndsOnCancel) {
          EndDialog(dialog, IDCANCEL);
        }
      }
      return TRUE;
    default:
      // Only WM_APP+1 to WM_APP+99 are counted, so WM_APP itself falls through; WM_APP+9 ends the
      // dialog with result 9, which lets a test stop on a posted message.
      if (message > WM_APP && message < WM_APP + 100) {
        trace.Order.push_back(message);
        if (message == WM_APP + 9) EndDialog(dialog, 9);
        return TRUE;
      }
      return FALSE;
  }
}

class UiModel : public TempFolderTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first so the temporary folder exists; the template is registered before
    // trace is reset, and both happen before any Run.
    TempFolderTest::SetUp();
    RegisterTestDialog();
    trace = Trace();
  }
  INT_PTR Run(LPARAM param = 0) {
    // The dialog has no owner, and param becomes the lParam of WM_INITDIALOG.
    return DialogBoxParamA(GetModuleHandleA(nullptr), "TESTDLG", nullptr, TestDialog, param);
  }
};

// One pending message, as the installer's PumpOneMessage dispatches it.
void PumpOne() {
  MSG message;
  // Peeking first means an empty queue returns at once instead of blocking in GetMessageA; a false
  // return from GetMessageA means WM_QUIT, which is not dispatched.
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  if (!GetMessageA(&message, nullptr, 0, 0)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

std::string TextOf(HWND window) {
  char text[256];
  // Text longer than 255 characters is cut to fit the buffer.
  GetWindowTextA(window, text, sizeof text);
  return text;
}

}  // namespace

TEST_F(UiModel, StartHandlingGetsTheFontThenTheParamAndTextsRoundTrip) {
  static std::string readBack, cut;
  static UINT cutLength;
  trace.OnInit = [](HWND dialog) {
    EXPECT_TRUE(SetDlgItemTextA(dialog, kEditId, "hello world"));
    char text[64];
    GetDlgItemTextA(dialog, kEditId, text, sizeof text);
    readBack = text;
    // With a buffer of 6, the copy keeps "hello" and its NUL and returns 5, the length stored.
    cutLength = GetDlgItemTextA(dialog, kEditId, text, 6);
    cut = text;
    EndDialog(dialog, 42);
    return true;
  };
  // The dialog result is the value passed to EndDialog inside WM_INITDIALOG, and 0x1234 comes back
  // as InitParam.
  EXPECT_EQ(Run(0x1234), 42);
  EXPECT_EQ(trace.Order, (std::vector<UINT>{WM_SETFONT, WM_INITDIALOG}));
  EXPECT_EQ(trace.InitParam, 0x1234);
  EXPECT_EQ(readBack, "hello world");
  EXPECT_EQ(cut, "hello");
  EXPECT_EQ(cutLength, 5u);
  // The dialog is gone: its handle is stale, not dangling.
  EXPECT_FALSE(IsWindow(trace.Dialog));
  // Calls on the destroyed handle fail softly: no child, a text length of 0, and
  // ERROR_INVALID_WINDOW_HANDLE as the last error.
  EXPECT_EQ(GetDlgItem(trace.Dialog, kEditId), nullptr);
  EXPECT_EQ(SendMessageA(trace.Dialog, WM_GETTEXTLENGTH, 0, 0), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(UiModel, UnknownTemplateFails) {
  // An unknown template name makes DialogBoxParamA return -1 with ERROR_RESOURCE_NAME_NOT_FOUND,
  // and FindResourceA agrees with which names exist.
  EXPECT_EQ(DialogBoxParamA(nullptr, "NOSUCHDLG", nullptr, TestDialog, 0), -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(nullptr, "NOSUCHDLG", RT_DIALOG), nullptr);
  EXPECT_NE(FindResourceA(nullptr, "TESTDLG", RT_DIALOG), nullptr);
}

TEST_F(UiModel, AClickReachesTheDialogAsCommandAndEndDialogsResultComesBack) {
  // The script line clicks control 1, which is IDOK, so the procedure gets WM_COMMAND with
  // BN_CLICKED; the end of the dialog is recorded with its result.
  PresenterScope user("TESTDLG click 1\n");
  trace.OnOk = [](HWND dialog) { EndDialog(dialog, 7); };
  EXPECT_EQ(Run(), 7);
  ASSERT_EQ(trace.Commands.size(), 1u);
  EXPECT_EQ(trace.Commands[0], std::make_pair(IDOK, BN_CLICKED));
  EXPECT_TRUE(user.Recorded("end TESTDLG 7"));
}

TEST_F(UiModel, PostedMessagesArriveInOrder) {
  trace.OnInit = [](HWND dialog) {
    // Posted out of numeric order; they must arrive in the order they were posted, and WM_APP+9,
    // posted last, ends the dialog.
    for (UINT m : {WM_APP + 3, WM_APP + 1, WM_APP + 2, WM_APP + 9}) PostMessageA(dialog, m, 0, 0);
    return true;
  };
  EXPECT_EQ(Run(), 9);
  EXPECT_EQ(trace.Order, (std::vector<UINT>{WM_SETFONT, WM_INITDIALOG, WM_APP + 3, WM_APP + 1, WM_APP + 2, WM_APP + 9}));
}

TEST_F(UiModel, WithNobodyLeftTheDialogEndsWithCancel) {
  struct Case {
    const char* script;  // null: no presenter at all
    bool endsOnCancel;   // false: the procedure ignores Cancel
  } cases[] = {{nullptr, true}, {nullptr, false}, {"", true}, {"", false}, {"TESTDLG settext 101 x\n", false}};
  for (const Case& c : cases) {
    // SetUp runs once for the whole loop, so trace is reset here for each case.
    trace = Trace();
    trace.EndsOnCancel = c.endsOnCancel;
    std::unique_ptr<PresenterScope> user;
    // The scope is held by pointer so a case can have no presenter at all, and it lives until the
    // end of the iteration, past Run.
    if (c.script != nullptr) user = std::make_unique<PresenterScope>(c.script);
    EXPECT_EQ(Run(), IDCANCEL) << (c.script ? c.script : "(none)") << c.endsOnCancel;
    // The close box is the Cancel button: the procedure was asked first.
    EXPECT_EQ(trace.Commands, (std::vector<std::pair<int, int>>{{IDCANCEL, BN_CLICKED}}));
  }
}

TEST_F(UiModel, DisabledOrMissingControlsIgnoreTheUser) {
  // Id 3 is the disabled button and id 55 does not exist; both actions are skipped and recorded
  // with a reason, and only the click on OK reaches the procedure.
  PresenterScope user("TESTDLG click 3\nTESTDLG settext 55 x\nTESTDLG click 1\n");
  EXPECT_EQ(Run(), IDOK);
  EXPECT_EQ(trace.Commands, (std::vector<std::pair<int, int>>{{IDOK, BN_CLICKED}}));
  EXPECT_TRUE(user.Recorded("ignored TESTDLG click 3 (disabled)"));
  EXPECT_TRUE(user.Recorded("ignored TESTDLG settext 55 (no such control)"));
  // A program's own BM_CLICK on a disabled button does nothing either.
  trace = Trace();
  trace.OnInit = [](HWND dialog) {
    // The first BM_CLICK hits the disabled button and sends nothing; after EnableWindow the second
    // sends the single BN_CLICKED that the test expects.
    SendDlgItemMessageA(dialog, kOffId, BM_CLICK, 0, 0);
    EnableWindow(GetDlgItem(dialog, kOffId), TRUE);
    SendDlgItemMessageA(dialog, kOffId, BM_CLICK, 0, 0);
    EndDialog(dialog, 1);
    return true;
  };
  Run();
  EXPECT_EQ(trace.Commands, (std::vector<std::pair<int, int>>{{kOffId, BN_CLICKED}}));
}

// The log box as the installer window builds it: a rich edit laid over the
// template's edit control, lines appended with the selection at the end.
namespace {

// Moves the selection to the end (the large index stands for the end of any text), takes the
// current format and sets bold and red for error lines, inserts the text, then for errors sets
// back automatic colour and no bold before inserting CR LF, so the line break and the following
// lines are plain.
void AppendLine(HWND log, bool isError, const char* text) {
  SendMessageA(log, EM_SETSEL, 100000000, 100000000);
  CHARFORMATA format{};
  format.cbSize = sizeof format;
  SendMessageA(log, EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format));
  format.bPitchAndFamily = 0;
  format.dwMask = CFM_BOLD;
  if (isError) {
    // CFE_AUTOCOLOR is cleared, or the red colour would be ignored in favour of the default
    // colour.
    format.dwEffects = (format.dwEffects & ~CFE_AUTOCOLOR) | CFE_BOLD;
    format.crTextColor = RGB(160, 0, 0);
    format.dwMask |= CFM_COLOR;
  }
  SendMessageA(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
  SendMessageA(log, EM_SETSEL, 100000000, 100000000);
  if (isError) {
    format.dwEffects = (format.dwEffects | CFE_AUTOCOLOR) & ~CFE_BOLD;
    SendMessageA(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("\r\n"));
}

// One expected run of text: its character range and its weight and colour; color is only checked
// when autoColor is false.
struct Expected {
  int from, to;
  bool bold;
  bool autoColor;
  COLORREF color;
};

// Selects from..to, then asks for the format of that selection; the mask reports which properties
// are the same across the whole range.
CHARFORMATA FormatOf(HWND log, int from, int to) {
  SendMessageA(log, EM_SETSEL, static_cast<WPARAM>(from), to);
  CHARFORMATA format{};
  format.cbSize = sizeof format;
  SendMessageA(log, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  return format;
}

}  // namespace

TEST_F(UiModel, RichEditLogKeepsBoldRedErrorLinesApart) {
  // CHARFORMATA must be 60 bytes, because the log code relies on that layout.
  static_assert(sizeof(CHARFORMATA) == 60, "the log code relies on the 60-byte format");
  PresenterScope user("");
  static HWND log, templateEdit;
  static std::string text;
  trace.OnInit = [](HWND dialog) {
    templateEdit = GetDlgItem(dialog, kEditId);
    RECT r;
    GetWindowRect(templateEdit, &r);
    // Two points are mapped, the corners of the RECT, turning screen coordinates into the dialog's
    // client coordinates.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    SetWindowLongPtrA(templateEdit, GWL_ID, 0);
    log = CreateWindowExA(0, "RichEdit", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, r.left, r.top,
                          r.right - r.left + 1, r.bottom - r.top + 1, dialog,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(kLogId)), nullptr, nullptr);
    // Inserting the rich edit right after the template edit gives it the same place in the sibling
    // order, which the next line checks before the template edit is destroyed.
    SetWindowPos(log, templateEdit, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(templateEdit, GW_HWNDNEXT), log);
    DestroyWindow(templateEdit);
    EXPECT_EQ(GetDlgItem(dialog, kLogId), log);
    // Same place as the template's control, one pixel larger.
    RECT placed;
    GetWindowRect(log, &placed);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, r.left);
    EXPECT_EQ(placed.top, r.top);
    EXPECT_EQ(placed.right - placed.left, r.right - r.left + 1);
    // The template puts the edit control at (10, 10) dialog units: 15, 16 px.
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 16);
    // Raises the text limit to 4194304 characters (4 × 1024 × 1024), so a long log is not cut.
    SendMessageA(log, EM_EXLIMITTEXT, 0, 4194304);
    AppendLine(log, false, "Extracting a");
    AppendLine(log, true, "Cannot create b");
    AppendLine(log, false, "Extracting c");
    char buffer[256];
    GetWindowTextA(log, buffer, sizeof buffer);
    text = buffer;
    EndDialog(dialog, 1);
    return true;
  };
  Run();
  EXPECT_EQ(text, "Extracting a\r\nCannot create b\r\nExtracting c\r\n");
  // Each appended line is recorded with the control id 103, and only the error line is marked bold
  // red.
  EXPECT_EQ(user.Lines("log "),
            (std::vector<std::string>{"log TESTDLG 103 \"Extracting a\"", "log TESTDLG 103 bold red \"Cannot create b\"",
                                      "log TESTDLG 103 \"Extracting c\""}));
}

TEST_F(UiModel, RichEditReportsTheFormatOfEachRun) {
  static std::vector<CHARFORMATA> formats;
  trace.OnInit = [](HWND dialog) {
    // The class name is in a different case than "RichEdit" in the previous test, and is still
    // accepted.
    HWND log = CreateWindowExA(0, "RICHEDIT", "", WS_CHILD | ES_MULTILINE, 0, 0, 100, 100, dialog,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(kLogId)), nullptr, nullptr);
    // After the two lines, "bad" spans 0 to 3, its CR LF 3 to 5, and "good" 5 to 9.
    AppendLine(log, true, "bad");     // 0..3, CR LF 3..5
    AppendLine(log, false, "good");   // 5..9
    formats = {FormatOf(log, 0, 3), FormatOf(log, 3, 5), FormatOf(log, 5, 9), FormatOf(log, 0, 9)};
    EndDialog(dialog, 1);
    return true;
  };
  Run();
  ASSERT_EQ(formats.size(), 4u);
  // Only the red error text has a fixed colour; the line break and the plain line use automatic
  // colour, so their colour value is not checked.
  const Expected expected[] = {{0, 3, true, false, RGB(160, 0, 0)}, {3, 5, false, true, 0}, {5, 9, false, true, 0}};
  for (size_t i = 0; i < 3; i++) {
    const CHARFORMATA& f = formats[i];
    EXPECT_EQ((f.dwEffects & CFE_BOLD) != 0, expected[i].bold) << i;
    EXPECT_EQ((f.dwEffects & CFE_AUTOCOLOR) != 0, expected[i].autoColor) << i;
    if (!expected[i].autoColor) {
      EXPECT_EQ(f.crTextColor, expected[i].color) << i;
    }
    EXPECT_EQ(f.dwMask & (CFM_BOLD | CFM_COLOR), CFM_BOLD | CFM_COLOR) << i;
  }
  // Mixed weight and colour in one selection: neither is reported.
  EXPECT_EQ(formats[3].dwMask & (CFM_BOLD | CFM_COLOR), 0u);
}

TEST_F(UiModel, PlainEditTakesNoCharacterFormat) {
  static LRESULT setResult = -1;
  static std::string text;
  trace.OnInit = [](HWND dialog) {
    HWND edit = GetDlgItem(dialog, kEditId);
    CHARFORMATA format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_BOLD;
    format.dwEffects = CFE_BOLD;
    // A plain edit control has no character formats, so EM_SETCHARFORMAT returns 0.
    setResult = SendMessageA(edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    SendMessageA(edit, EM_LIMITTEXT, 8, 0);
    // Ten characters are inserted into a control limited to 8, so only "01234567" is kept.
    SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("0123456789"));
    text = TextOf(edit);
    EndDialog(dialog, 1);
    return true;
  };
  Run();
  EXPECT_EQ(setResult, 0);
  EXPECT_EQ(text, "01234567");  // cut at the text limit
}

TEST_F(UiModel, MessageBoxesTakeTheScriptedAnswerElseTheDefaultButNeverRetry) {
  struct Case {
    const char* script;
    UINT type;
    int answer;
  } cases[] = {
      {"messagebox answer no\n", MB_YESNO | MB_ICONQUESTION, IDNO},
      {"messagebox answer 4\n", MB_RETRYCANCEL, IDRETRY},
      {"messagebox answer yes\n", MB_OK, IDOK},  // not a button of the box
      {"", MB_YESNO, IDYES},
      {"", MB_YESNO | MB_DEFBUTTON2, IDNO},
      {"", MB_OK | MB_ICONEXCLAMATION, IDOK},
      {"", MB_RETRYCANCEL | MB_ICONWARNING, IDCANCEL},
      {"", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDABORT},
      {nullptr, MB_YESNO, IDYES},
      {nullptr, MB_RETRYCANCEL, IDCANCEL},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PresenterScope> user;
    if (c.script != nullptr) user = std::make_unique<PresenterScope>(c.script);
    EXPECT_EQ(MessageBoxA(nullptr, "Disk full", "Error", c.type), c.answer) << (c.script ? c.script : "(none)");
  }
  PresenterScope user("messagebox answer cancel\n");
  MessageBoxA(nullptr, "Write error in the file a\nretry?", nullptr, MB_RETRYCANCEL | MB_ICONWARNING);
  // A null caption is recorded as "Error", the newline is escaped, and the type is recorded in
  // hex: 0x35 is MB_RETRYCANCEL (0x5) with MB_ICONWARNING (0x30). The answer 2 is IDCANCEL.
  EXPECT_EQ(user.Record(),
            (std::vector<std::string>{"messagebox \"Error\" \"Write error in the file a\\nretry?\" 0x35 -> 2"}));
}

TEST_F(UiModel, FolderChooserGivesTheScriptedFolders) {
  PresenterScope user("browse /tmp/some folder\nbrowse cancel\n");
  char display[MAX_PATH];
  BROWSEINFOA info{};
  info.lpszTitle = "Pick";
  info.pszDisplayName = display;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  // The scripted path is returned as an item list; SHGetPathFromIDListA gives the full path, and
  // the display name gets only its last part.
  LPITEMIDLIST list = SHBrowseForFolderA(&info);
  ASSERT_NE(list, nullptr);
  char path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListA(list, path));
  EXPECT_STREQ(path, "/tmp/some folder");
  EXPECT_STREQ(display, "some folder");
  CoTaskMemFree(list);
  EXPECT_EQ(SHBrowseForFolderA(&info), nullptr);  // cancelled
  // A script with no lines left counts as a cancel, and each cancel is recorded like a scripted
  // one.
  EXPECT_EQ(SHBrowseForFolderA(&info), nullptr);  // nothing left: cancelled
  EXPECT_EQ(user.Lines("browse "), (std::vector<std::string>{"browse \"Pick\" -> \"/tmp/some folder\"",
                                                             "browse \"Pick\" -> cancel", "browse \"Pick\" -> cancel"}));
}

TEST_F(UiModel, OpenFileDialogGivesTheScriptedFileWhenItFits) {
  PresenterScope user("openfile /tmp/vol/setup.part2.tav\nopenfile /tmp/vol/setup.part2.tav\nopenfile cancel\n");
  char file[64] = "setup.part2.tav";
  OPENFILENAMEA info{};
  info.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  info.lpstrFile = file;
  info.nMaxFile = sizeof file;
  info.lpstrTitle = "Next volume";
  ASSERT_TRUE(GetOpenFileNameA(&info));
  EXPECT_STREQ(file, "/tmp/vol/setup.part2.tav");
  // nFileOffset points at the file name after the last '/', and nFileExtension points past the
  // last dot.
  EXPECT_STREQ(file + info.nFileOffset, "setup.part2.tav");
  EXPECT_STREQ(file + info.nFileExtension, "tav");
  info.nMaxFile = 10;  // too small for the choice: nothing written
  // The 24-character choice does not fit in 10 bytes, so the call fails with FNERR_BUFFERTOOSMALL,
  // leaves the buffer unchanged and records the attempt as a cancel.
  EXPECT_FALSE(GetOpenFileNameA(&info));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(FNERR_BUFFERTOOSMALL));
  info.nMaxFile = sizeof file;
  // A scripted cancel also returns false, but with extended error 0, which tells it apart from a
  // buffer that is too small.
  EXPECT_FALSE(GetOpenFileNameA(&info));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_STREQ(file, "/tmp/vol/setup.part2.tav");
  EXPECT_EQ(user.Lines("openfile "),
            (std::vector<std::string>{"openfile \"Next volume\" -> \"/tmp/vol/setup.part2.tav\"",
                                      "openfile \"Next volume\" -> cancel", "openfile \"Next volume\" -> cancel"}));
}

// Long work inside the OK handler, pumping one message per step as the
// installer does: a pump action arrives in the middle of it.
namespace {

// Written by WorkWithPumps and read by the Cancel hook, so the test can see at which step the
// cancel arrived.
int currentStep = 0;
int cancelledAtStep = 0;

// Six steps, each one adding a line to the edit control and then pumping a single message. The
// dialog ends with 1 only after all six, whether or not a cancel came in between.
void WorkWithPumps(HWND dialog) {
  HWND edit = GetDlgItem(dialog, kEditId);
  for (currentStep = 1; currentStep <= 6; currentStep++) {
    std::string line = "line " + std::to_string(currentStep) + "\r\n";
    SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(line.c_str()));
    PumpOne();
  }
  EndDialog(dialog, 1);
}

}  // namespace

TEST_F(UiModel, PumpActionsArriveDuringLongWork) {
  struct Case {
    const char* trigger;
    int step;
  } cases[] = {{"pump 3 click 2", 3}, {"onlog \"line 4\" click 2", 4}, {"pump 1 click 2", 1}};
  for (const Case& c : cases) {
    trace = Trace();
    cancelledAtStep = 0;
    trace.OnOk = WorkWithPumps;
    trace.OnCancel = [](HWND) { cancelledAtStep = currentStep; };
    PresenterScope user(std::string("TESTDLG click 1\n") + c.trigger + "\n");
    EXPECT_EQ(Run(), 1) << c.trigger;
    EXPECT_EQ(cancelledAtStep, c.step) << c.trigger;
    EXPECT_TRUE(user.Recorded("action TESTDLG click 2")) << c.trigger;
  }
}

// A handler that waits for the user on GetMessageA (as the window does after a
// fatal error) is answered by the script, and when nobody is left, by the close
// box; it never waits for ever.
TEST_F(UiModel, AWaitForTheUserEndsWhenNobodyIsLeft) {
  static bool closed;
  static bool loopEnded;
  struct Case {
    const char* script;
    INT_PTR result;
  } cases[] = {{"TESTDLG click 1\nTESTDLG settext 101 x\nTESTDLG click 2\n", 5}, {"TESTDLG click 1\n", 5}};
  for (const Case& c : cases) {
    trace = Trace();
    closed = loopEnded = false;
    trace.OnOk = [](HWND dialog) {
      MSG message;
      while (!closed && GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
      loopEnded = true;
    };
    trace.OnCancel = [](HWND dialog) {
      closed = true;
      EndDialog(dialog, 5);
    };
    PresenterScope user(c.script);
    EXPECT_EQ(Run(), c.result) << c.script;
    EXPECT_TRUE(loopEnded);
  }
  // With no dialog and nothing queued there is nothing to wait for.
  MSG message;
  // With no dialog left and nothing queued, GetMessageA returns false at once and fills in WM_QUIT
  // instead of waiting.
  EXPECT_FALSE(GetMessageA(&message, nullptr, 0, 0));
  EXPECT_EQ(message.message, UINT(WM_QUIT));
}

TEST_F(UiModel, ProgressBarClampsToItsRangeAndRecordsChangesOnly) {
  PresenterScope user("");
  static std::vector<LRESULT> positions;
  trace.OnInit = [](HWND dialog) {
    HWND bar = GetDlgItem(dialog, kProgressId);
    // With the range 0 to 100, 150 is clamped to 100 and -5 to 0; the repeated 10 is recorded only
    // once, because only changes are recorded.
    for (int p : {10, 10, 150, -5}) {
      SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(p), 0);
      positions.push_back(SendMessageA(bar, PBM_GETPOS, 0, 0));
    }
    EndDialog(dialog, 1);
    return true;
  };
  positions.clear();
  Run();
  EXPECT_EQ(positions, (std::vector<LRESULT>{10, 10, 100, 0}));
  EXPECT_EQ(user.Lines("progress "), (std::vector<std::string>{"progress TESTDLG 104 10", "progress TESTDLG 104 100",
                                                               "progress TESTDLG 104 0"}));
}

TEST_F(UiModel, MalformedScriptLinesAreRecordedAndSkipped) {
  struct Case {
    const char* line;
    const char* recorded;
  } cases[] = {
      {"TESTDLG jump 1", "script 3: \"TESTDLG jump 1\""},
      {"TESTDLG click", "script 3: \"TESTDLG click\""},
      {"TESTDLG click 1 2", "script 3: \"TESTDLG click 1 2\""},
      {"pump x click 1", "script 3: \"pump x click 1\""},
      {"messagebox answer maybe", "script 3: \"messagebox answer maybe\""},
      {"onlog \"unterminated click 1", "script 3: \"onlog \\\"unterminated click 1\""},
      {"browse", "script 3: \"browse\""},
  };
  for (const Case& c : cases) {
    // Each bad line is recorded and skipped, so the click on the next line still ends the dialog
    // with IDOK.
    PresenterScope user(std::string("# a comment\n\n") + c.line + "\nTESTDLG click 1\n");
    EXPECT_EQ(user.Record(), (std::vector<std::string>{c.recorded})) << c.line;
    // The lines after a bad one still play.
    EXPECT_EQ(Run(), IDOK) << c.line;
  }
}

TEST_F(UiModel, RecordFileOfAShortRun) {
  std::string recordPath = (Folder / "record.txt").string();
  trace.OnInit = [](HWND dialog) {
    SendDlgItemMessageA(dialog, kProgressId, PBM_SETPOS, 50, 0);
    // The second call sets the same position, so only one progress line is recorded; it comes
    // before the dialog line because the dialog is described only after WM_INITDIALOG returns.
    SendDlgItemMessageA(dialog, kProgressId, PBM_SETPOS, 50, 0);
    return true;
  };
  trace.OnOk = [](HWND dialog) {
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    SetDlgItemTextA(dialog, IDOK, "Close");
    char destination[64];
    GetDlgItemTextA(dialog, kEditId, destination, sizeof destination);
    MessageBoxA(dialog, destination, "Title", MB_OK);
    EndDialog(dialog, 1);
  };
  {
    PresenterScope user("# fill in and accept\nTESTDLG settext 101 /tmp/dest dir\nTESTDLG click 1\n", recordPath);
    EXPECT_EQ(Run(), 1);
  }
  std::ifstream in(recordPath);
  std::stringstream content;
  content << in.rdbuf();
  // Controls are listed with their class names and state, each scripted action is followed by the
  // change it caused, and the message box type 0x0 (MB_OK) is answered with 1 (IDOK).
  EXPECT_EQ(content.str(),
            "progress TESTDLG 104 50\n"
            "dialog TESTDLG \"Test dialog\"\n"
            "control TESTDLG 101 Edit \"\"\n"
            "control TESTDLG 1 Button \"OK\"\n"
            "control TESTDLG 2 Button \"Cancel\"\n"
            "control TESTDLG 3 Button \"Off\" disabled\n"
            "control TESTDLG 104 msctls_progress32 \"\"\n"
            "layout TESTDLG 291 139 ltr\n"
            "action TESTDLG settext 101 \"/tmp/dest dir\"\n"
            "text TESTDLG 101 \"/tmp/dest dir\"\n"
            "action TESTDLG click 1\n"
            "enable TESTDLG 2 0\n"
            "text TESTDLG 1 \"Close\"\n"
            "messagebox \"Title\" \"/tmp/dest dir\" 0x0 -> 1\n"
            "end TESTDLG 1\n");
}

#endif  // _WIN32
