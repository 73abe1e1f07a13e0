#include "extract/service_blocks.h"

#include "extract/extract_options.h"

namespace tav {

void ApplyServiceBlock(const ExtractOptions& options, ArchiveReader& reader, const char* path, const WCHAR* widePath) {
  // Security descriptors and streams are not restored yet: every system is
  // treated like one outside the NT family, where both blocks have no effect.
  // The loop already calls here for each block that follows a finished entry.
}

}  // namespace tav
