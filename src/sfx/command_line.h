// Reading the module's command line: the tail handed on to the setup program
// and the silent switch "/s" or "-s".
#pragma once

#include <cstddef>

#include "sfx/sfx_options.h"

constexpr int kCommandLineTailSize = 1024;

// The text after the program name, kept for the setup program.
extern char CommandLineTail[kCommandLineTailSize];

// Fills `tail` (capacity `tailSize`, at least 1) and sets SilentMode and
// SilentSwitchGiven of `options` when the silent switch is found.
// A tail that does not fit is not kept at all (the tail is left empty): handing
// the setup program a command line cut in the middle of an argument could
// change what it does. The switch is still looked for in the whole text.
void ParseCommandLine(const char* commandLine, char* tail, size_t tailSize, SfxOptions& options);
