// The process-wide exit code and the reports that end a run.
#include "platform/error_state.h"

#include <cstdio>

#include "platform/file_object.h"
#include "platform/texts.h"
#include "platform/ui_sink.h"
#include "platform/win.h"

ErrorState Errors;
StopStateValue StopState = StopStateValue::Running;
int ErrorLineCount = 0;

void ErrorState::SetCode(int code) {
  switch (code) {
    case ExitSuccess:
      // Recording success over a recorded failure would report a failed run as
      // a good one; only Reset clears the code.
      break;
    case ExitWarning:
    case ExitUserBreak:
      if (ExitCode == ExitSuccess) ExitCode = code;
      break;
    case ExitFatal:
      if (ExitCode == ExitSuccess || ExitCode == ExitWarning) ExitCode = code;
      break;
    default:
      ExitCode = code;
      break;
  }
}

void ErrorState::Terminate(int code) {
  SetCode(code);
  CloseAllFiles();
  CurrentUi().FinishAfterFatalError();
  // The process ends with the code given here, not with the recorded one.
  ExitProcess(static_cast<UINT>(code));
  __builtin_unreachable();
}

void ErrorState::OutOfMemory() {
  LogError(LoadText(107));
  Terminate(ExitMemory);
}

void ErrorState::CloseFailed(const char* fileName) {
  LogError(LoadText(118), fileName);
  Terminate(ExitFatal);
}

void ErrorState::ReadFailed(const char* fileName) {
  LogError(LoadText(117), fileName);
  Terminate(ExitFatal);
}

void ErrorState::WriteFailed(const char* fileName) {
  LogError(LoadText(116), fileName);
  Terminate(ExitWrite);
}

void ErrorState::SeekFailed(const char* fileName) {
  // String 516 is not in the table: the line is empty and nothing is logged.
  LogError(LoadText(516), fileName);
  Terminate(ExitFatal);
}

bool ErrorState::AskRetryWrite(const char* fileName) {
  DWORD savedError = GetLastError();
  char message[1024];
  snprintf(message, sizeof message, LoadText(116), fileName);
  bool retry = CurrentUi().AskRetryWrite(message);
  SetLastError(savedError);
  return retry;
}

void ErrorState::ReportOpenError(const char* fileName) { ReportError(LoadText(109), fileName); }

void ErrorState::ReportCreateError(const char* fileName) { ReportError(LoadText(110), fileName); }

namespace {
bool userBreakClockStarted = false;
DWORD userBreakClockBase = 0;
}  // namespace

void ResetUserBreakClock() { userBreakClockStarted = false; }

void CheckUserBreak() {
  DWORD now = GetTickCount();
  if (!userBreakClockStarted) {
    userBreakClockStarted = true;
    userBreakClockBase = now;
  }
  // Unsigned difference: correct across one wrap of the tick counter.
  if (now - userBreakClockBase <= 100) return;
  if (StopState != StopStateValue::Running) {
    Errors.SetCode(ExitUserBreak);
    Errors.Terminate(ExitUserBreak);
  }
  PumpOneMessage();
}
