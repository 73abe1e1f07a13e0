// The process-wide error state: the exit code with its combination rules, the
// stop state moved by the installer window, and the fatal reports that end the
// run. Every layer reports through these; none of them knows about windows.
#pragma once

#include <cstdint>

enum ExitCodeValue : int {
  ExitSuccess = 0,
  ExitWarning = 1,
  ExitFatal = 2,
  ExitCrc = 3,
  ExitWrite = 5,
  ExitOpen = 6,
  ExitMemory = 8,
  ExitCreate = 9,
  ExitUserBreak = 255,
};

enum class StopStateValue : int { Running = 0, StopRequested = 1, Closed = 2 };

class ErrorState {
 public:
  int32_t ExitCode = 0;

  // Keeps the most severe code: 1 and 255 only replace 0; 2 replaces 0 and 1;
  // every other code always replaces.
  void SetCode(int code);
  void Reset() { ExitCode = 0; }

  // Records the code, closes every open file (deleting unfinished outputs),
  // lets the front end show its log, and ends the process with `code`.
  [[noreturn]] void Terminate(int code);

  [[noreturn]] void OutOfMemory();
  [[noreturn]] void CloseFailed(const char* fileName);
  [[noreturn]] void ReadFailed(const char* fileName);
  [[noreturn]] void WriteFailed(const char* fileName);
  [[noreturn]] void SeekFailed(const char* fileName);
  bool AskRetryWrite(const char* fileName);
  void ReportOpenError(const char* fileName);
  void ReportCreateError(const char* fileName);
};

extern ErrorState Errors;
extern StopStateValue StopState;
extern int ErrorLineCount;

// Called after every packed read and unpacked write: quiet for the first 100 ms,
// then ends the run with 255 once a stop was requested, else dispatches one
// pending window message.
void CheckUserBreak();

// Test seam: the tick source used by CheckUserBreak is reset so that the next
// call takes a new time base.
void ResetUserBreakClock();
