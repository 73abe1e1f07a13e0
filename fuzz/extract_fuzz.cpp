// The whole extraction of an archive in test mode: the loop over its blocks,
// the packed-data pipe, the decoder and the CRC checks, without writing any
// file.
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "extract/extraction_run.h"
#include "fuzz_support.h"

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
    tav::ExtractionRun run(options);
    run.Run();
  });
  struct stat st;
  if (stat(dest.c_str(), &st) == 0) {
    std::fprintf(stderr, "a test run created %s\n", dest.c_str());
    std::abort();
  }
  return 0;
}
