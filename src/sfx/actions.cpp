// The post-extraction actions. Each one is a short sequence of shell,
// registry and file-system calls; none reports a failure (see actions.h).
#include "sfx/actions.h"

#include <cstring>

#include "platform/codepage.h"
#include "platform/error_state.h"
#include "platform/file_object.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/shortcut.h"
#include "platform/strings.h"
#include "sfx/command_line.h"
#include "sfx/sfx_options.h"
#include "sfx/window_state.h"

namespace {

// Numbered names ("TavSFX<n>", "<file>.<n>.tmp") are tried up to this number.
// Far more than any real folder holds; it only keeps a hostile or broken file
// system from turning the search into an endless loop.
constexpr int kMaxNumberedName = 100000;

// The ShellExecuteExA mask: keep the process handle, connect network drives,
// wait for DDE, and no error boxes on the first attempt.
constexpr ULONG kRunMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;

// The system's temporary folder with a trailing separator; empty when it does
// not fit.
void TempFolderPath(char* folder) {
  DWORD length = GetTempPathA(kMaxPath, folder);
  if (length == 0 || length >= DWORD(kMaxPath)) folder[0] = 0;
  EnsureTrailingBackslash(folder);
}

// The current folder; false when it does not fit.
bool CurrentFolder(char* folder) {
  DWORD length = GetCurrentDirectoryA(kMaxPath, folder);
  if (length == 0 || length >= DWORD(kMaxPath)) {
    folder[0] = 0;
    return false;
  }
  return true;
}

// Removes a file or a folder with all its contents through the shell.
void RemoveTree(const char* path) {
  // The shell takes a list of names ended by an extra NUL.
  char list[kMaxPath + 1];
  if (!CopyStringSafe(list, path, kMaxPath)) return;
  list[std::strlen(list) + 1] = 0;
  SHFILEOPSTRUCTA operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = list;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  SHFileOperationA(&operation);
}

// A file that cannot be deleted gets out of the way under "<name>.<n>.tmp",
// and on the NT family goes at the next restart. Elsewhere the renamed file
// stays (the POSIX stand-in has no delayed deletion and says so).
void RenameForRestart(const char* name) {
  char renamed[kMaxPath];
  for (int number = 0; number < kMaxNumberedName; number++) {
    if (FormatString(renamed, sizeof renamed, "%s.%d.tmp", name, number) >= kMaxPath - 1) return;
    if (FileExists(renamed)) continue;
    if (MoveFileA(name, renamed) && WinNtVersion() != 0) {
      MoveFileExA(renamed, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    return;
  }
}

// Waits for a started program with the installer window hidden; window
// messages arriving meanwhile are taken from the queue unprocessed, so that
// no click reaches the window while its work is not done.
void WaitForProgram(HANDLE process) {
  bool hidden = false;
  if (MainWindow != nullptr && IsWindowVisible(MainWindow)) {
    ShowWindow(MainWindow, SW_HIDE);
    hidden = true;
  }
  WaitForInputIdle(process, 2000);
  while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
  if (hidden) ShowWindow(MainWindow, SW_SHOWNORMAL);
}

// The path of a special folder of the shell; empty when the shell has none.
void SpecialFolderPath(int folderId, char* path) {
  path[0] = 0;
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, folderId, &list)) || list == nullptr) return;
  if (!SHGetPathFromIDListA(list, path)) path[0] = 0;
  CoTaskMemFree(list);
}

int ShortcutFolderId(const char* kind) {
  switch (OemCharUpper(static_cast<unsigned char>(kind[0]))) {
    case 'P': return CSIDL_PROGRAMS;
    case 'S': return CSIDL_STARTMENU;
    case 'T': return CSIDL_STARTUP;
    default: return CSIDL_DESKTOPDIRECTORY;
  }
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
const char* OrNull(const char* text) { return text != nullptr && text[0] != 0 ? text : nullptr; }

#ifndef _WIN32
// On POSIX '/' is also the path separator: a '/' that continues the path of
// an existing folder belongs to the program name.
bool SlashContinuesPath(const char* start, const char* slash) {
  char folder[kMaxPath];
  size_t length = size_t(slash - start);
  if (length == 0 || length >= sizeof folder) return length == 0;
  std::memcpy(folder, start, length);
  folder[length] = 0;
  return IsDirectoryAttr(GetAttributes(folder));
}
#endif

}  // namespace

void EnsureTrailingBackslash(char* folder, int capacity) {
  size_t length = std::strlen(folder);
  if (length > 0 && IsPathSeparator(static_cast<unsigned char>(*LastCharOf(folder)))) return;
  if (int(length) + 2 > capacity) return;
  folder[length] = '\\';
  folder[length + 1] = 0;
}

bool IsRootFolder(const char* folder) {
  if (std::strlen(folder) < 4) return true;
  char root[kMaxPath];
  RootPartOf(folder, root);
  EnsureTrailingBackslash(root);
  return std::strlen(root) >= std::strlen(folder);
}

void RegistryValueName(const char* destination, char* name, int capacity) {
  if (capacity <= 0) return;
  CopyStringSafe(name, destination, size_t(capacity));
  for (char* p = name; *p != 0; p = NextChar(p)) {
    if (*p == '/' || *p == ':' || *p == '\\') *p = '%';
  }
}

void SplitProgramAndParameters(char* command, char** program, char** parameters) {
  static char empty[1] = {0};
  *program = command[0] == '"' ? command + 1 : command;
  *parameters = empty;
  for (char* p = command; *p != 0; p++) {
    if (*p == '"') {
      char* closing = std::strchr(p + 1, '"');
      if (closing == nullptr) return;
      *closing = ' ';
      p = closing;
    }
    if (*p == ' ') {
      *p = 0;
      *parameters = p + 1;
      return;
    }
    if (p[1] == '/') {
#ifndef _WIN32
      if (SlashContinuesPath(*program, p + 1)) continue;
#endif
      // The program ends after this character; its '/' begins the
      // parameters, so the two have to be parted by moving the parameters up
      // one byte to make room for the program's terminator.
      size_t rest = std::strlen(p + 1);
      if (size_t(p + 2 - command) + rest + 1 > size_t(kRunCommandSize)) return;
      std::memmove(p + 2, p + 1, rest + 1);
      p[1] = 0;
      *parameters = p + 2;
      return;
    }
  }
}

void RunProgram(char* command, bool preSetup) {
  command[kRunCommandSize - 1] = 0;
  if (CommandLineTail[0] != 0) {
    // A command that cannot take the tail runs without it rather than with a
    // switch cut in half.
    size_t length = std::strlen(command);
    bool blank = CommandLineTail[0] == ' ';
    if (length + (blank ? 0 : 1) + std::strlen(CommandLineTail) < size_t(kRunCommandSize)) {
      if (!blank) AppendString(command, " ");
      AppendString(command, CommandLineTail);
    }
  }
  // The whole command as written, for the second attempt.
  char original[kRunCommandSize];
  CopyStringSafe(original, command, sizeof original);

  char* program = nullptr;
  char* parameters = nullptr;
  SplitProgramAndParameters(command, &program, &parameters);

  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  info.fMask = kRunMask;
  info.nShow = SW_SHOWNORMAL;
  info.lpFile = program;
  info.lpParameters = parameters[0] != 0 ? parameters : nullptr;
  if (ExtensionIs(program, "inf")) info.lpVerb = "Install";

  char fullPath[kMaxPath];
  bool exists = FileExists(program);
  if (exists) {
    GetFullPath(program, fullPath);
    info.lpFile = fullPath;
  }
  if (preSetup && !exists) {
    char withExe[kMaxPath];
    if (FormatString(withExe, sizeof withExe, "%s.exe", program) >= kMaxPath - 1 || !FileExists(withExe)) return;
  }

  if (!ShellExecuteExA(&info)) {
    // Second attempt: the shell may now explain the failure in its own box.
    // The program is taken from the command's first character, an opening
    // double quote included, and ends where the split ended it.
    info.fMask &= ~ULONG(SEE_MASK_FLAG_NO_UI);
    original[program - command + std::strlen(program)] = 0;
    info.lpFile = original;
    if (!ShellExecuteExA(&info)) return;
  }
  if (info.hProcess != nullptr) {
    if (Options.TempMode || preSetup) WaitForProgram(info.hProcess);
    CloseHandle(info.hProcess);
  }
  if (ExtensionIs(program, "exe")) return;
  // Documents, ".inf" files and programs without extension are started by
  // another program whose end cannot be waited for: give it time to open the
  // file before the installer goes on (and in TempMode removes the folder).
  Sleep(preSetup ? 200 : Options.TempMode ? 7000 : 1000);
}

void DeleteMatching(const char* mask) {
  char current[kMaxPath];
  if (!CurrentFolder(current)) return;
  char pattern[kMaxPath];
  CopyString(pattern, current);
  EnsureTrailingBackslash(pattern);
  if (!AppendStringSafe(pattern, OrEmpty(mask), sizeof pattern)) return;

  bool refuseWildcardFolders = IsRootFolder(current) && HasWildcards(mask);
  DirectorySearch search;
  search.SetPattern(pattern);
  FoundEntry found;
  while (search.NextMatch(found)) {
    const WCHAR* wide = found.WideName[0] != 0 ? found.WideName : nullptr;
    ClearAttributes(found.Name, wide);
    if (found.IsDirectory && WinNtVersion() != 4) {
      // Emptying whole folders of a drive root by a wildcard is too much: the
      // Delete command ends here.
      if (refuseWildcardFolders) return;
      RemoveTree(found.Name);
    }
    if (FileExists(found.Name, wide) && !DeleteFileA(found.Name)) RenameForRestart(found.Name);
  }
}

bool FindFreeTempFolder(const char* tempFolder, char* name) {
  for (int number = 0; number < kMaxNumberedName; number++) {
    if (FormatString(name, kMaxPath, "%s%s%d", tempFolder, TempFolderPrefix, number) >= kMaxPath - 1) break;
    if (!FileExists(name)) return true;
  }
  name[0] = 0;
  return false;
}

bool CreateTempFolderIn(const char* tempFolder, char* name) {
  for (int number = 0; number < kMaxNumberedName; number++) {
    if (FormatString(name, kMaxPath, "%s%s%d", tempFolder, TempFolderPrefix, number) >= kMaxPath - 1) break;
    if (MakePrivateDirectory(name)) return true;
    // Whatever stands at that name, made by whoever, is not entered: the
    // next number is tried. Any other failure ends the search.
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  name[0] = 0;
  return false;
}

bool CreateTempFolder(char* name) {
  char tempFolder[kMaxPath];
  TempFolderPath(tempFolder);
  if (tempFolder[0] == 0) {
    name[0] = 0;
    return false;
  }
  return CreateTempFolderIn(tempFolder, name);
}

void ExpandQuestionEscapes(char* text) {
  char* out = text;
  for (const char* in = text; *in != 0; in++) {
    if (in[0] == '\\' && in[1] == 'n') {
      *out++ = '\n';
      in++;
    } else if (in[0] == '\\' && in[1] == '\\') {
      *out++ = '\\';
      in++;
    } else {
      *out++ = *in;
    }
  }
  *out = 0;
}

void BuildTempQuestion(const char* value, const char* field1, const char* field2, char* question, char* title,
                       int capacity) {
  if (capacity <= 0) return;
  value = OrEmpty(value);
  question[0] = 0;
  title[0] = 0;
  const char* at = FindChar(LeadByteTable, value, '@');
  if (FindChar(LeadByteTable, value, ',') == nullptr && at != nullptr) {
    CopyStringSafe(title, at + 1, size_t(capacity));
    size_t before = size_t(at - value);
    if (before >= size_t(capacity)) before = size_t(capacity) - 1;
    std::memcpy(question, value, before);
    question[before] = 0;
  }
  if (title[0] == 0) {
    CopyStringSafe(question, OrEmpty(field1), size_t(capacity));
    CopyStringSafe(title, OrEmpty(field2), size_t(capacity));
  }
  ExpandQuestionEscapes(question);
}

void PrepareTempFolder(const char* value, const char* field1, const char* field2, HWND window) {
  char tempFolder[kMaxPath];
  TempFolderPath(tempFolder);
  char folder[kMaxPath];
  if (FindFreeTempFolder(tempFolder, folder)) SetDlgItemTextA(window, kDestinationBoxId, folder);

  if (OrEmpty(value)[0] == 0 || Options.SilentSwitchGiven) return;
  char question[kMaxPath];
  char title[kMaxPath];
  BuildTempQuestion(value, field1, field2, question, title);
  if (MessageBoxA(window, question, title, MB_YESNO | MB_ICONQUESTION) == IDYES) return;
  Options.TempDeclined = true;
  StopState = StopStateValue::StopRequested;
  EndInstallerWindow(window, 1);
}

void DeleteTempFolder() {
  if (Options.TempDeclined) return;
  char current[kMaxPath];
  if (!CurrentFolder(current)) return;
  size_t prefixLength = std::strlen(TempFolderPrefix);
  if (CompareNoCaseN(NamePartOf(current), TempFolderPrefix, prefixLength) != 0) return;
  SetCurrentDirectoryA("..");
  RemoveTree(current);
  // A process that has just ended (a console host, a helper the setup program
  // left behind) may hold the folder open for a moment: try again for a few
  // seconds before leaving it.
  for (int attempt = 0; attempt < 20 && FileExists(current); attempt++) {
    Sleep(250);
    RemoveTree(current);
  }
}

void LoadSavedPath(char* destination) {
  if (!Options.SavePath) return;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSavedPathKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  char name[kMaxPath];
  RegistryValueName(destination, name);
  char stored[kMaxPath];
  DWORD size = kMaxPath;
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size) == ERROR_SUCCESS &&
      size <= DWORD(kMaxPath)) {
    // Stored data need not end with a terminator. Data that fills the whole
    // buffer without one is no folder that fits: the destination stays.
    bool terminated = size > 0 && stored[size - 1] == 0;
    if (!terminated && size < DWORD(kMaxPath)) {
      stored[size] = 0;
      terminated = true;
    }
    if (terminated) CopyString(destination, stored);
  }
  RegCloseKey(key);
}

void SaveChosenPath(const char* chosen) {
  if (!Options.SavePath || Options.DefaultDestination[0] == 0) return;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSavedPathKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  char name[kMaxPath];
  RegistryValueName(Options.DefaultDestination, name);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(chosen), DWORD(std::strlen(chosen) + 1));
  RegCloseKey(key);
}

void SplitShortcutSource(const char* field, char* source, char* arguments) {
  source[0] = 0;
  arguments[0] = 0;
  if (field[0] == '"') {
    const char* name = field + 1;
    const char* searchFrom = name[0] != 0 ? NextChar(name) : name;
    const char* closing = FindChar(LeadByteTable, searchFrom, '"');
    if (closing == nullptr) {
      CopyStringSafe(source, name, kMaxPath);
      return;
    }
    size_t length = size_t(closing - name);
    if (length >= size_t(kMaxPath)) length = kMaxPath - 1;
    std::memcpy(source, name, length);
    source[length] = 0;
    CopyStringSafe(arguments, closing + 1, kMaxPath);
    return;
  }
  CopyStringSafe(source, field, kMaxPath);
  if (FileExists(field)) return;
  // The last split whose left part names an existing file wins.
  const char* split = nullptr;
  char left[kMaxPath];
  for (const char* p = field; *p != 0; p = NextChar(p)) {
    if (*p != ' ' && *p != '/') continue;
    size_t length = size_t(p - field);
    if (length >= sizeof left) break;
    std::memcpy(left, field, length);
    left[length] = 0;
    if (FileExists(left)) split = p;
  }
  if (split == nullptr) return;
  source[split - field] = 0;
  const char* rest = split;
  if (*split == ' ') {
    while (*rest == ' ') rest++;
  }
  CopyStringSafe(arguments, rest, kMaxPath);
}

void MakeShortcut(const char* kind, const char* sourceField, const char* subfolder, const char* description,
                  const char* linkName, const char* icon) {
  sourceField = OrEmpty(sourceField);
  char source[kMaxPath];
  char arguments[kMaxPath];
  SplitShortcutSource(sourceField, source, arguments);
  char target[kMaxPath];
  GetFullPath(source, target);

  char folder[kMaxPath];
  SpecialFolderPath(ShortcutFolderId(OrEmpty(kind)), folder);
  // Without the special folder the link would land at the top of the drive;
  // no shortcut is better than one there.
  if (folder[0] == 0) return;
  // The folders of the link are created at each backslash; the system's
  // folder may come with slashes (POSIX).
  SlashesToBackslashes(folder, nullptr, 0);
  EnsureTrailingBackslash(folder);
  if (OrEmpty(subfolder)[0] != 0) {
    if (!AppendStringSafe(folder, subfolder, sizeof folder)) return;
    EnsureTrailingBackslash(folder);
  }

  const char* name = NamePartOf(OrEmpty(linkName)[0] != 0 ? linkName : sourceField);
  char linkPath[kMaxPath];
  CopyString(linkPath, folder);
  if (!AppendStringSafe(linkPath, name, sizeof linkPath)) return;
  if (!ExtensionIs(linkPath, "lnk") && !AppendStringSafe(linkPath, ".lnk", sizeof linkPath)) return;

  MakePath(linkPath, nullptr, true);
  char workingFolder[kMaxPath];
  CopyString(workingFolder, target);
  StripNamePart(workingFolder);
  CreateShortcutFile(target, linkPath, OrNull(description), OrNull(arguments), OrNull(icon), OrNull(workingFolder));
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATH, folder, nullptr);
}
