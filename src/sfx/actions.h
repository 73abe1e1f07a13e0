// The actions the script asks for around the extraction: running the
// pre-setup and setup programs, deleting old files, creating shortcuts, the
// temporary destination folder, and remembering the chosen destination in the
// registry. Apart from the temporary folder's name, every action works
// relative to the current folder, which Install has made the destination.
//
// None of these actions reports an error: a program that does not start, a
// registry value that cannot be read or written, a shortcut or a deletion that
// fails is passed over silently. The only visible outcome is the temporary
// folder question, whose refusal ends the installer window.
#pragma once

#include "platform/paths.h"
#include "platform/win.h"

// Capacity of the command buffer RunProgram works in (the tail is appended).
constexpr int kRunCommandSize = 4096;
// Temporary folders are named this prefix plus a decimal number.
inline constexpr char TempFolderPrefix[] = "TavSFX";
// The destination box of the installer window.
constexpr int kDestinationBoxId = 101;
// Registry key, under HKEY_CURRENT_USER, of the saved destinations.
inline constexpr char kSavedPathKey[] = "Software\\Oxbow SFX";

// Appends a backslash to a folder text that is empty or does not end with a
// separator, when it fits `capacity` bytes.
void EnsureTrailingBackslash(char* folder, int capacity = kMaxPath);

// The registry value name of a default destination: the text with every '/',
// ':' and '\' replaced by '%' (C:\Program Files\Tools -> C%%Program Files%Tools).
// Cut to `capacity` bytes.
void RegistryValueName(const char* destination, char* name, int capacity = kMaxPath);

// Starts a program (or opens a document) named by a command line with
// parameters; `command` is a buffer of kRunCommandSize bytes that is changed.
// The module's command-line tail is appended first. The pre-setup program is
// started only when it exists (as written or with ".exe" added) and is always
// waited for; the setup program is waited for in TempMode. The installer
// window is hidden while waiting.
void RunProgram(char* command, bool preSetup);

// Deletes the entries of the current folder matching `mask`, folders with all
// their contents. A file that cannot be deleted is renamed to "<name>.<n>.tmp"
// and marked for deletion at the next restart.
void DeleteMatching(const char* mask);

// Creates a shortcut from the six fields of a Shortcut command: kind letter
// (P programs menu, S start menu, T startup, else desktop), source (program or
// file, optionally with arguments), subfolder, description, shortcut name and
// icon file. Null fields count as empty.
void MakeShortcut(const char* kind, const char* source, const char* subfolder, const char* description,
                  const char* linkName, const char* icon);

// Chooses the first free temporary folder "TavSFX<n>" in the system's
// temporary folder and puts it into the destination box of `window`. With a
// non-empty `value` and no silent switch, asks the question it holds; any
// answer but Yes sets TempDeclined, requests a stop and ends the window with
// result 1.
void PrepareTempFolder(const char* value, const char* field1, const char* field2, HWND window);

// Removes the current folder with all its contents when it is a temporary
// folder ("TavSFX..."), after making its parent current. Nothing when the
// temporary folder was declined.
void DeleteTempFolder();

// With SavePath on: replaces `destination` (kMaxPath bytes) by the folder the
// user chose in an earlier run for this default destination, when one is saved.
void LoadSavedPath(char* destination);
// With SavePath on and a default destination: remembers `chosen` for it.
void SaveChosenPath(const char* chosen);

// Creates the temporary folder for TempMode in the system's temporary
// folder: the first "TavSFX<n>" that can be made new, as a folder only the
// current user may enter (on Windows the per-user temporary folder is
// private already). A name that exists, whoever made it, is passed over. The
// full name goes into `name` (kMaxPath bytes); false when none could be made.
bool CreateTempFolder(char* name);

// --- Pure pieces, exposed for tests ---

// A folder at the top of its drive or file system: fewer than four
// characters, or no longer than its root part with a trailing separator.
bool IsRootFolder(const char* folder);

// The first free name "<folder>TavSFX<n>" (folder with trailing separator) into
// `name` (kMaxPath bytes). False when no name fits.
bool FindFreeTempFolder(const char* tempFolder, char* name);
// CreateTempFolder inside `tempFolder` (with a trailing separator).
bool CreateTempFolderIn(const char* tempFolder, char* name);

// The question and title of the TempMode prompt from the command's value and
// its first two fields: "question@title" when the value has no comma, else
// field 1 and field 2; escapes expanded in the question. Both buffers hold
// `capacity` bytes.
void BuildTempQuestion(const char* value, const char* field1, const char* field2, char* question, char* title,
                       int capacity = kMaxPath);
// In place: "\n" becomes a line feed, "\\" one backslash; other backslashes stay.
void ExpandQuestionEscapes(char* text);

// Splits a command into program and parameters in place, by the rules of
// RunProgram: a double-quoted program may hold blanks; a blank, or a '/' right
// after a character, ends the program. `parameters` points at "" when there
// are none. On POSIX a '/' that continues the path of an existing folder does
// not end the program, so absolute paths such as /opt/app/setup.sh work.
void SplitProgramAndParameters(char* command, char** program, char** parameters);

// Source and arguments of a shortcut from its second field: a leading quoted
// name, the whole field when it names an existing file, else the last split at
// a blank or '/' whose left part exists. Both buffers hold kMaxPath bytes.
void SplitShortcutSource(const char* field, char* source, char* arguments);
