// The Win32 API subset the system is written against. On Windows this is
// <windows.h> itself; elsewhere a POSIX stand-in with the same names, types and
// meaning (see platform/posix/win_shim.h), so that the logic of every layer is
// written once and calls e.g. CreateFileA/CreateFileW directly.
#pragma once

#ifdef _WIN32
#include <windows.h>
// Wide literals of the platform's WCHAR type.
#define WTEXT(s) L##s
#else
#include "platform/posix/win_shim.h"
#endif
