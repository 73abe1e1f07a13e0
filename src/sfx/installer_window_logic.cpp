// The installer window's decisions that need no window: kept apart so that
// they are tested (and linked) without the user-interface layer.
#include <cstdio>

#include "platform/error_state.h"
#include "platform/texts.h"
#include "sfx/installer_window.h"

int ClosingMessageId(int exitCode) {
  switch (exitCode) {
    case ExitCreate:
      return 131;
    case ExitCrc:
      return 132;
    default:
      return 127;
  }
}

// capacity 0 leaves `out` untouched; otherwise `out` starts empty, so a failing first snprintf
// still leaves a terminated text.
void BuildDefaultText(char* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = 0;
  size_t length = 0;
  for (int id = 150; id <= 155; id++) {
    const char* part = LoadText(id);
    // snprintf returns the length the part would have had, so `length` passes `capacity` once a
    // part is cut. With capacity 10 and a first part of 8 characters, the next call has 2 bytes,
    // and `length` goes past 10.
    int written = snprintf(out + length, capacity - length, " %s", part);
    if (written < 0) break;
    length += static_cast<size_t>(written);
    // A cut part ends the loop, so later parts are never appended.
    if (length >= capacity) {
      out[capacity - 1] = 0;
      break;
    }
  }
}

bool ShowsTextPane(int silentMode) { return silentMode == 0; }

bool ShowsLicense(int silentMode) { return silentMode != 1; }

bool DestinationEnabled(int silentMode, bool tempMode) { return silentMode != 2 && !tempMode; }

InstallStart InstallStartFor(int silentMode) {
  if (silentMode == 0) return InstallStart::ByUser;
  return silentMode == 1 ? InstallStart::AtOnce : InstallStart::Queued;
}
