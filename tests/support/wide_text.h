// Wide-string helpers for tests: the system's WCHAR strings compared and
// built as std::u16string, whatever WCHAR is on the platform.
#pragma once

#include <string>

#include "platform/win.h"

namespace tavtest {

inline std::u16string U16(const WCHAR* s) {
  std::u16string out;
  for (; *s; s++) out.push_back(char16_t(*s));
  return out;
}

inline std::basic_string<WCHAR> W(const std::u16string& s) {
  std::basic_string<WCHAR> out;
  for (char16_t c : s) out.push_back(WCHAR(c));
  return out;
}

}  // namespace tavtest
