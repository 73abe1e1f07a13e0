// The bytes of the running test program's own executable file: real machine
// code (ELF on Linux, PE under Windows) for tests of the x86 filters.
// Header-only.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavtest {

inline std::vector<uint8_t> SelfImage() {
#ifdef _WIN32
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::ifstream self(std::string(path, n < MAX_PATH ? n : 0), std::ios::binary);
#else
  std::ifstream self("/proc/self/exe", std::ios::binary);
#endif
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
}

}  // namespace tavtest
