// The POSIX stand-in for the security and privilege calls that restore a
// file's NT security descriptor. Included by win_shim.h.
//
// POSIX files have no NT descriptors and a process has no NT token, so these
// calls fail: SetFileSecurityA/W with ERROR_NOT_SUPPORTED, OpenProcessToken
// with ERROR_CALL_NOT_IMPLEMENTED. The logic does not reach them while
// KeepsNtFileProperties (platform/nt_properties.h) is false, which it is
// unless a test installs the recording stand-in described there; the calls
// then record and succeed as that recorder says. LookupPrivilegeValueA knows
// "SeSecurityPrivilege" and "SeRestorePrivilege" (other names fail with
// ERROR_NO_SUCH_PRIVILEGE). The token is one fixed handle, closed with
// CloseHandle.
#pragma once

typedef DWORD SECURITY_INFORMATION;
typedef void* PSECURITY_DESCRIPTOR;
typedef HANDLE* PHANDLE;

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
typedef LUID* PLUID;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
typedef TOKEN_PRIVILEGES* PTOKEN_PRIVILEGES;

#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
#define DACL_SECURITY_INFORMATION 0x00000004u
#define SACL_SECURITY_INFORMATION 0x00000008u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define SE_PRIVILEGE_ENABLED 0x00000002u

#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_NOT_ALL_ASSIGNED 1300L
#define ERROR_NO_SUCH_PRIVILEGE 1313L

// The pseudo-handle of the own process, as on Windows.
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
BOOL LookupPrivilegeValueA(LPCSTR system, LPCSTR name, PLUID luid);
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES state, DWORD length,
                           PTOKEN_PRIVILEGES previous, LPDWORD returnLength);
BOOL SetFileSecurityA(LPCSTR name, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
BOOL SetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
