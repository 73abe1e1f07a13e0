// The POSIX stand-in for the registry, shell and process-wait calls of the
// post-extraction actions. Included by win_shim.h; the Win32 meaning of each
// call is kept where the logic relies on it.
//
// Registry. Values under HKEY_CURRENT_USER live in one text file per user,
// $XDG_CONFIG_HOME/oxbow-sfx/registry (XDG_CONFIG_HOME defaults to
// ~/.config). Each line is a key path, a tab, a value name, a tab and the
// value's data; a line holding only a key path records a key without values.
// Backslash, tab, line feed and carriage return inside the fields are written
// as \\, \t, \n and \r. Key paths and value names compare without letter case.
// Every value is kept as text (REG_SZ). The file is rewritten whole (through a
// temporary file and a rename) on each change. HKEY_LOCAL_MACHINE is read-only
// and holds one value: "Software\Microsoft\Windows\CurrentVersion"
// "ProgramFilesDir", which is /opt for root and $XDG_DATA_HOME (default
// ~/.local/share) for other users.
//
// Programs. ShellExecuteExA starts an executable file directly with fork and
// exec; its parameters are split into arguments by the Windows rules (blanks
// separate, double quotes group, \" is a quote) and never pass through a
// shell. A file that is not executable is opened with xdg-open when it is on
// PATH; otherwise the call fails with SE_ERR_NOASSOC. The verb "open" or none
// is understood; other verbs ("Install") fail with SE_ERR_NOASSOC. Process
// handles are waited for with WaitForSingleObject (waitpid) and closed with
// CloseHandle.
//
// Special folders. CSIDL_PROGRAMS and CSIDL_STARTMENU are
// $XDG_DATA_HOME/applications, CSIDL_STARTUP is $XDG_CONFIG_HOME/autostart,
// CSIDL_DESKTOPDIRECTORY is XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs
// or else ~/Desktop. An item list is a heap copy of the path, freed with
// CoTaskMemFree. SHChangeNotify does nothing.
#pragma once

// Registry.
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

LSTATUS RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
// Data is returned as stored (REG_SZ with its terminator). A buffer too small
// gives ERROR_MORE_DATA and the size needed; no buffer gives the size.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
// REG_SZ and REG_EXPAND_SZ only (ERROR_INVALID_PARAMETER otherwise); the data
// is kept up to its first NUL.
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegCloseKey(HKEY key);

// Processes.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u

#define ERROR_NO_ASSOCIATION 1155L

// Process handles only.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Returns 0 at once for a process handle: programs started here have no
// message queue to become idle in.
DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds);

// Shell: starting programs and opening documents.
#define SEE_MASK_DEFAULT 0x00000000u
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
#define SEE_MASK_CONNECTNETDRV 0x00000080u
#define SEE_MASK_FLAG_DDEWAIT 0x00000100u
#define SEE_MASK_NOASYNC 0x00000100u
#define SEE_MASK_FLAG_NO_UI 0x00000400u

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

#ifndef SW_HIDE
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#endif

// HWND is the window handle type of the dialog stand-in; the shell calls only
// carry it along, so a type of the same shape is declared here when needed.
#ifndef TAV_HWND_DECLARED
#define TAV_HWND_DECLARED
typedef struct HWND__* HWND;
#endif

struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};
typedef SHELLEXECUTEINFOA* LPSHELLEXECUTEINFOA;

// Fails with hInstApp set to an SE_ERR_* code and the last error set. With
// SEE_MASK_NOCLOSEPROCESS, hProcess is the started process; for a document
// that is xdg-open's own process. lpDirectory, when given, is the started
// program's current folder.
BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info);

// Shell: file operations. Only FO_DELETE is supported; every name of the
// double-zero-terminated list is removed with all its contents, symbolic links
// removed as links and never followed. FOF_ flags are accepted (there is no
// progress, confirmation or recycle bin to show).
#define FO_MOVE 0x0001u
#define FO_COPY 0x0002u
#define FO_DELETE 0x0003u
#define FO_RENAME 0x0004u
#define FOF_SILENT 0x0004u
#define FOF_RENAMEONCOLLISION 0x0008u
#define FOF_NOCONFIRMATION 0x0010u
#define FOF_ALLOWUNDO 0x0040u
#define FOF_NOERRORUI 0x0400u
typedef WORD FILEOP_FLAGS;

struct SHFILEOPSTRUCTA {
  HWND hwnd;
  UINT wFunc;
  LPCSTR pFrom;
  LPCSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCSTR lpszProgressTitle;
};
typedef SHFILEOPSTRUCTA* LPSHFILEOPSTRUCTA;

// 0 on success, else a non-zero error code.
int SHFileOperationA(LPSHFILEOPSTRUCTA operation);

// Shell: special folders.
#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_STARTUP 0x0007
#define CSIDL_STARTMENU 0x000b
#define CSIDL_DESKTOPDIRECTORY 0x0010

typedef long HRESULT;
#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

struct ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);
// Copies the folder path of an item list (at most MAX_PATH bytes, as on
// Windows); FALSE when the list is null or the path does not fit.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path);
void CoTaskMemFree(LPVOID memory);

#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNF_PATHA 0x0001u
#define SHCNF_PATH SHCNF_PATHA
void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);
