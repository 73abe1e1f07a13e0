// The engine's UiSink for the tav tool: log lines to stdout, error lines to
// stderr, the progress line on stderr when it is a terminal, and the replace prompt
// answered by the --overwrite / --skip-existing choice or, without one, asked
// on the terminal (or answered "skip" with a message when stdin is not one).
#pragma once

#include "platform/ui_sink.h"
#include "tools/progress_line.h"

namespace tav {

enum class ReplacePolicy { Ask, Overwrite, Skip };

class ConsoleSink : public UiSink {
 public:
  // `quiet` drops the plain log lines; `progress` false keeps the progress
  // line off.
  explicit ConsoleSink(ReplacePolicy policy = ReplacePolicy::Ask, bool quiet = false, bool progress = true);

  void AppendLine(const char* text, bool isError) override;
  void ShowBytes(int64_t total, int64_t done) override;
  char AskReplace(char* name, int nameCapacity, uint32_t newSize, uint32_t newDosTime) override;
  bool AskRetryWrite(const char* message) override { return false; }
  // A password given in advance (UseNarrowPassword), else one typed without
  // echo when stdin is a terminal, asked once and kept for the run.
  bool AskPassword(char* password, int capacity, const char* name) override;
  void UseNarrowPassword(const char* password);
  // The next volume of a set cannot be opened: said with its name. On a
  // terminal the user may type another path, press Enter to try the same
  // name again (after putting the file in place) or cancel; without a
  // terminal the answer is cancel.
  bool AskNextVolume(char* name, int capacity) override;
  ~ConsoleSink() override;

  // Erases the progress line (before the caller's own output).
  void EndProgress() { progress_.Clear(); }

  // Files left in place because of the replace rules.
  int SkippedExisting() const { return skipped_; }

 private:
  ReplacePolicy policy_;
  bool quiet_;
  bool stdinIsTerminal_;
  ProgressLine progress_;
  int skipped_ = 0;
  char password_[128] = {};
};

bool IsTerminal(int fd);

}  // namespace tav
