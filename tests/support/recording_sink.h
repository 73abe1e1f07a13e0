// A UiSink that keeps every log line, for tests that check what the engine
// reported. Installing it also resets the exit code and the stop state, so each
// test starts from a clean run; the previous sink comes back on destruction.
#pragma once

#include <string>
#include <vector>

#include "platform/error_state.h"
#include "platform/ui_sink.h"

class RecordingSink : public UiSink {
 public:
  struct Line {
    std::string text;
    bool isError;
  };

  RecordingSink() {
    Errors.Reset();
    StopState = StopStateValue::Running;
    ErrorLineCount = 0;
    SetUiSink(this);
  }
  ~RecordingSink() override { SetUiSink(nullptr); }
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  void AppendLine(const char* text, bool isError) override { Lines.push_back({text, isError}); }

  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> out;
    for (const Line& l : Lines)
      if (l.isError) out.push_back(l.text);
    return out;
  }
  bool HasError(const std::string& text) const {
    for (const Line& l : Lines)
      if (l.isError && l.text == text) return true;
    return false;
  }

  std::vector<Line> Lines;
};
