// The block reader over a whole archive: the input is an archive file (or a
// module image with one inside). It is opened, its comment is read and
// unpacked, and every block is read up to the end block or the first one
// that cannot be read.
#include "archive/archive_reader.h"
#include "extract/archive_comment.h"
#include "fuzz_support.h"

namespace {

// Block headers are at least 7 bytes long, so no input holds more blocks.
size_t MostBlocks(size_t size) { return size / 7 + 2; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::WriteScratch(data, size)) return 0;
  fuzz::Guarded([&] {
    tav::ArchiveReader reader;
    if (!reader.OpenArchiveFile(fuzz::ScratchPath().c_str())) return;
    DynArray<uint8_t> comment;
    DynArray<WCHAR> wide;
    tav::ReadComment(reader, comment, &wide);
    for (size_t n = MostBlocks(size); n > 0 && reader.ReadBlock() > 0; n--) {
      if (reader.LastBlockType == tav::BlockEnd) break;
      reader.SeekToNextBlock();
    }
  });
  return 0;
}
