// The installer's script: scanning lines, fields and blocks, and the commands.
#include "sfx/script.h"

#include <cstring>

#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/strings.h"
#include "sfx/actions.h"

namespace {

// Line ends: a line feed, a carriage return, or the pair CR LF. Scanning the
// CR-LF pair as one end (and a lone CR as an end of its own) keeps the first
// character of the next line in scripts written with carriage returns only.
const char* LineEnd(const char* p) {
  while (*p != 0 && *p != '\n' && *p != '\r') p++;
  return p;
}

const char* AfterLineEnd(const char* end) {
  if (*end == '\n') return end + 1;
  if (*end == '\r') return end[1] == '\n' ? end + 2 : end + 1;
  return end;
}

// Appends `length` bytes to a zero-terminated text held in `text`; an empty
// array (no text yet) becomes a text first.
void AppendToText(DynArray<char>& text, const char* bytes, size_t length) {
  int32_t used = text.Empty() ? 0 : text.GetSize() - 1;
  text.Add(static_cast<int32_t>(length) + (text.Empty() ? 1 : 0));
  std::memcpy(text.Data() + used, bytes, length);
  text.Data()[used + length] = 0;
}

void AppendToText(DynArray<char>& text, const char* s) { AppendToText(text, s, std::strlen(s)); }

enum class Command {
  None,
  Delete,
  Text,
  Title,
  Path,
  Silent,
  Overwrite,
  Setup,
  TempMode,
  License,
  Presetup,
  ExtSign,
  Shortcut,
  SavePath,
};

struct Keyword {
  const char* Name;
  Command Id;
};

constexpr Keyword kKeywords[] = {
    {"Delete", Command::Delete},     {"Text", Command::Text},         {"Title", Command::Title},
    {"Path", Command::Path},         {"Silent", Command::Silent},     {"Overwrite", Command::Overwrite},
    {"Setup", Command::Setup},       {"TempMode", Command::TempMode}, {"License", Command::License},
    {"Presetup", Command::Presetup}, {"ExtSign", Command::ExtSign},   {"Shortcut", Command::Shortcut},
    {"SavePath", Command::SavePath},
};

Command FindCommand(const char* name) {
  if (name[0] == 0) return Command::None;
  for (const Keyword& keyword : kKeywords) {
    if (CompareNoCase(name, keyword.Name) == 0) return keyword.Id;
  }
  return Command::None;
}

// A Path value that names its folder completely: a root-relative path or one
// with a drive. POSIX paths start with "/".
bool IsRootedPath(const char* v) {
  if (v[0] == '\\' || (v[0] != 0 && v[1] == ':')) return true;
#ifndef _WIN32
  if (v[0] == '/') return true;
#endif
  return false;
}

void SetDestination(HWND window, const char* value) {
  const char* v = value[0] == '"' ? value + 1 : value;
  char destination[kDestinationSize];
  bool fits;
  if (v[0] == '.' && v[1] == '\\') {
    fits = CopyStringSafe(destination, v + 2, sizeof destination);
  } else if (IsRootedPath(v)) {
    fits = CopyStringSafe(destination, v, sizeof destination);
  } else {
    char programFiles[kDestinationSize];
    if (!ScriptEffectTable.ReadProgramFilesFolder(programFiles, sizeof programFiles)) programFiles[0] = 0;
    fits = CopyStringSafe(destination, programFiles, sizeof destination);
    if (fits && programFiles[0] != 0 && *LastCharOf(programFiles) != '\\') {
      fits = AppendStringSafe(destination, "\\", sizeof destination);
    }
    fits = fits && AppendStringSafe(destination, v, sizeof destination);
  }
  // A destination that does not fit is not cut to another folder: the Path
  // command is then ignored and the destination stays as it was.
  if (!fits) return;

  // The closing quote of a quoted value.
  if (destination[0] != 0) {
    char* last = const_cast<char*>(LastCharOf(destination));
    if (*last == '"') *last = 0;
  }

  CopyString(Options.DefaultDestination, destination);
  if (Options.SavePath) {
    ScriptEffectTable.LoadSavedPath(destination);
    destination[kDestinationSize - 1] = 0;
  }
  ScriptEffectTable.ShowDestination(window, destination, Options.DefaultDestination);
}

void SetSilentMode(const char* value) {
  // Once fully silent (Silent=1 or the command-line switch), always silent.
  if (Options.SilentMode == 1) return;
  Options.SilentMode = IsDigit(static_cast<unsigned char>(value[0])) ? value[0] - '0' : 2;
}

void SetOverwriteMode(const char* value) {
  switch (value[0]) {
    case 0:
    case '1':
      Options.OverwriteAll = true;
      Options.SkipExisting = false;
      break;
    case '0':
      Options.OverwriteAll = false;
      Options.SkipExisting = false;
      break;
    case '2':
      Options.OverwriteAll = false;
      Options.SkipExisting = true;
      break;
    default:
      break;
  }
}

void AddText(const ScriptLine& line, const char* blockStart) {
  // Beyond the limit a Text command adds nothing at all, rather than a cut
  // piece; scanning and copying stay bounded for any script.
  if (Options.HtmlText.GetSize() > kHtmlTextLimit) return;
  if (!Options.HtmlText.Empty()) AppendToText(Options.HtmlText, "<br>");
  if (line.HasEquals) {
    AppendToText(Options.HtmlText, line.Value);
    return;
  }
  DynArray<char> block;
  ReadScriptBlock(blockStart, block);
  AppendToText(Options.HtmlText, block.Data());
}

void RunProgramCommand(const char* value, bool preSetup) {
  static_assert(kRunCommandSize >= kScriptLineSize, "a whole value must fit the command buffer");
  char command[kRunCommandSize];
  CopyString(command, value);
  ScriptEffectTable.RunProgram(command, preSetup);
}

void PrepareTempFolderCommand(const char* value, HWND window) {
  ScriptFields fields;
  SplitValue(value, fields);
  ScriptEffectTable.PrepareTempFolder(value, fields.Field[0], fields.Field[1], window);
}

void ShortcutCommand(const char* value) {
  ScriptFields fields;
  SplitValue(value, fields);
  ScriptEffectTable.MakeShortcut(fields);
}

// What a pass remembers of the License commands. Only the last one counts
// (each replaces the title and the text of the one before), so its block is
// read once at the end of the pass instead of once per License line.
struct LicenseFound {
  const char* BlockStart = nullptr;
  bool HasTitle = false;
  char Title[kScriptLineSize];
};

// Runs one command line. Returns false when the pass must end.
bool RunCommand(HWND window, const ScriptLine& line, const char* next, ScriptPhase phase, LicenseFound& license) {
  const char* value = line.Value;
  switch (FindCommand(line.Name)) {
    case Command::None:
    case Command::ExtSign:
      break;
    case Command::Silent:
      SetSilentMode(value);
      break;
    case Command::Overwrite:
      SetOverwriteMode(value);
      break;
    case Command::SavePath:
      if (phase == ScriptPhase::OptionsPhase) Options.SavePath = true;
      break;
    case Command::TempMode:
      if (phase == ScriptPhase::OptionsPhase) {
        Options.TempMode = true;
        if (Options.SilentMode == 0) Options.SilentMode = 2;
      } else if (phase == ScriptPhase::TempFolderPhase) {
        PrepareTempFolderCommand(value, window);
        // After a No the window is closing: a second TempMode line must not
        // ask the same question again.
        if (Options.TempDeclined) return false;
      }
      break;
    case Command::Path:
      if (phase == ScriptPhase::WindowPhase) SetDestination(window, value);
      break;
    case Command::Title:
      if (phase == ScriptPhase::WindowPhase) ScriptEffectTable.SetTitle(window, value);
      break;
    case Command::Text:
      if (phase == ScriptPhase::WindowPhase) AddText(line, next);
      break;
    case Command::License:
      if (phase == ScriptPhase::LicensePhase) {
        license.BlockStart = next;
        if (value[0] != 0) {
          license.HasTitle = true;
          CopyString(license.Title, value);
        }
      }
      break;
    case Command::Presetup:
      if (phase == ScriptPhase::PresetupPhase) RunProgramCommand(value, true);
      break;
    case Command::Setup:
      if (phase == ScriptPhase::SetupPhase) RunProgramCommand(value, false);
      break;
    case Command::Delete:
      if (phase == ScriptPhase::DeletePhase) ScriptEffectTable.DeleteMatching(value);
      break;
    case Command::Shortcut:
      if (phase == ScriptPhase::ShortcutPhase) ShortcutCommand(value);
      break;
  }
  return true;
}

// The effects of a real run.

bool ReadProgramFilesFolderFromRegistry(char* folder, int capacity) {
  folder[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  // Registry text need not be terminated: read at most `capacity` bytes into a
  // buffer with room for a terminator of our own.
  char data[kDestinationSize + 1];
  DWORD size = kDestinationSize;
  DWORD type = 0;
  LONG status = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  data[size < kDestinationSize ? size : kDestinationSize] = 0;
  // A folder that does not fit the caller's buffer is not cut to another one.
  if (CopyStringSafe(folder, data, static_cast<size_t>(capacity))) return true;
  folder[0] = 0;
  return false;
}

void SetWindowTitle(HWND window, const char* title) {
  if (window != nullptr) SetWindowTextA(window, title);
}

void ShowDestinationInBox(HWND window, const char* destination, const char* defaultDestination) {
  if (window == nullptr) return;
  SetDlgItemTextA(window, kDestinationBoxId, destination);
  SendDlgItemMessageA(window, kDestinationBoxId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(defaultDestination));
  if (CompareStrings(destination, defaultDestination) != 0) {
    SendDlgItemMessageA(window, kDestinationBoxId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(destination));
  }
}

void MakeShortcutFromFields(const ScriptFields& fields) {
  MakeShortcut(fields.Field[0], fields.Field[1], fields.Field[2], fields.Field[3], fields.Field[4], fields.Field[5]);
}

}  // namespace

const ScriptEffects DefaultScriptEffects = {
    RunProgram,        DeleteMatching,       MakeShortcutFromFields,
    PrepareTempFolder, LoadSavedPath,        ReadProgramFilesFolderFromRegistry,
    SetWindowTitle,    ShowDestinationInBox,
};

ScriptEffects ScriptEffectTable = DefaultScriptEffects;

const char* ReadScriptLine(const char* position, ScriptLine& line) {
  line.Name[0] = 0;
  line.Value[0] = 0;
  line.HasEquals = false;
  line.TooLong = false;
  if (position == nullptr || *position == 0) return nullptr;

  const char* end = LineEnd(position);
  const char* next = AfterLineEnd(end);
  size_t length = static_cast<size_t>(end - position);
  if (length > static_cast<size_t>(kScriptLineMax)) {
    line.TooLong = true;
    return next;
  }

  const char* equals = static_cast<const char*>(std::memchr(position, '=', length));
  if (equals == nullptr) {
    std::memcpy(line.Name, position, length);
    line.Name[length] = 0;
    return next;
  }

  size_t nameLength = static_cast<size_t>(equals - position);
  std::memcpy(line.Name, position, nameLength);
  line.Name[nameLength] = 0;
  line.HasEquals = true;

  char raw[kScriptLineSize];
  size_t rawLength = length - nameLength - 1;
  std::memcpy(raw, equals + 1, rawLength);
  raw[rawLength] = 0;
  // One byte more than the value holds: the ANSI form of the call may ask for
  // a byte beyond the result. A value that expands beyond kScriptLineMax is
  // no command rather than a cut one.
  char expanded[kScriptLineSize + 1];
  DWORD needed = ExpandEnvironmentStringsA(raw, expanded, sizeof expanded);
  if (needed == 0 || needed > sizeof expanded || std::strlen(expanded) > static_cast<size_t>(kScriptLineMax)) {
    line.Name[0] = 0;
    line.HasEquals = false;
    line.TooLong = true;
    return next;
  }
  CopyString(line.Value, expanded);
  return next;
}

const char* SplitFields(const char* position, char* field) {
  const char* p = position;
  int length = 0;
  bool quoted = false;
  auto put = [&](char c) {
    if (length < kScriptLineMax) field[length++] = c;
  };
  for (;;) {
    char c = *p;
    if (c == 0) {
      field[length] = 0;
      return nullptr;
    }
    if (c == '"') {
      bool pair = p[1] == '"';
      // p[2] exists only after a pair: a lone quote may be the last character.
      bool emptyQuotedField = pair && !quoted && p == position && (p[2] == ',' || p[2] == 0);
      if (pair && !emptyQuotedField) {
        put('"');
        p += 2;
      } else if (quoted) {
        quoted = false;
        p++;
      } else if (std::strchr(p + 1, '"') != nullptr) {
        quoted = true;
        p++;
      } else {
        put('"');
        p++;
      }
      continue;
    }
    if (c == ',' && !quoted) {
      p++;
      while (*p == ' ' || *p == '\t') p++;
      field[length] = 0;
      return p;
    }
    put(c);
    p++;
  }
}

void SplitValue(const char* value, ScriptFields& fields) {
  const char* p = value;
  for (char* field : fields.Field) {
    if (p == nullptr) {
      field[0] = 0;
      continue;
    }
    p = SplitFields(p, field);
  }
}

void ReadScriptBlock(const char* position, DynArray<char>& block) {
  block.Reset();
  AppendToText(block, "", 0);
  int32_t length = 0;
  const char* p = position;
  while (p != nullptr && *p != 0) {
    if (*p == '}') break;
    if (length == 0 && *p == '{') {
      p = AfterLineEnd(LineEnd(p));
      continue;
    }
    // Only whole lines, with their CR LF, within kScriptBlockMax: the scan of
    // a line stops as soon as it cannot fit any more.
    int32_t room = kScriptBlockMax - length - 2;
    if (room < 0) break;
    const char* end = p;
    while (*end != 0 && *end != '\n' && *end != '\r' && end - p <= room) end++;
    if (end - p > room) break;
    const char* next = AfterLineEnd(end);
    while (end > p && end[-1] == ' ') end--;
    AppendToText(block, p, static_cast<size_t>(end - p));
    AppendToText(block, "\r\n", 2);
    length += static_cast<int32_t>(end - p) + 2;
    p = next;
  }
}

void RunScript(HWND window, const char* script, ScriptPhase phase) {
  if (script == nullptr) return;
  ScriptLine line;
  LicenseFound license;
  const char* position = script;
  for (;;) {
    const char* next = ReadScriptLine(position, line);
    if (next == nullptr) break;
    if (!line.TooLong && !RunCommand(window, line, next, phase, license)) break;
    position = next;
  }
  if (license.HasTitle) ScriptEffectTable.SetTitle(window, license.Title);
  if (license.BlockStart != nullptr) ReadScriptBlock(license.BlockStart, Options.LicenseText);
}
