// Process calls of the stand-in: version, command line, module path,
// environment, formatting and the end of the process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/shim_internal.h"

extern char** environ;

namespace {

std::string CommandLine;
bool CommandLineSet = false;

bool HasBlank(const std::string& s) { return s.find_first_of(" \t") != std::string::npos; }

void BuildCommandLine(const std::vector<std::string>& arguments) {
  CommandLine.clear();
  for (size_t i = 0; i < arguments.size(); i++) {
    std::string argument = shim::Utf8ToAnsi(arguments[i]);
    if (i > 0) CommandLine += ' ';
    // The program name is always quoted, as Windows shells do: a POSIX path
    // such as /tmp/s would otherwise read as a silent switch in the tail.
    if (i == 0 || HasBlank(argument)) {
      CommandLine += '"' + argument + '"';
    } else {
      CommandLine += argument;
    }
  }
  CommandLineSet = true;
}

// The environment entry whose name equals `name` ignoring ASCII case, as
// Windows treats variable names; exact matches win.
const char* FindVariable(const std::string& name) {
  if (const char* exact = std::getenv(name.c_str())) return exact;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; entry++) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || size_t(equals - *entry) != name.size()) continue;
    if (strncasecmp(*entry, name.c_str(), name.size()) == 0) return equals + 1;
  }
  return nullptr;
}

std::string ExistingName(const std::string& name) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; entry++) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || size_t(equals - *entry) != name.size()) continue;
    if (strncasecmp(*entry, name.c_str(), name.size()) == 0) return std::string(*entry, name.size());
  }
  return name;
}

}  // namespace

void SetPosixCommandLine(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; i++) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  BuildCommandLine(arguments);
}

LPSTR GetCommandLineA() {
  if (!CommandLineSet) {
    // Plain stdio: iostreams would pull the whole locale machinery into the module.
    std::string all;
    if (FILE* in = std::fopen("/proc/self/cmdline", "rb")) {
      char chunk[4096];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) all.append(chunk, n);
      std::fclose(in);
    }
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      arguments.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    BuildCommandLine(arguments);
  }
  return CommandLine.data();
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    return shim::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  DWORD size = info->dwOSVersionInfoSize;
  std::memset(info, 0, sizeof(OSVERSIONINFOA));
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 19045;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (const char* override = std::getenv("TAV_WINVER")) {
    long major = std::strtol(override, nullptr, 10);
    if (major <= 0) {
      info->dwMajorVersion = 4;
      info->dwMinorVersion = 10;
      info->dwBuildNumber = 2222;
      info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    } else {
      info->dwMajorVersion = DWORD(major);
    }
  }
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (module != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) {
    shim::FailFromErrno();
    return 0;
  }
  path[n] = 0;
  std::string name = shim::Utf8ToAnsi(path);
  if (size == 0 || buffer == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Too small a buffer gets the name cut and terminated, and the full size back.
  if (name.size() + 1 > size) {
    std::memcpy(buffer, name.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  SetLastError(0);
  return DWORD(name.size());
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (name == nullptr || *name == 0 || std::strchr(name, '=') != nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  std::string key = ExistingName(shim::AnsiToUtf8(name));
  int result = value == nullptr ? unsetenv(key.c_str()) : setenv(key.c_str(), shim::AnsiToUtf8(value).c_str(), 1);
  if (result != 0) return shim::FailFromErrno();
  return TRUE;
}

// "%name%" is replaced by the variable's value; unknown names and a lone '%'
// stay as written. Returns the characters needed including the terminator;
// nothing but an empty text is written when they do not fit.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR target, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  const char* p = source;
  while (*p != 0) {
    const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    if (close == nullptr || close == p + 1) {
      out += *p++;
      continue;
    }
    std::string name(p + 1, close);
    const char* value = FindVariable(shim::AnsiToUtf8(name.c_str()));
    if (value == nullptr) {
      out.append(p, close + 1);
      p = close + 1;
      continue;
    }
    out += shim::Utf8ToAnsi(value);
    p = close + 1;
  }
  if (out.size() + 1 <= size && target != nullptr) {
    std::memcpy(target, out.c_str(), out.size() + 1);
  } else if (size > 0 && target != nullptr) {
    target[0] = 0;
  }
  return DWORD(out.size() + 1);
}

void ExitProcess(UINT code) {
  std::fflush(nullptr);
  _exit(int(code));
}
