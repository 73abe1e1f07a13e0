// The module's UiSink: the engine's log lines, progress and questions go to
// the installer window. Every log line is also mirrored to the file named by
// TAVSFX_LOG when that variable is set (LogFileSink), so a run can be followed
// whether or not a window is shown.
#pragma once

#include "platform/ui_sink.h"
#include "sfx/log_file_sink.h"

class WindowSink : public UiSink {
 public:
  void AppendLine(const char* text, bool isError) override;
  // The progress bar (control 104), 0 to 100.
  void SetProgress(int percent) override;
  // If a window message is waiting, gets, translates and dispatches that one.
  void PumpOneMessage() override;
  // Retry/Cancel box with the warning icon, owned by the installer window.
  bool AskRetryWrite(const char* message) override;
  // The replace prompt with its dialogs (sfx/prompts.h).
  char AskReplace(char* name, int nameCapacity, uint32_t newSize, uint32_t newDosTime) override;
  bool AskPassword(char* password, int capacity, const char* name) override;
  // "ASKNEXTVOL" (sfx/prompts.h).
  bool AskNextVolume(char* name, int capacity) override;
  // The window turns into a log viewer with a "Close" button and stays until
  // the user closes it; then the temporary folder goes.
  void FinishAfterFatalError() override;

 private:
  LogFileSink mirror_;
};
