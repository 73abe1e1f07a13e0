// The whole extraction of an archive in test mode: the loop over its blocks,
// the packed-data pipe, the decoder and the CRC checks, without writing any
// file. Then the checks of the NTFS blocks, which a test run passes over: the
// stream name of every "STM" block and the descriptor of every "ACL" block.
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "extract/extraction_run.h"
#include "extract/packed_data_pipe.h"
#include "extract/service_blocks.h"
#include "fuzz_support.h"
#include "platform/nt_properties.h"
#include "platform/strings.h"

namespace {

void CheckNtfsBlocks() {
  tav::ArchiveReader reader;
  if (!reader.OpenArchiveFile(fuzz::ScratchPath().c_str())) return;
  for (int blocks = 0; blocks < 4096 && reader.ReadBlock() > 0; blocks++) {
    if (reader.LastBlockType == tav::BlockService) {
      const tav::ServiceRecord& block = reader.ServiceRecord;
      if (CompareStrings(block.NarrowName, "STM") == 0) {
        WCHAR name[tav::kStreamPathCapacity];
        const size_t length = tav::StreamNameOf(block, name, tav::kStreamPathCapacity);
        if (length < tav::kStreamPathCapacity) tav::IsSafeStreamName(name, length);
      } else if (CompareStrings(block.NarrowName, "ACL") == 0) {
        DynArray<uint8_t> descriptor;
        if (tav::UnpackServiceData(reader, &descriptor, nullptr)) {
          const size_t extent = SecurityDescriptorExtent(descriptor.Data(), size_t(descriptor.GetSize()));
          if (extent > size_t(descriptor.GetSize())) std::abort();
        }
      }
    } else if (reader.LastBlockType == tav::BlockEnd) {
      break;
    }
    reader.SeekToNextBlock();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::WriteScratch(data, size)) return 0;
  // A destination that does not exist: a test run must never create it.
  const std::string dest = fuzz::ScratchPath() + ".dest";
  fuzz::Guarded([&] {
    tav::ExtractOptions options;
    options.TestOnly = true;
    options.FileMasks.AppendText("*");
    options.ArchiveNames.AppendText(fuzz::ScratchPath().c_str());
    std::snprintf(options.DestFolder, sizeof options.DestFolder, "%s/", dest.c_str());
    {
      tav::ExtractionRun run(options);
      run.Run();
    }
    CheckNtfsBlocks();
  });
  struct stat st;
  if (stat(dest.c_str(), &st) == 0) {
    std::fprintf(stderr, "a test run created %s\n", dest.c_str());
    std::abort();
  }
  return 0;
}
