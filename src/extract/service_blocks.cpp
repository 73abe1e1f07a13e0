#include "extract/service_blocks.h"

#include "extract/extract_options.h"
#include "extract/packed_data_pipe.h"
#include "platform/codepage.h"
#include "platform/dyn_array.h"
#include "platform/error_state.h"
#include "platform/file_object.h"
#include "platform/fs.h"
#include "platform/nt_properties.h"
#include "platform/strings.h"
#include "platform/texts.h"
#include "platform/ui_sink.h"

namespace tav {

namespace {

// Message text for a descriptor the system refused; the string table holds
// no text of that number, so nothing is shown and only the exit code tells.
constexpr int kTextSecurityFailed = 996;

bool PrivilegesTried = false;
bool SecurityPrivilegeHeld = false;

bool IsAsciiLetterCaseless(WCHAR c, char lower) { return c == WCHAR(lower) || (lower >= 'a' && c == WCHAR(lower - 32)); }

// ":$DATA" in any letter case.
bool IsDataTypeSuffix(const WCHAR* s, size_t length) {
  static const char kSuffix[] = ":$data";
  if (length != sizeof kSuffix - 1) return false;
  for (size_t i = 0; i < length; i++)
    if (!IsAsciiLetterCaseless(s[i], kSuffix[i])) return false;
  return true;
}

bool EnablePrivilege(HANDLE token, const char* name) {
  TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid)) return false;
  // Success alone does not tell: a privilege the token does not hold gives
  // success with ERROR_NOT_ALL_ASSIGNED.
  return AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
}

}  // namespace

void ApplyServiceBlock(const ExtractOptions& options, ArchiveReader& reader, const char* path, const WCHAR* widePath) {
  const char* name = reader.ServiceRecord.NarrowName;
  if (options.RestoreSecurity && CompareStrings(name, "ACL") == 0)
    ApplySecurity(reader, path, widePath);
  else if (CompareStrings(name, "STM") == 0)
    RestoreStream(reader, path, widePath);
}

void EnablePrivileges() {
  if (PrivilegesTried) return;
  PrivilegesTried = true;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  if (EnablePrivilege(token, "SeSecurityPrivilege")) SecurityPrivilegeHeld = true;
  EnablePrivilege(token, "SeRestorePrivilege");
  CloseHandle(token);
}

void ResetPrivilegeState() {
  PrivilegesTried = false;
  SecurityPrivilegeHeld = false;
}

void ApplySecurity(ArchiveReader& reader, const char* path, const WCHAR* widePath) {
  if (!KeepsNtFileProperties()) return;
  DynArray<uint8_t> descriptor;
  // A failure here has been reported and recorded already.
  if (!UnpackServiceData(reader, &descriptor, nullptr)) return;
  EnablePrivileges();
  DWORD information = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (SecurityPrivilegeHeld) information |= SACL_SECURITY_INFORMATION;
  // The system takes the descriptor without its length and follows the
  // offsets inside it: one whose parts do not lie within the bytes unpacked
  // is never handed over, and counts as one the system refused.
  bool applied = false;
  if (SecurityDescriptorExtent(descriptor.Data(), size_t(descriptor.GetSize())) != 0) {
    applied = widePath != nullptr && widePath[0] != 0 ? SetFileSecurityW(widePath, information, descriptor.Data())
                                                      : SetFileSecurityA(path, information, descriptor.Data());
  }
  if (!applied) {
    ReportError(LoadText(kTextSecurityFailed), reader.FileName, path);
    Errors.SetCode(ExitWarning);
  }
}

size_t StreamNameOf(const ServiceRecord& block, WCHAR* name, size_t capacity) {
  const size_t length = size_t(block.ServiceData.GetSize()) / 2;
  if (capacity == 0) return length;
  const uint8_t* bytes = block.ServiceData.Data();
  const size_t kept = length < capacity - 1 ? length : capacity - 1;
  for (size_t i = 0; i < kept; i++) name[i] = WCHAR(bytes[2 * i] | bytes[2 * i + 1] << 8);
  name[kept] = 0;
  return length;
}

bool IsSafeStreamName(const WCHAR* name, size_t length) {
  if (length < 2 || name[0] != ':') return false;
  // The stream's own name runs up to a second ':', which may only start the
  // type suffix.
  size_t end = 1;
  while (end < length && name[end] != ':') end++;
  if (end < length && !IsDataTypeSuffix(name + end, length - end)) return false;
  const size_t nameLength = end - 1;
  if (nameLength == 0 || nameLength > kMaxStreamNameLength) return false;
  for (size_t i = 1; i < end; i++) {
    const WCHAR c = name[i];
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/') return false;
    if (c == '?' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"') return false;
    // "." and ".." name folders on every path; "..." and the like are
    // refused with them rather than told apart.
    if (c == '.' && i + 1 < end && name[i + 1] == '.') return false;
  }
  return !(nameLength == 1 && name[1] == '.');
}

void RestoreStream(ArchiveReader& reader, const char* path, const WCHAR* widePath) {
  if (!KeepsNtFileProperties()) return;
  WCHAR converted[kMaxPath];
  const WCHAR* target = widePath;
  if (target == nullptr || target[0] == 0) {
    if (!AnsiToWide(path, converted, kMaxPath)) {
      Errors.ReportCreateError(path);
      Errors.SetCode(ExitCreate);
      return;
    }
    target = converted;
  }

  // A one-letter name followed by ':' would read as a drive: ".\a:s" keeps it
  // the file a in the current folder.
  WCHAR streamPath[kStreamPathCapacity];
  streamPath[0] = 0;
  if (target[0] != 0 && target[1] == 0) WideCopy(streamPath, WTEXT(".\\"));
  const size_t targetLength = WideLength(target);
  size_t length = WideLength(streamPath);
  const size_t nameLength = size_t(reader.ServiceRecord.ServiceData.GetSize()) / 2;
  if (targetLength >= kStreamPathCapacity || length + targetLength + nameLength >= kStreamPathCapacity) {
    Errors.SetCode(ExitCrc);
    return;
  }
  WideCopy(streamPath + length, target);
  length += targetLength;
  StreamNameOf(reader.ServiceRecord, streamPath + length, kStreamPathCapacity - length);
  char narrowPath[kStreamPathCapacity * 2];
  if (!WideToAnsi(streamPath, narrowPath, int(sizeof narrowPath))) narrowPath[0] = 0;

  // The stored name is appended unchanged, so only a plain stream name may
  // pass: with a separator, "..", a drive or a second ':' it would name
  // another file, a folder or a device. Nothing is touched for a refused name.
  if (!IsSafeStreamName(streamPath + length, nameLength)) {
    Errors.ReportCreateError(narrowPath[0] != 0 ? narrowPath : path);
    Errors.SetCode(ExitCreate);
    return;
  }

  FoundEntry found;
  const bool exists = LookUpOne(path, found, widePath);
  const bool readOnly = exists && (found.Attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) SetPathAttributes(path, widePath, found.Attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));

  FileObject stream;
  if (stream.CreateOrReport(narrowPath, streamPath)) {
    if (UnpackServiceData(reader, nullptr, &stream)) {
      stream.Close();
    } else {
      // The unfinished stream goes now, while the file can still be written
      // to: once its read-only bit is back the stream could not be deleted,
      // and deleting it later would change the times given back below.
      stream.CloseAndDelete();
    }
  }
  if (exists) {
    FileObject file;
    if (file.Open(path, widePath, true, true))
      SetFileTime(file.Handle, &found.RawCreationTime, &found.RawAccessTime, &found.RawWriteTime);
  }
  if (readOnly) SetPathAttributes(path, widePath, found.Attributes);
}

}  // namespace tav
