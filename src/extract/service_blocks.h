// Service blocks that follow a finished entry: "ACL" (the file's security
// descriptor) and "STM" (an alternate data stream). Both properties exist only
// on the NT family; elsewhere (KeepsNtFileProperties false) the blocks are
// passed over without effect.
#pragma once

#include <cstddef>

#include "archive/archive_reader.h"
#include "platform/win.h"

namespace tav {

struct ExtractOptions;

// A stream path (the target's path, the stream name and the terminator) of
// this many characters or more is not created: the run records ExitCrc.
constexpr size_t kStreamPathCapacity = 1026;
// The longest stream name taken, without its leading ':' and type suffix:
// the longest name one component of the file system holds.
constexpr size_t kMaxStreamNameLength = 255;

// Applies the reader's current service block to the entry just finished
// (`widePath` null or empty when the entry has no Unicode name). "ACL" blocks
// count only with the options' RestoreSecurity switch. Names compare exactly.
void ApplyServiceBlock(const ExtractOptions& options, ArchiveReader& reader, const char* path, const WCHAR* widePath);

// Unpacks the "ACL" block's descriptor and sets it on the file: owner, group
// and discretionary ACL, and the system ACL when SeSecurityPrivilege could be
// enabled. A descriptor the system refuses (or whose parts do not lie within
// its bytes) leaves the file as it is and records ExitWarning.
void ApplySecurity(ArchiveReader& reader, const char* path, const WCHAR* widePath);
// Writes the "STM" block's data into the stream it names on the file, which
// keeps its times and its read-only bit. A name that is not a plain stream
// name (IsSafeStreamName) is reported as "Cannot create %s" and recorded as
// ExitCreate; nothing is written then.
void RestoreStream(ArchiveReader& reader, const char* path, const WCHAR* widePath);
// Once per process: enables SeSecurityPrivilege (remembering whether it was
// really assigned) and SeRestorePrivilege in the process token.
void EnablePrivileges();
// Test seam: forgets the outcome of EnablePrivileges, so that the next
// descriptor tries again.
void ResetPrivilegeState();

// The stream name of an "STM" block: its ServiceData as UTF-16LE pairs (a
// trailing odd byte is ignored), every character kept, NUL included. Writes
// at most `capacity` - 1 characters and a terminator (nothing when capacity
// is 0); returns the name's whole length.
size_t StreamNameOf(const ServiceRecord& block, WCHAR* name, size_t capacity);
// Whether `name` (of `length` characters, not terminated) names a stream of
// the file it is appended to and nothing else: a ':' then 1 to
// kMaxStreamNameLength characters with no '\' or '/', no further ':', no
// "..", no control character (NUL included) and none of ?*<>|", optionally
// followed by the type suffix ":$DATA" (in any letter case), the form in which
// the system lists a file's streams. Any other type is refused (":$I30:
// $INDEX_ALLOCATION" would make a folder), and so is an empty name ("::$DATA"
// is the file's own data).
bool IsSafeStreamName(const WCHAR* name, size_t length);

}  // namespace tav
