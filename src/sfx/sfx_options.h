// SfxOptions: the settings the script and the command line make for the whole
// process. One instance, `Options`, lives from start to exit; every field is
// zero or empty at start.
#pragma once

#include <cstdint>

#include "platform/dyn_array.h"

// Buffer size of the default destination (1023 characters and the terminator).
constexpr int kDestinationSize = 1024;

struct SfxOptions {
  // The archive comment, zero-terminated, as LoadComment hands it out; the
  // script. Freed at the end of the run.
  DynArray<char> Script;
  // Its length in bytes without the terminator; 0 when the archive has no
  // comment, and then no script phase runs.
  int32_t ScriptLength = 0;
  // 0 interactive; 1 fully silent; 2 automatic start with a visible window;
  // the Silent command may store 3 to 9.
  int SilentMode = 0;
  // The silent switch came from the command line.
  bool SilentSwitchGiven = false;
  // TempMode: extract into a temporary folder that goes away at the end.
  bool TempMode = false;
  // The user answered No to the TempMode question.
  bool TempDeclined = false;
  // SavePath: remember the chosen destination in the registry.
  bool SavePath = false;
  // Replace existing files without asking / keep them without asking.
  bool OverwriteAll = false;
  bool SkipExisting = false;
  // The Text commands' text, zero-terminated. Empty (no elements) until the
  // first Text command; a Text command with an empty value leaves the single
  // terminator, which still counts as a text. The installer window frees it
  // (Reset) once shown.
  DynArray<char> HtmlText;
  // The block of the last License command, zero-terminated; empty (no
  // elements) until one has run. The license dialog frees it once shown.
  DynArray<char> LicenseText;
  // The folder the Path command computed; also names the saved destination.
  char DefaultDestination[kDestinationSize] = {};
};

extern SfxOptions Options;
