// The module's run from start to exit code. Everything between the set-up and
// the end happens inside the modal installer window.
#include "sfx/sfx_main.h"

#include <cstring>

#include "platform/win.h"
#ifdef _WIN32
#include <commctrl.h>
#endif

#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "extract/extraction_run.h"
#include "platform/codepage.h"
#include "platform/error_state.h"
#include "platform/presenter.h"
#include "platform/strings.h"
#include "platform/ui_sink.h"
#include "sfx/actions.h"
#include "sfx/dialog_templates.h"
#include "sfx/installer_window.h"
#include "sfx/message_table.h"
#include "sfx/script.h"
#include "sfx/text_pane.h"
#include "sfx/window_sink.h"

SfxOptions Options;
char ModulePath[kModulePathSize];
char PasswordBuffer[kPasswordSize];
HICON ModuleIcon = nullptr;
HBITMAP ModuleBitmap = nullptr;

namespace {

#ifdef _WIN32
// Every control class of the common controls.
constexpr DWORD kAllControlClasses = 0x7FF;
// LOAD_LIBRARY_SEARCH_SYSTEM32, which older headers lack.
constexpr DWORD kLibrarySearchSystem32 = 0x00000800;
#endif

// GetModuleFileNameA cuts a path that does not fit (older systems even without
// a terminator); a cut path names another file, so it is not used at all.
void ReadModulePath() {
  DWORD length = GetModuleFileNameA(nullptr, ModulePath, kModulePathSize);
  if (length == 0 || length >= static_cast<DWORD>(kModulePathSize)) ModulePath[0] = 0;
  SetEnvironmentVariableA("sfxname", ModulePath);
}

void InitCommonControlClasses() {
  InitCommonControls();
#ifdef _WIN32
  // The extended call exists only in newer versions of the library; the POSIX
  // model loads no libraries, so there is nothing to look up there.
  typedef BOOL(WINAPI * InitExFunction)(const INITCOMMONCONTROLSEX*);
  HMODULE comctl = GetModuleHandleA("COMCTL32.DLL");
  if (comctl == nullptr) return;
  auto initEx =
      reinterpret_cast<InitExFunction>(reinterpret_cast<void (*)()>(GetProcAddress(comctl, "InitCommonControlsEx")));
  if (initEx == nullptr) return;
  INITCOMMONCONTROLSEX classes;
  classes.dwSize = sizeof classes;
  classes.dwICC = kAllControlClasses;
  initEx(&classes);
#endif
}

}  // namespace

void RestrictLibrarySearch() {
#ifdef _WIN32
  // Both calls are newer than some systems the module runs on: they are
  // looked up, not imported, so the module still starts there.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  typedef BOOL(WINAPI * SetDefaultFunction)(DWORD);
  auto setDefault = reinterpret_cast<SetDefaultFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault != nullptr && setDefault(kLibrarySearchSystem32)) return;
  // Without it the current folder at least leaves the search.
  typedef BOOL(WINAPI * SetDirectoryFunction)(LPCWSTR);
  auto setDirectory = reinterpret_cast<SetDirectoryFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDllDirectoryW")));
  if (setDirectory != nullptr) setDirectory(L"");
#endif
}

HMODULE LoadSystemLibrary(const char* name) {
#ifdef _WIN32
  HMODULE module = LoadLibraryExA(name, nullptr, kLibrarySearchSystem32);
  if (module != nullptr) return module;
  // Systems that do not know the flag refuse it; the full path into the
  // system folder finds the same library.
  char path[kMaxPath];
  UINT length = GetSystemDirectoryA(path, kMaxPath);
  if (length == 0 || length >= UINT(kMaxPath)) return nullptr;
  if (!AppendStringSafe(path, "\\", kMaxPath) || !AppendStringSafe(path, name, kMaxPath)) return nullptr;
  return LoadLibraryA(path);
#else
  return LoadLibraryA(name);
#endif
}

void ExtractOwnArchive() {
  Crc32Init();
  Errors.Reset();
  tav::ExtractOptions options;
  options.Command = 'X';
  options.FileMasks.AppendText("*");
  options.ArchiveNames.AppendText(ModulePath);
  options.RestoreSecurity = true;
  tav::ExtractionRun run(options);
  run.Run();
}

void SfxMain() {
  // Before anything can load a library: only the system folder is searched,
  // never the folder the installer was started from.
  RestrictLibrarySearch();
  // 1-3: code page, command line, own path.
  BuildLeadByteTable(LeadByteTable);
  ParseCommandLine(GetCommandLineA(), CommandLineTail, sizeof CommandLineTail, Options);
  ReadModulePath();
#ifndef _WIN32
  // Without a presenter nobody sees the window or answers it: the run goes as
  // a fully silent one.
  if (CurrentPresenter() == nullptr) Options.SilentMode = 1;
#endif

  static WindowSink windowSink;
  SetUiSink(&windowSink);

  // 4: icon and side picture.
  HINSTANCE instance = GetModuleHandleA(nullptr);
  ModuleIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
  ModuleBitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(101));

  // 5: the rich-edit classes for the log, the common controls for the
  // progress bar. Item lists of the folder chooser are freed with
  // CoTaskMemFree, which is the shell's allocator, so none is fetched here.
  HMODULE richEdit1 = LoadSystemLibrary("riched32.dll");
  HMODULE richEdit2 = LoadSystemLibrary("riched20.dll");
  InitCommonControlClasses();

  // 6-7: translations, the two text panes.
  UseModuleMessages(ModulePath);
  static TextPane windowPane;
  static TextPane licensePane;
  InstallerPane = &windowPane;
  LicensePane = &licensePane;

  // 8: the installer window; the run happens inside it.
  RegisterDialogTemplates();
  INT_PTR result = DialogBoxParamA(instance, "STARTDLG", nullptr, InstallerWindow, 0);
  // A window that could not be made did nothing: that is no success.
  if (result == -1) Errors.SetCode(ExitFatal);

  // 9: the window is gone.
  MainWindow = nullptr;
  InstallerPane = nullptr;
  LicensePane = nullptr;

  // 10: the setup program, only after a complete run without error lines.
  if (StopState == StopStateValue::Running && ErrorLineCount == 0 && Options.ScriptLength > 0)
    RunScript(nullptr, Options.Script.Data(), ScriptPhase::SetupPhase);

  // 11-15: release what the run held.
  ReleasePane(windowPane);
  ReleasePane(licensePane);
  if (richEdit1 != nullptr) FreeLibrary(richEdit1);
  if (richEdit2 != nullptr) FreeLibrary(richEdit2);
  if (Options.TempMode) DeleteTempFolder();
  // The typed password and every key derived from it end with the run.
  ZeroSecret(PasswordBuffer, sizeof PasswordBuffer);
  ClearKeyCache();
  if (Options.ScriptLength > 0) Options.Script.Reset();
  if (ModuleIcon != nullptr) DestroyIcon(ModuleIcon);
  if (ModuleBitmap != nullptr) DeleteObject(ModuleBitmap);

  // 16-17: a stopped run with nothing worse recorded ends with 255.
  if (Errors.ExitCode == ExitSuccess && StopState != StopStateValue::Running) Errors.SetCode(ExitUserBreak);
  StopState = StopStateValue::Closed;
  ExitProcess(static_cast<UINT>(Errors.ExitCode));
  __builtin_unreachable();
}
