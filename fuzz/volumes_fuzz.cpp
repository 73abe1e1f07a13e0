// The extraction of a multi-volume archive in test mode: the input is cut into
// up to three files NAME.tav, NAME.t00, NAME.t01, so that the volume switch
// (between entries and inside an entry's data), its checks of the finished
// part and of the continuation, and the failed switch's way back all meet
// hostile volumes.
//
// Input: one byte, the number of volumes (1 + its value % 3); then, for each
// volume but the last, its size as two bytes (little-endian, cut to what is
// left); the last volume takes the rest.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "extract/extraction_run.h"
#include "fuzz_support.h"

namespace {

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputTaker in(data, size);
  const int count = 1 + in.Byte() % 3;
  const std::string base = fuzz::ScratchPath();
  const std::string names[3] = {base + ".tav", base + ".t00", base + ".t01"};
  const uint8_t* at = in.Rest();
  size_t left = in.RestSize();
  // The volume sizes come first, then the volumes' bytes.
  size_t sizes[3] = {0, 0, 0};
  for (int i = 0; i < count - 1; i++) {
    size_t n = left >= 2 ? size_t(at[0]) | size_t(at[1]) << 8 : 0;
    const size_t step = left >= 2 ? 2 : left;
    at += step;
    left -= step;
    sizes[i] = n;
  }
  bool written = true;
  for (int i = 0; i < 3; i++) {
    if (i >= count) {
      unlink(names[i].c_str());
      continue;
    }
    size_t n = i == count - 1 || sizes[i] > left ? left : sizes[i];
    written = written && WriteFile(names[i], at, n);
    at += n;
    left -= n;
  }
  const std::string dest = base + ".dest";
  if (written) {
    fuzz::Guarded([&] {
      tav::ExtractOptions options;
      options.TestOnly = true;
      // The seeds' encrypted entries use this password.
      std::snprintf(options.Password, sizeof options.Password, "pw");
      options.FileMasks.AppendText("*");
      options.ArchiveNames.AppendText(names[0].c_str());
      std::snprintf(options.DestFolder, sizeof options.DestFolder, "%s/", dest.c_str());
      tav::ExtractionRun run(options);
      run.Run();
    });
  }
  for (const std::string& name : names) unlink(name.c_str());
  struct stat st;
  if (stat(dest.c_str(), &st) == 0) {
    std::fprintf(stderr, "a test run created %s\n", dest.c_str());
    std::abort();
  }
  return 0;
}
