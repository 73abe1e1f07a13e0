// NT file properties that an archive can carry beside a file's data: its
// security descriptor and its alternate data streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win.h"

#ifndef _WIN32
#include <string>
#include <vector>
#endif

// Whether files here keep security descriptors and alternate data streams:
// every system of the NT family does (WinNtVersion not 0). The POSIX stand-in
// keeps neither: a ':' is an ordinary character of a name there, so a stream
// would become a stray file beside its entry. It says yes only while a test
// has installed the recording stand-in below.
bool KeepsNtFileProperties();

// The number of bytes a self-relative security descriptor spans, or 0 when
// the bytes are not one: `size` must hold the 20-byte header (revision 1, the
// self-relative bit set) and every part its offsets name (owner and group SID,
// system and discretionary ACL when present). The system reads a descriptor
// by these offsets without knowing its length, so a descriptor that passes
// here can be handed to it without any read beyond its bytes. The contents
// of the SIDs and ACLs are left to the system to judge.
size_t SecurityDescriptorExtent(const uint8_t* data, size_t size);

#ifndef _WIN32
// Test seam of the POSIX stand-in, never installed by the shipped programs.
// While a recorder is installed the stand-in acts as a system that keeps NT
// properties: SetFileSecurityA/W record their calls (and succeed unless
// RefuseDescriptors is set), the privilege calls succeed, SeSecurityPrivilege
// being assigned only when SecurityPrivilegeHeld is set, and every name given
// to CreateFileA/W with CREATE_ALWAYS is recorded (a stream "file:name" is
// then made as an ordinary file of that name, where a test can read it).
struct NtPropertiesRecorder {
  struct SecurityCall {
    std::string Name;  // UTF-8, as given (backslashes kept)
    bool Wide = false;  // through SetFileSecurityW
    DWORD Information = 0;
    std::vector<uint8_t> Descriptor;  // its SecurityDescriptorExtent bytes
  };
  std::vector<SecurityCall> SecurityCalls;
  std::vector<std::string> CreatedFiles;       // UTF-8, as given
  std::vector<std::string> PrivilegesEnabled;  // names, in the order enabled
  int TokenOpens = 0;
  bool RefuseDescriptors = false;
  bool SecurityPrivilegeHeld = true;
};
// Installs `recorder` (null removes it); not owned.
void SetNtPropertiesRecorder(NtPropertiesRecorder* recorder);
NtPropertiesRecorder* CurrentNtPropertiesRecorder();
#endif
