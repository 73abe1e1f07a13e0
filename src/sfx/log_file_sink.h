// The sink of a run without a window: every log line is appended to the file
// named by the environment variable TAVSFX_LOG when it is set (tests read the
// log there), and on Linux also printed to stderr when stderr is a terminal.
// On Linux the names in the lines show '/' as their separator.
#pragma once

#include "platform/ui_sink.h"

class LogFileSink : public UiSink {
 public:
  // Reads TAVSFX_LOG once; the file is opened for each line and closed again,
  // so the log is complete whichever way the process ends.
  LogFileSink();
  void AppendLine(const char* text, bool isError) override;
  // A write failure with nobody to ask: the run ends (Cancel).
  bool AskRetryWrite(const char* message) override { return false; }

 private:
  char logPath_[1024];
  bool toTerminal_;
};
