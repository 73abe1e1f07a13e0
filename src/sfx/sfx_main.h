// Start-up and end of the installer module.
#pragma once

#include "platform/win.h"
#include "sfx/command_line.h"
#include "sfx/sfx_options.h"

constexpr int kModulePathSize = 1024;
constexpr int kPasswordSize = 128;

// Full path of the running module: the archive to extract, and the value of
// the environment variable "sfxname". Empty when the system's path did not fit.
extern char ModulePath[kModulePathSize];

// The password typed at the password prompt; zeroed before the process ends.
extern char PasswordBuffer[kPasswordSize];

// Icon 100 and bitmap 101 of the module's resources, shown by the installer
// window and the license dialog; null when not loaded.
extern HICON ModuleIcon;
extern HBITMAP ModuleBitmap;

// Extracts the module's own archive into the current folder. The outcome is in
// Errors and ErrorLineCount.
void ExtractOwnArchive();

// Makes the system folder the only place libraries are loaded from by name
// (SetDefaultDllDirectories, or at least SetDllDirectoryW("") where that is
// missing), so that a library of a system name placed beside the installer
// is never loaded. Called first thing at start-up.
void RestrictLibrarySearch();
// Loads a library of the system by its file name from the system folder
// only; null when it is not there (and always in the POSIX model).
HMODULE LoadSystemLibrary(const char* name);

// The module's whole run; ends the process with its exit code.
[[noreturn]] void SfxMain();
