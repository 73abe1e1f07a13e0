// The engine's UiSink for the tav tool: log lines to stdout, error lines to
// stderr, a percentage on stderr when it is a terminal, and the replace prompt
// answered by the --overwrite / --skip-existing choice or, without one, asked
// on the terminal (or answered "skip" with a message when stdin is not one).
#pragma once

#include "platform/ui_sink.h"

namespace tav {

enum class ReplacePolicy { Ask, Overwrite, Skip };

class ConsoleSink : public UiSink {
 public:
  explicit ConsoleSink(ReplacePolicy policy = ReplacePolicy::Ask, bool quiet = false);

  void AppendLine(const char* text, bool isError) override;
  void SetProgress(int percent) override;
  char AskReplace(char* name, int nameCapacity, uint32_t newSize, uint32_t newDosTime) override;
  bool AskRetryWrite(const char* message) override { return false; }
  // A password given in advance (UseNarrowPassword), else one typed without
  // echo when stdin is a terminal, asked once and kept for the run.
  bool AskPassword(char* password, int capacity, const char* name) override;
  void UseNarrowPassword(const char* password);
  ~ConsoleSink() override;

  // Files left in place because of the replace rules.
  int SkippedExisting() const { return skipped_; }

 private:
  void ClearProgress();

  ReplacePolicy policy_;
  bool quiet_;
  bool progressOnTerminal_;
  bool stdinIsTerminal_;
  int shownPercent_ = -1;
  int skipped_ = 0;
  char password_[128] = {};
};

bool IsTerminal(int fd);

}  // namespace tav
