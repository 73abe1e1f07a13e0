// SfxOptions: the settings the script and the command line make for the whole
// process. Only the fields the start-up needs live here so far; the script
// commands add theirs beside them.
#pragma once

struct SfxOptions {
  // 0 interactive; 1 fully silent; 2 automatic start with a visible window;
  // the Silent command may store 3 to 9.
  int SilentMode = 0;
  // The silent switch came from the command line.
  bool SilentSwitchGiven = false;
};

extern SfxOptions Options;
