// Archives with encrypted headers (and encrypted entries), read with a fixed
// password: the salt before each header, the decryption of whole cipher units
// as the header is read, the padding, the wrong-password check, and the
// decryption of entry data, in a test run that writes nothing. Inputs whose
// main block does not ask for encrypted headers are given that flag, so every
// input goes down the encrypted path.
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/format.h"
#include "extract/extraction_run.h"
#include "fuzz_support.h"

namespace {

// The password of the seeds (fuzz_seeds writes them with it).
constexpr char kPassword[] = "fuzz";

// The main block's flags sit at offset 3 of the header after the 7-byte
// signature; its CRC is not checked for a run that tolerates it.
std::vector<uint8_t> WithEncryptedHeaders(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  const size_t flags = tav::kSignatureSize + 3;
  if (bytes.size() > flags + 1) bytes[flags] |= uint8_t(tav::MainEncryptedHeaders);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes = WithEncryptedHeaders(data, size);
  if (!fuzz::WriteScratch(bytes.data(), bytes.size())) return 0;
  fuzz::Guarded([&] {
    tav::ExtractOptions options;
    options.TestOnly = true;
    std::snprintf(options.Password, sizeof options.Password, "%s", kPassword);
    options.FileMasks.AppendText("*");
    options.ArchiveNames.AppendText(fuzz::ScratchPath().c_str());
    tav::ExtractionRun run(options);
    run.Run();
  });
  return 0;
}
