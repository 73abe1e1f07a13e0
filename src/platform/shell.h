// The shell, registry and process-wait calls of the post-extraction actions:
// ShellExecuteExA, SHFileOperationA, the special folders, SHChangeNotify,
// WaitForSingleObject and the Reg* calls. On Windows the system headers that
// <windows.h> leaves out in its lean form; elsewhere the POSIX stand-in
// (platform/posix/win_shell.h, pulled in by win.h).
#pragma once

#include "platform/win.h"

#ifdef _WIN32
#include <shellapi.h>
#include <shlobj.h>
#include <objbase.h>
#endif
