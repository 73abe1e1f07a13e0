// The shared rules of the engine's log and progress calls; the installed sink
// only draws what these functions hand it.
#include "platform/ui_sink.h"

#include <cstdio>

#include "platform/error_state.h"
#include "platform/texts.h"
#include "platform/win.h"

namespace {

class DroppingSink : public UiSink {
 public:
  void AppendLine(const char*, bool) override {}
};

DroppingSink droppingSink;
UiSink* currentSink = &droppingSink;

constexpr int kLineCapacity = 1024;
constexpr int kReportCapacity = 4096;

}  // namespace

void SetUiSink(UiSink* sink) { currentSink = sink != nullptr ? sink : &droppingSink; }

UiSink& CurrentUi() { return *currentSink; }

void LogLine(const char* format, ...) {
  // An empty text (a string the table does not hold) shows nothing.
  if (format == nullptr || *format == 0) return;
  char line[kLineCapacity];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  currentSink->AppendLine(line, false);
}

void LogError(const char* format, ...) {
  if (format == nullptr) {
    ErrorLineCount++;
    return;
  }
  if (*format == 0) return;
  char line[kLineCapacity];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  currentSink->AppendLine(line, true);
  ErrorLineCount++;
}

void ReportError(const char* format, ...) {
  if (StopState != StopStateValue::Running || format == nullptr || *format == 0) return;
  DWORD savedError = GetLastError();
  char text[kReportCapacity];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LogError("%s", text);
  if (savedError != 0) SetLastError(savedError);
}

bool ReportEntry(const char* name, bool skipping) {
  LogLine(LoadText(skipping ? 102 : 101), name);
  PumpOneMessage();
  return StopState == StopStateValue::Running;
}

int ProgressPercent(uint32_t total, uint32_t done) {
  // The shift keeps done * 100 inside 32 bits: after it done is below 2^24.
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return static_cast<int>(done * 100u / total);
}

void UiSink::ShowBytes(int64_t total, int64_t done) {
  SetProgress(ProgressPercent(static_cast<uint32_t>(total), static_cast<uint32_t>(done)));
}

void ShowProgress(int64_t total, int64_t done) {
  currentSink->ShowBytes(total, done);
  PumpOneMessage();
}

void PumpOneMessage() { currentSink->PumpOneMessage(); }

char AskReplace(char* name, int nameCapacity, uint32_t newSize, uint32_t newDosTime) {
  return currentSink->AskReplace(name, nameCapacity, newSize, newDosTime);
}

bool AskPassword(char* password, int capacity, const char* name) {
  return currentSink->AskPassword(password, capacity, name);
}

bool AskNextVolume(char* name, int capacity) {
  if (name == nullptr || capacity <= 0) return false;
  bool retry = currentSink->AskNextVolume(name, capacity);
  // Whatever the sink did, the name stays a terminated string of the buffer.
  name[capacity - 1] = 0;
  return retry;
}
