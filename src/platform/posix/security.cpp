// The stand-in's security and privilege calls, and the recording stand-in of
// platform/nt_properties.h that tests install.
#include <cstring>

#include "platform/nt_properties.h"
#include "platform/posix/shim_internal.h"

namespace {

NtPropertiesRecorder* Recorder = nullptr;

// The one token handle, outside the ranges of file and process handles.
HANDLE const kTokenHandle = reinterpret_cast<HANDLE>(uintptr_t(0x900000));
// The values Windows gives the two privileges.
constexpr DWORD kSecurityLuid = 8;
constexpr DWORD kRestoreLuid = 18;

BOOL RecordSecurity(std::string name, bool wide, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  if (Recorder == nullptr) return shim::Fail(ERROR_NOT_SUPPORTED);
  NtPropertiesRecorder::SecurityCall call;
  call.Name = std::move(name);
  call.Wide = wide;
  call.Information = information;
  // The logic hands over only descriptors whose extent it has checked; the
  // header and every part lie within that extent.
  const uint8_t* bytes = static_cast<const uint8_t*>(descriptor);
  const size_t extent = SecurityDescriptorExtent(bytes, SIZE_MAX);
  if (extent != 0) call.Descriptor.assign(bytes, bytes + extent);
  Recorder->SecurityCalls.push_back(std::move(call));
  if (Recorder->RefuseDescriptors || extent == 0) return shim::Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

}  // namespace

void SetNtPropertiesRecorder(NtPropertiesRecorder* recorder) { Recorder = recorder; }
NtPropertiesRecorder* CurrentNtPropertiesRecorder() { return Recorder; }

namespace shim {

bool IsTokenHandle(HANDLE handle) { return handle == kTokenHandle; }

void RecordCreatedFile(const std::string& name) {
  if (Recorder != nullptr) Recorder->CreatedFiles.push_back(name);
}

}  // namespace shim

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(intptr_t(-1)); }

BOOL OpenProcessToken(HANDLE, DWORD, PHANDLE token) {
  if (token == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  if (Recorder == nullptr) return shim::Fail(ERROR_CALL_NOT_IMPLEMENTED);
  Recorder->TokenOpens++;
  *token = kTokenHandle;
  return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR, LPCSTR name, PLUID luid) {
  if (name == nullptr || luid == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  if (std::strcmp(name, "SeSecurityPrivilege") == 0) {
    *luid = LUID{kSecurityLuid, 0};
  } else if (std::strcmp(name, "SeRestorePrivilege") == 0) {
    *luid = LUID{kRestoreLuid, 0};
  } else {
    return shim::Fail(ERROR_NO_SUCH_PRIVILEGE);
  }
  return TRUE;
}

// As on Windows, success with ERROR_NOT_ALL_ASSIGNED when the token does not
// hold a privilege asked for.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL, PTOKEN_PRIVILEGES state, DWORD, PTOKEN_PRIVILEGES, LPDWORD) {
  if (token != kTokenHandle || Recorder == nullptr || state == nullptr) return shim::Fail(ERROR_INVALID_HANDLE);
  DWORD result = ERROR_SUCCESS;
  for (DWORD i = 0; i < state->PrivilegeCount && i < 1; i++) {
    if ((state->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) == 0) continue;
    const DWORD luid = state->Privileges[i].Luid.LowPart;
    if (luid == kSecurityLuid && !Recorder->SecurityPrivilegeHeld) {
      result = ERROR_NOT_ALL_ASSIGNED;
      continue;
    }
    Recorder->PrivilegesEnabled.push_back(luid == kSecurityLuid ? "SeSecurityPrivilege" : "SeRestorePrivilege");
  }
  SetLastError(result);
  return TRUE;
}

BOOL SetFileSecurityA(LPCSTR name, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  return RecordSecurity(shim::AnsiToUtf8(name), false, information, descriptor);
}

BOOL SetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  size_t n = 0;
  while (name != nullptr && name[n] != 0) n++;
  return RecordSecurity(shim::Utf16ToUtf8(name, n), true, information, descriptor);
}
