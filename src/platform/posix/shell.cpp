// The shell of the POSIX stand-in: starting programs and opening documents
// without a shell in between, process handles, removing folder trees, and the
// special folders of the freedesktop layout (see win_shell.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/shim_internal.h"

namespace {

// A started process. Handles are small numbers in disguise, in a range of
// their own, so that CloseHandle tells them from file handles.
struct ProcessEntry {
  pid_t Pid = 0;
  bool Ended = false;
  DWORD ExitCode = 0;
};
std::vector<ProcessEntry*> Processes;
constexpr uintptr_t kProcessBase = 0x400000;
constexpr uintptr_t kProcessLimit = 0x800000;

ProcessEntry* FindProcess(HANDLE handle) {
  uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  if (v < kProcessBase || v >= kProcessLimit || (v - kProcessBase) % 4 != 0) return nullptr;
  size_t index = (v - kProcessBase) / 4;
  return index < Processes.size() ? Processes[index] : nullptr;
}

HANDLE AddProcess(pid_t pid) {
  auto* entry = new ProcessEntry;
  entry->Pid = pid;
  for (size_t i = 0; i < Processes.size(); i++) {
    if (Processes[i] == nullptr) {
      Processes[i] = entry;
      return reinterpret_cast<HANDLE>(kProcessBase + i * 4);
    }
  }
  Processes.push_back(entry);
  return reinterpret_cast<HANDLE>(kProcessBase + (Processes.size() - 1) * 4);
}

void NoteStatus(ProcessEntry& process, int status) {
  process.Ended = true;
  if (WIFEXITED(status)) {
    process.ExitCode = DWORD(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // Reported the way POSIX shells report a signal.
    process.ExitCode = DWORD(128 + WTERMSIG(status));
  }
}

// Collects the process's end when it has come; `block` waits for it.
void Poll(ProcessEntry& process, bool block) {
  if (process.Ended) return;
  int status = 0;
  pid_t result;
  do {
    result = waitpid(process.Pid, &status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == process.Pid) {
    NoteStatus(process, status);
  } else if (result < 0) {
    // Not our child any more (reaped elsewhere): it has ended.
    process.Ended = true;
  }
}

uint64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// Windows command-line rules for the parameters: blanks and tabs separate,
// double quotes group (and are dropped), 2n backslashes before a quote become
// n, 2n+1 backslashes and a quote become n backslashes and a quote.
std::vector<std::string> SplitParameters(const char* text) {
  std::vector<std::string> arguments;
  if (text == nullptr) return arguments;
  const char* p = text;
  while (true) {
    while (*p == ' ' || *p == '\t') p++;
    if (*p == 0) break;
    std::string argument;
    bool quoted = false;
    while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
      size_t backslashes = 0;
      while (*p == '\\') {
        backslashes++;
        p++;
      }
      if (*p == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else {
          quoted = !quoted;
        }
        p++;
      } else {
        argument.append(backslashes, '\\');
        if (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) argument += *p++;
      }
    }
    arguments.push_back(shim::AnsiToUtf8(argument.c_str()));
  }
  return arguments;
}

// True when the file starts like something the system can execute itself.
bool LooksLikeProgram(const std::string& path) {
  unsigned char head[4] = {};
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  size_t n = std::fread(head, 1, sizeof head, in);
  std::fclose(in);
  if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
  return n == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

// The executable file `name` found along PATH, for names without a '/'.
std::string SearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string list = path;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // An empty entry is the current folder.
    std::string candidate = end > start ? list.substr(start, end - start) : std::string(1, '.');
    candidate.append("/").append(name);
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

// fork and exec with the arguments as given: no shell sees them. A pipe that
// closes on exec tells whether exec succeeded; errno comes back otherwise.
bool StartProcess(const std::string& file, const std::vector<std::string>& arguments, const std::string& folder,
                  pid_t* pid, int* error) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = errno;
    return false;
  }
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    *error = errno;
    close(pipeFds[0]);
    close(pipeFds[1]);
    return false;
  }
  if (child == 0) {
    close(pipeFds[0]);
    // As on Windows, the started program inherits none of the installer's
    // open files (the archive among them), only the standard streams.
#ifdef SYS_close_range
    if (pipeFds[1] > 3) syscall(SYS_close_range, 3u, unsigned(pipeFds[1] - 1), 0u);
    syscall(SYS_close_range, unsigned(pipeFds[1] + 1), ~0u, 0u);
#endif
    int failure = 0;
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
      failure = errno;
    } else {
      execv(file.c_str(), argv.data());
      failure = errno;
    }
    ssize_t ignored = write(pipeFds[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  close(pipeFds[1]);
  int failure = 0;
  ssize_t got;
  do {
    got = read(pipeFds[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(pipeFds[0]);
  if (got == sizeof failure) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    *error = failure;
    return false;
  }
  *pid = child;
  return true;
}

BOOL ShellFail(LPSHELLEXECUTEINFOA info, int shellError, DWORD error) {
  info->hInstApp = reinterpret_cast<HINSTANCE>(intptr_t(shellError));
  SetLastError(error);
  return FALSE;
}

// Removes `name` inside the folder `dirFd`: links and files by unlink, folders
// after their contents. Folders are made writable and searchable first, as
// the Windows shell removes read-only entries too. `depth` bounds the
// descent so that no tree can exhaust the stack.
bool RemoveEntry(int dirFd, const char* name, int depth) {
  struct stat info;
  if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
  if (depth > 1024) return false;
  fchmodat(dirFd, name, info.st_mode | S_IRWXU, 0);
  int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool ok = true;
  // Names are collected first: removing while reading may skip entries.
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.push_back(entry->d_name);
  }
  for (const std::string& child : names) ok = RemoveEntry(dirfd(dir), child.c_str(), depth + 1) && ok;
  closedir(dir);
  return (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  std::string home = Home();
  return home.empty() ? std::string() : home + fallback;
}

// XDG_DESKTOP_DIR from user-dirs.dirs: "$HOME/..." or an absolute path.
std::string DesktopFolder() {
  std::string config = XdgFolder("XDG_CONFIG_HOME", "/.config");
  std::string home = Home();
  if (!config.empty()) {
    if (FILE* file = std::fopen((config + "/user-dirs.dirs").c_str(), "r")) {
      char line[4096];
      std::string found;
      while (std::fgets(line, sizeof line, file) != nullptr) {
        const char key[] = "XDG_DESKTOP_DIR=\"";
        if (std::strncmp(line, key, sizeof key - 1) != 0) continue;
        std::string value = line + sizeof key - 1;
        size_t end = value.find('"');
        if (end == std::string::npos) continue;
        value.resize(end);
        if (value.compare(0, 5, "$HOME") == 0 && !home.empty()) {
          found = home + value.substr(5);
        } else if (!value.empty() && value[0] == '/') {
          found = value;
        }
      }
      std::fclose(file);
      if (!found.empty()) return found;
    }
  }
  return home.empty() ? std::string() : home + "/Desktop";
}

}  // namespace

namespace shim {

bool IsProcessHandle(HANDLE handle) {
  uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  return v >= kProcessBase && v < kProcessLimit;
}

BOOL CloseProcessHandle(HANDLE handle) {
  ProcessEntry* process = FindProcess(handle);
  if (process == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // A process still running stays a child until it ends; only the handle
  // goes. One that has ended is collected now.
  Poll(*process, false);
  delete process;
  Processes[(reinterpret_cast<uintptr_t>(handle) - kProcessBase) / 4] = nullptr;
  return TRUE;
}

}  // namespace shim

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  ProcessEntry* process = FindProcess(handle);
  if (process == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (milliseconds == INFINITE) {
    Poll(*process, true);
    return WAIT_OBJECT_0;
  }
  uint64_t deadline = NowMs() + milliseconds;
  while (true) {
    Poll(*process, false);
    if (process->Ended) return WAIT_OBJECT_0;
    uint64_t now = NowMs();
    if (now >= deadline) return WAIT_TIMEOUT;
    uint64_t step = deadline - now < 5 ? deadline - now : 5;
    usleep(useconds_t(step * 1000));
  }
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
  ProcessEntry* process = FindProcess(handle);
  if (process == nullptr || exitCode == nullptr) return shim::Fail(ERROR_INVALID_HANDLE);
  Poll(*process, false);
  *exitCode = process->Ended ? process->ExitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds) {
  // Programs here have no message queue to become idle in.
  return FindProcess(process) != nullptr ? 0 : WAIT_FAILED;
}

BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info) {
  if (info == nullptr || info->lpFile == nullptr || info->lpFile[0] == 0) {
    if (info != nullptr) return ShellFail(info, SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  if (info->lpVerb != nullptr && info->lpVerb[0] != 0 && strcasecmp(info->lpVerb, "open") != 0) {
    return ShellFail(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
  }
  std::string file = shim::NativePathA(info->lpFile);
  std::string folder = info->lpDirectory != nullptr ? shim::NativePathA(info->lpDirectory) : std::string();
  std::string located = file;
  if (!folder.empty() && file[0] != '/') located = folder + "/" + file;
  struct stat status;
  bool found = stat(located.c_str(), &status) == 0;
  // As on Windows, a program named without extension is also found with
  // ".exe" added.
  size_t nameStart = located.rfind('/') == std::string::npos ? 0 : located.rfind('/') + 1;
  if (!found && located.find('.', nameStart) == std::string::npos) {
    found = stat((located + ".exe").c_str(), &status) == 0;
    if (found) located += ".exe";
  }
  if (!found && file.find('/') == std::string::npos) {
    located = SearchPath(file);
    found = !located.empty() && stat(located.c_str(), &status) == 0;
  }
  if (!found) return ShellFail(info, SE_ERR_FNF, ERROR_FILE_NOT_FOUND);

  // Archives keep no execute permission, so a program the installer just
  // extracted arrives as a plain file. One that plainly is a program (a script
  // with "#!" or an ELF image) is made executable for its owner and started,
  // since starting it is what the script asked for.
  if (S_ISREG(status.st_mode) && access(located.c_str(), X_OK) != 0 && LooksLikeProgram(located))
    chmod(located.c_str(), status.st_mode | S_IXUSR);

  std::vector<std::string> arguments;
  std::string program;
  if (S_ISREG(status.st_mode) && access(located.c_str(), X_OK) == 0) {
    program = located;
    arguments.push_back(located);
    for (std::string& argument : SplitParameters(info->lpParameters)) arguments.push_back(argument);
  } else {
    // A document or a folder: handed to the desktop's opener, which takes the
    // name alone.
    program = SearchPath("xdg-open");
    if (program.empty()) return ShellFail(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    arguments.push_back(program);
    arguments.push_back(located);
  }
  pid_t pid = 0;
  int error = 0;
  if (!StartProcess(program, arguments, folder, &pid, &error)) {
    DWORD code = shim::ErrorFromErrno(error, program);
    return ShellFail(info, code == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : SE_ERR_FNF, code);
  }
  info->hInstApp = reinterpret_cast<HINSTANCE>(intptr_t(33));
  HANDLE handle = AddProcess(pid);
  if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
    info->hProcess = handle;
  } else {
    shim::CloseProcessHandle(handle);
  }
  return TRUE;
}

int SHFileOperationA(LPSHFILEOPSTRUCTA operation) {
  if (operation == nullptr || operation->pFrom == nullptr) return ERROR_INVALID_PARAMETER;
  if (operation->wFunc != FO_DELETE) return ERROR_NOT_SUPPORTED;
  int result = 0;
  for (const char* name = operation->pFrom; *name != 0; name += std::strlen(name) + 1) {
    std::string path = shim::NativePathA(name);
    if (!RemoveEntry(AT_FDCWD, path.c_str(), 0) && result == 0) result = ERROR_ACCESS_DENIED;
  }
  return result;
}

HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list) {
  if (list == nullptr) return E_INVALIDARG;
  *list = nullptr;
  std::string path;
  switch (folder) {
    case CSIDL_PROGRAMS:
    case CSIDL_STARTMENU: {
      std::string data = XdgFolder("XDG_DATA_HOME", "/.local/share");
      if (!data.empty()) path = data + "/applications";
      break;
    }
    case CSIDL_STARTUP: {
      std::string config = XdgFolder("XDG_CONFIG_HOME", "/.config");
      if (!config.empty()) path = config + "/autostart";
      break;
    }
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      path = DesktopFolder();
      break;
    default:
      return E_INVALIDARG;
  }
  if (path.empty()) return E_FAIL;
  // An item list here is the folder's UTF-8 path on the heap.
  char* copy = static_cast<char*>(std::malloc(path.size() + 1));
  if (copy == nullptr) return E_FAIL;
  std::memcpy(copy, path.c_str(), path.size() + 1);
  *list = reinterpret_cast<LPITEMIDLIST>(copy);
  return S_OK;
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path) {
  if (list == nullptr || path == nullptr) return FALSE;
  std::string ansi = shim::Utf8ToAnsi(reinterpret_cast<const char*>(list));
  if (ansi.size() >= MAX_PATH) {
    path[0] = 0;
    return FALSE;
  }
  std::memcpy(path, ansi.c_str(), ansi.size() + 1);
  return TRUE;
}

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2) {}
