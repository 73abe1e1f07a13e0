// The installer's script: the archive comment, read line by line as commands.
//
// The script is never parsed into a list. Each phase of the run scans the whole
// text again from its first line (RunScript), and every command acts only in
// the phase or phases it belongs to:
//
//   Path, Title, Text          WindowPhase
//   SavePath                   OptionsPhase
//   TempMode                   OptionsPhase (sets the mode), TempFolderPhase (asks)
//   License                    LicensePhase
//   Presetup / Delete          PresetupPhase / DeletePhase
//   Shortcut                   ShortcutPhase
//   Setup                      SetupPhase
//   Silent, Overwrite, ExtSign every phase (ExtSign is known and does nothing)
//
// A line is a command when the text before its first "=" (or the whole line,
// without "=") equals a keyword, letter case ignored. Nothing is trimmed, so a
// blank before the keyword or before the "=" makes the line no command. Values
// have the environment expanded (%name%).
//
// Limits, chosen so that nothing is ever cut in a way that changes meaning:
// - A command line longer than kScriptLineMax characters, or whose value
//   expands to more than kScriptLineMax characters, is no command at all: a cut
//   Path, Setup or Delete value would name another folder, program or mask.
// - A block (Text without "=", License) holds at most kScriptBlockMax
//   characters and only whole lines: collection stops before the first line
//   that would not fit (its length taken before trailing blanks are removed).
// - The Text commands stop adding to HtmlText once it has reached
//   kHtmlTextLimit characters; each later Text command is ignored whole.
// - A destination computed by Path that does not fit kDestinationSize is
//   ignored (the destination stays as it was).
#pragma once

#include "platform/win.h"
#include "sfx/sfx_options.h"

// The phases, with the values the run passes. Their order in time is
// Options, Window, License, TempFolder, then on Install Presetup, Delete, the
// extraction, Shortcut, and after the window has closed Setup.
enum class ScriptPhase : int {
  WindowPhase = 0,
  TempFolderPhase = 1,
  DeletePhase = 2,
  LicensePhase = 3,
  SetupPhase = 4,
  PresetupPhase = 5,
  ShortcutPhase = 6,
  OptionsPhase = 7,
};

// Longest command line and value, in characters; buffers add the terminator.
constexpr int kScriptLineMax = 4095;
constexpr int kScriptLineSize = kScriptLineMax + 1;
// Longest block, in characters.
constexpr int kScriptBlockMax = 65535;
// HtmlText stops growing once it is this long.
constexpr int kHtmlTextLimit = 1 << 20;

// One scanned line.
struct ScriptLine {
  // Text before the first "=", or the whole line without one.
  char Name[kScriptLineSize];
  // Text after the first "=", environment expanded; empty without "=".
  char Value[kScriptLineSize];
  // The line held an "=".
  bool HasEquals;
  // The line, or its expanded value, did not fit: it is no command.
  bool TooLong;
};

// The six fields of a value (Shortcut, TempMode); missing fields are empty,
// fields after the sixth are dropped.
constexpr int kScriptFieldCount = 6;
struct ScriptFields {
  char Field[kScriptFieldCount][kScriptLineSize];
};

// Reads the line at `position` of the zero-terminated script; its first "="
// splits it into Name and Value, later ones belong to the value. Nothing is
// trimmed. Returns the position of the next line, or null when `position` is
// already at the end of the text.
//
// A line ends at the end of the text, a line feed, or a carriage return; a
// carriage return directly followed by a line feed ends the line together with
// it. (A lone carriage return ends the line by itself, so a script with
// carriage-return line ends loses no character of its next line.)
const char* ReadScriptLine(const char* position, ScriptLine& line);

// Copies the field that starts at `position` (inside a zero-terminated value)
// into `field` (kScriptLineSize bytes) and returns where the next field starts,
// or null when this field ended at the end of the value.
//
// Double quotes group: a comma inside a quoted part does not split; a quote
// opens only when another one follows somewhere later; two quotes in a row give
// one literal quote, except a field made of just two quotes, which is empty.
// Blanks before a comma stay in the field, blanks and tabs after it are skipped.
const char* SplitFields(const char* position, char* field);

// Splits a whole value into the six fields.
void SplitValue(const char* value, ScriptFields& fields);

// Collects the block that starts at `position` (the line after a command's
// line) into `block`, zero-terminated: leading lines starting with "{" are
// skipped, a line starting with "}" ends it, every other line is kept with its
// trailing spaces removed and CR LF appended. Block lines are taken as written
// (no expansion, "=" is plain text).
void ReadScriptBlock(const char* position, DynArray<char>& block);

// Where commands reach beyond SfxOptions: the actions of the run, the window
// and the registry. The module uses the real ones; tests put recorders in.
struct ScriptEffects {
  // Setup (preSetup false) and Presetup; `command` is a buffer of
  // kRunCommandSize bytes the callee may append to.
  void (*RunProgram)(char* command, bool preSetup);
  void (*DeleteMatching)(const char* mask);
  void (*MakeShortcut)(const ScriptFields& fields);
  void (*PrepareTempFolder)(const char* value, const char* field1, const char* field2, HWND window);
  // With SavePath on: may replace `destination` (kDestinationSize bytes) by
  // a saved folder.
  void (*LoadSavedPath)(char* destination);
  // The system's program-files folder; false (and `folder` empty) when the
  // registry value cannot be read.
  bool (*ReadProgramFilesFolder)(char* folder, int capacity);
  // Title and License: the window's title.
  void (*SetTitle)(HWND window, const char* title);
  // Path: the destination box (control 101) shows `destination`; its list gets
  // `defaultDestination`, and `destination` too when it differs.
  void (*ShowDestination)(HWND window, const char* destination, const char* defaultDestination);
};

// The table RunScript calls through; starts as DefaultScriptEffects.
extern ScriptEffects ScriptEffectTable;
extern const ScriptEffects DefaultScriptEffects;

// One full pass over the zero-terminated `script` for `phase`, acting on
// Options. `window` is the installer window (the license dialog in
// LicensePhase), or null in SetupPhase.
void RunScript(HWND window, const char* script, ScriptPhase phase);
