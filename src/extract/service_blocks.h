// Service blocks that follow a finished entry: "ACL" (the file's security
// descriptor) and "STM" (an alternate data stream). Both properties exist only
// on the NT family.
#pragma once

#include "archive/archive_reader.h"
#include "platform/win.h"

namespace tav {

struct ExtractOptions;

// Applies the reader's current service block to the entry just finished
// (`widePath` null or empty when the entry has no Unicode name). "ACL" blocks
// count only with the options' RestoreSecurity switch.
void ApplyServiceBlock(const ExtractOptions& options, ArchiveReader& reader, const char* path, const WCHAR* widePath);

}  // namespace tav
