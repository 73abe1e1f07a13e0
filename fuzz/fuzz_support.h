// Shared pieces of the fuzz targets.
//
// The engine ends the process on fatal errors (ErrorState::Terminate, after
// closing every open file). Terminate hands over to the installed UiSink's
// FinishAfterFatalError before it exits; the sink of a fuzz run throws from
// there instead, so that a run that ends is an ordinary end of one input and
// the fuzzer goes on with the next. The product is unchanged: its sinks
// return, and the process exits as always.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "crypt/crc32.h"
#include "platform/codepage.h"
#include "platform/error_state.h"
#include "platform/ui_sink.h"

#include <unistd.h>

namespace fuzz {

// Thrown by the sink when the engine would end the process.
struct RunEnded {};

class FuzzSink : public UiSink {
 public:
  void AppendLine(const char*, bool) override {}
  // Replace prompts are answered "skip"; nothing is ever written anyway.
  char AskReplace(char*, int, uint32_t, uint32_t) override { return 'N'; }
  void FinishAfterFatalError() override { throw RunEnded{}; }
};

// Runs one input through `body` with the process-wide state as at start.
template <typename Body>
void Guarded(Body body) {
  static FuzzSink sink;
  static bool started = false;
  if (!started) {
    started = true;
    BuildLeadByteTable(LeadByteTable);
    Crc32Init();
  }
  SetUiSink(&sink);
  Errors.Reset();
  StopState = StopStateValue::Running;
  ErrorLineCount = 0;
  try {
    body();
  } catch (const RunEnded&) {
  }
}

// A file of this process for targets whose code reads files: the input is
// written to it whole. In /dev/shm when there is one, to keep runs fast.
inline const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/tav_fuzz_" + std::to_string(getpid()) + ".bin";
  }();
  return path;
}

inline bool WriteScratch(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(ScratchPath().c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Reads the input from the front, giving zeros once it is used up.
class InputTaker {
 public:
  InputTaker(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  const uint8_t* Rest() const { return data_ + at_; }
  size_t RestSize() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz
