// Start-up and end of the installer module.
#pragma once

#include "sfx/command_line.h"
#include "sfx/sfx_options.h"

constexpr int kModulePathSize = 1024;

// Full path of the running module: the archive to extract, and the value of
// the environment variable "sfxname". Empty when the system's path did not fit.
extern char ModulePath[kModulePathSize];

// Extracts the module's own archive into the current folder. The outcome is in
// Errors and ErrorLineCount.
void ExtractOwnArchive();

// The module's whole run; ends the process with its exit code.
[[noreturn]] void SfxMain();
