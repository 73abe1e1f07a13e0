/*
 * Draws and erases a single progress line on stderr, at most once per kRedrawInterval. Format
 * builds the text from bytes done, a total and elapsed seconds using Bytes and Duration. Show
 * decides whether to draw, Add accumulates the caller's counts into done_ and calls Show, and
 * Clear blanks the line. shownWidth_ ties Show and Clear together: it holds the width last
 * written, and zero means nothing is on screen.
 */
#include "tools/progress_line.h"

#include <cstdio>

#include "tools/console_sink.h"

namespace tav {

namespace {

// Redraws closer together than this are skipped.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;

// Divides by 1024 until the value is under 1024 or the last unit is reached; 1536 gives "1.5 KiB",
// 1000 gives "1000 B".
std::string Bytes(uint64_t n) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = double(n);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    unit++;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(n));
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// "m:ss" or "h:mm:ss"; estimates beyond 99 hours say so instead.
std::string Duration(double seconds) {
  // The negated comparison also sends NaN and infinite estimates here. Example: 3725 s gives
  // "1:02:05", 125 s gives "2:05".
  if (!(seconds < 99.0 * 3600)) return ">99 h";
  const unsigned long s = static_cast<unsigned long>(seconds + 0.5);
  char text[24];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
  return text;
}

}  // namespace

ProgressLine::ProgressLine(bool wanted) : on_(wanted && IsTerminal(2)), start_(Clock::now()) {}

ProgressLine::~ProgressLine() { Clear(); }

std::string ProgressLine::Format(uint64_t done, uint64_t total, double seconds) {
  if (done > total) done = total;
  // In floating point: a product of two 64-bit counts would overflow.
  const double fraction = total == 0 ? 1.0 : double(done) / double(total);
  // Example: 5 of 20 gives fraction 0.25, 25%, and 5 of the 20 bar cells filled; a total of 0
  // shows a full bar.
  const int percent = int(fraction * 100);
  const int filled = int(fraction * kBarWidth);
  std::string line = "[" + std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '-') + "] ";
  char head[8];
  std::snprintf(head, sizeof head, "%3d%%", percent);
  line += head;
  line += "  " + Bytes(done) + " / " + Bytes(total);
  // Rate and time left need some elapsed time and some bytes done, which keeps both divisions away
  // from zero.
  if (seconds > 0 && done > 0) {
    const double rate = double(done) / seconds;
    line += "  " + Bytes(uint64_t(rate)) + "/s";
    line += "  " + Duration(double(total - done) / rate) + " left";
  }
  return line;
}

void ProgressLine::Show(uint64_t done, uint64_t total) {
  if (!on_) return;
  const Clock::time_point now = Clock::now();
  // The first call always draws; later calls within kRedrawInterval of the last draw return
  // without drawing.
  if (drawnOnce_ && now - lastDraw_ < kRedrawInterval) return;
  const std::string line = Format(done, total, std::chrono::duration<double>(now - start_).count());
  // The previous line may have been longer: blanks cover its end.
  const size_t pad = shownWidth_ > line.size() ? shownWidth_ - line.size() : 0;
  // Flushing stdout first keeps its buffered output from landing in the middle of the line.
  std::fflush(stdout);
  std::fprintf(stderr, "\r%s%*s", line.c_str(), int(pad), "");
  std::fflush(stderr);
  // The recorded width is the larger of the old and new lengths, which is what Clear has to blank.
  shownWidth_ = line.size() + pad;
  lastDraw_ = now;
  drawnOnce_ = true;
}

void ProgressLine::Add(uint64_t bytes) {
  done_ += bytes;
  Show(done_, total_);
}

void ProgressLine::Clear() {
  if (shownWidth_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", int(shownWidth_), "");
  std::fflush(stderr);
  shownWidth_ = 0;
}

}  // namespace tav
