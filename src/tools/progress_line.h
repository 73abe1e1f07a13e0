// The tav tool's progress line: one line on stderr with a bar, the bytes done
// of the total, the percentage, the rate and the time left, redrawn in place.
// It is drawn only when stderr is a terminal (never into a pipe or a file) and
// at most ten times a second, and erased before any other output and at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tav {

class ProgressLine {
 public:
  // `wanted` false (the -q option) keeps the line off even on a terminal.
  explicit ProgressLine(bool wanted);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `done` bytes of `total`.
  void Show(uint64_t done, uint64_t total);
  // Counting of the caller's own: the total first, then each piece done.
  void SetTotal(uint64_t total) { total_ = total; }
  void Add(uint64_t bytes);
  // Erases the line if it is drawn; the next Show draws it again.
  void Clear();

  // The line's text for `done` of `total` after `seconds` (tests, drawing).
  static std::string Format(uint64_t done, uint64_t total, double seconds);

 private:
  using Clock = std::chrono::steady_clock;

  bool on_;
  Clock::time_point start_;
  Clock::time_point lastDraw_{};
  bool drawnOnce_ = false;
  size_t shownWidth_ = 0;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
};

}  // namespace tav
