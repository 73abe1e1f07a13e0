// Runs the built tav tool (from the folder in TAV_TEST_BIN) with its output
// captured and stdin empty (not a terminal). Header-only: used by the tools
// tests only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tavtest {

// code stays -1 when the process cannot be started or does not exit normally.
struct ToolResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Uses the folder in TAV_TEST_BIN, or the current folder when the variable is unset.
inline std::filesystem::path ToolPath() {
  const char* dir = std::getenv("TAV_TEST_BIN");
  std::filesystem::path base = dir ? std::filesystem::path(dir) : std::filesystem::current_path();
#ifdef _WIN32
  // Under Wine, ctest hands over the build tree's Unix path; drive Z: maps /.
  if (dir && dir[0] == '/') base = std::filesystem::path(std::string("Z:") + dir).make_preferred();
  return base / "tav.exe";
#else
  return base / "tav";
#endif
}

// Reads the whole file in binary mode, so no line ends are translated; a file that cannot be
// opened gives an empty string.
inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef _WIN32
inline std::wstring QuoteArgument(const std::wstring& a) {
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      backslashes++;
    } else {
      if (c == L'"') q.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    q.push_back(c);
  }
  q.append(backslashes, L'\\');
  return q + L"\"";
}
#endif

// `args` are UTF-8 paths and words; `scratch` is a folder for the captured output.
inline ToolResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                          const std::filesystem::path& workDir = {}) {
  namespace fs = std::filesystem;
  // Both files are truncated or recreated on each run, so the results never mix with an earlier
  // run's output.
  fs::path outPath = scratch / "tool.out", errPath = scratch / "tool.err";
  ToolResult r;
#ifdef _WIN32
  std::wstring cmd = QuoteArgument(ToolPath().wstring());
  for (const std::string& a : args)
    cmd += L" " + QuoteArgument(fs::path(std::u8string(a.begin(), a.end())).wstring());
  // The handles are made inheritable so the child, started with inheritance on, can use them as
  // its standard streams.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(outPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileW(errPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  // stdin is the NUL device, so the tool sees empty input and no terminal.
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::wstring dir = workDir.empty() ? std::wstring() : workDir.wstring();
  // CreateProcessW may modify the command buffer, so it gets the string's own writable storage; on
  // failure the code stays -1.
  if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(), &si,
                     &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.code = int(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  // The parent's handles are closed only after the child has ended, before the files are read
  // back.
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
#else
  std::string tool = ToolPath().string();
  pid_t pid = fork();
  // The child redirects stdin to /dev/null and its output to the two files, then replaces itself
  // with the tool.
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // A working folder that cannot be entered ends the child with 127.
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    // Reached only when execv fails; _exit leaves without running the parent's copied destructors
    // or exit handlers.
    _exit(127);
  }
  int status = 0;
  // The code is set only for a normal exit; a child ended by a signal leaves -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
#endif
  r.out = ReadText(outPath);
  r.err = ReadText(errPath);
  return r;
}

}  // namespace tavtest
