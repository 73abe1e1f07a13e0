// tavmark: a stand-in setup program for the GUI scenarios. It appends one line
// to a marker file, "run <its command-line tail> | cwd=<its current folder>",
// so that a scenario can see that it ran, with which arguments and where.
// The marker file is %TAVMARK_OUT%, or marker.txt in the current folder.
//
// With the first argument "--hold FILE" it then waits until FILE exists (at
// most two minutes), so that a scenario can look at the installer while the
// program is still running.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The command line after the program name, as the program received it.
const char* CommandTail() {
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

void WaitForFile(const char* path) {
  for (int i = 0; i < 1200 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = __argc;
  char** argv = __argv;
  char folder[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, folder);
  const char* out = getenv("TAVMARK_OUT");
  FILE* file = fopen(out && *out ? out : "marker.txt", "ab");
  if (!file) return 3;
  fprintf(file, "run %s | cwd=%s\n", CommandTail(), folder);
  fclose(file);
  if (argc >= 3 && strcmp(argv[1], "--hold") == 0) WaitForFile(argv[2]);
  return 0;
}
