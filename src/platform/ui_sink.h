// The narrow interface through which the engine talks to whoever runs it: the
// installer window (module), a console (the tav tool) or a test recorder.
// The front end installs one sink at start-up; the free functions below are
// what the engine calls, and they hold the shared rules (formatting, stop state,
// error line counting) so that each sink only draws.
#pragma once

#include <cstdarg>
#include <cstdint>

class UiSink {
 public:
  virtual ~UiSink() = default;
  // One finished line of the log; `isError` lines are drawn as errors.
  virtual void AppendLine(const char* text, bool isError) = 0;
  // Progress bar position, 0 to 100.
  virtual void SetProgress(int percent) {}
  // Progress as byte counts of the archive, `done` of `total`: by default
  // their ProgressPercent through SetProgress. A console draws the counts.
  virtual void ShowBytes(int64_t total, int64_t done);
  // Dispatches at most one pending window message.
  virtual void PumpOneMessage() {}
  // Replace prompt. Returns 'Y' replace, 'N' skip, 'R' rename (new name written
  // into `name`, capacity `nameCapacity`), 'C' cancel.
  virtual char AskReplace(char* name, int nameCapacity, uint32_t newSize, uint32_t newDosTime) { return 'N'; }
  // Password prompt for the encrypted archive or entry `name`: true with a
  // non-empty password (at most capacity - 1 bytes) in `password`; false when
  // none was given, with `password` emptied.
  virtual bool AskPassword(char* password, int capacity, const char* name) {
    if (capacity > 0) password[0] = 0;
    return false;
  }
  // Next-volume prompt: the volume `name` (a buffer of `capacity` bytes) is
  // needed and cannot be opened. True to try again with `name`, which the
  // user may have changed (at most capacity - 1 bytes); false to give up.
  // Nobody there: give up.
  virtual bool AskNextVolume(char* name, int capacity) { return false; }
  // Retry/Cancel box after a failed write; true for Retry.
  virtual bool AskRetryWrite(const char* message) { return false; }
  // Called by Terminate after every file was closed: keeps the window and its
  // log up until the user closes it. The sink of the fuzz targets throws from
  // here instead, so that a fatal error ends one input, not the process.
  virtual void FinishAfterFatalError() {}
};

// Installs the sink (null restores a sink that drops everything).
void SetUiSink(UiSink* sink);
UiSink& CurrentUi();

// Formats (printf rules, at most 1024 bytes) and appends a plain line.
void LogLine(const char* format, ...);
// Formats (at most 1024 bytes), appends an error line and counts it in
// ErrorLineCount. A null format only counts; an empty one does nothing.
void LogError(const char* format, ...);
// The engine's error sink: silent while StopState is not Running or when the
// format is empty; otherwise formats (at most 4096 bytes) and logs an error line.
void ReportError(const char* format, ...);
// "Extracting %s" or "Skipping %s", one dispatched message; true while Running.
bool ReportEntry(const char* name, bool skipping);
// Percentage of the low 32 bits of done/total, then one dispatched message.
void ShowProgress(int64_t total, int64_t done);
int ProgressPercent(uint32_t total, uint32_t done);
void PumpOneMessage();
char AskReplace(char* name, int nameCapacity, uint32_t newSize, uint32_t newDosTime);
bool AskPassword(char* password, int capacity, const char* name);
bool AskNextVolume(char* name, int capacity);
