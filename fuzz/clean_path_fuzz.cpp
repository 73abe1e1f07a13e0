// CleanPath, narrow and wide: the input is a stored path (the wide form takes
// the bytes as little-endian pairs). Besides memory safety the target checks
// what CleanPath promises: the result is a tail of the path that does not
// begin with a separator or a drive, and whose ".." components never climb
// above its start.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "platform/paths.h"

namespace {

template <typename C>
bool IsSeparator(C c) {
  return c == C('\\') || c == C('/');
}

template <typename C>
bool StaysInside(const C* path) {
  if (IsSeparator(path[0])) return false;
  if (path[0] != 0 && path[1] == C(':')) return false;
  int depth = 0;
  const C* part = path;
  for (const C* p = path;; p++) {
    if (*p != 0 && !IsSeparator(*p)) continue;
    const size_t length = size_t(p - part);
    const bool dot = length == 1 && part[0] == C('.');
    const bool dotDot = length == 2 && part[0] == C('.') && part[1] == C('.');
    if (dotDot) depth--;
    else if (length > 0 && !dot) depth++;
    if (depth < 0) return false;
    if (*p == 0) return true;
    part = p + 1;
  }
}

template <typename C>
void Check(const std::vector<C>& path) {
  C buffer[kMaxPath];
  const C* result = CleanPath(path.data(), buffer, kMaxPath);
  const bool tail = result >= path.data() && result < path.data() + path.size();
  if (!tail || !StaysInside(result) || !StaysInside(buffer)) {
    std::fprintf(stderr, "CleanPath left a path that leaves its destination (%s form)\n",
                 sizeof(C) == 1 ? "narrow" : "wide");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Guarded([&] {
    std::vector<char> narrow(data, data + size);
    narrow.push_back(0);
    Check(narrow);
    std::vector<WCHAR> wide;
    for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(WCHAR(data[i] | (data[i + 1] << 8)));
    wide.push_back(0);
    Check(wide);
  });
  return 0;
}
