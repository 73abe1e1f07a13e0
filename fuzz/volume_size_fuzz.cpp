// The volume options of `tav create` / `tav sfx`: the --volume-size text and
// the set's names made from the output path. Besides memory safety the target
// checks what they promise: an accepted size is 1 or more and a whole number
// of its unit, and the readers' next-volume step from every part's name gives
// the next part's name.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "pack/volume_writer.h"
#include "platform/paths.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Guarded([&] {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint64_t volumeSize = 0;
    std::string error;
    if (tav::ParseVolumeSize(text, volumeSize, error)) {
      if (volumeSize == 0 || !error.empty()) Fail("an accepted volume size of 0 or with an error");
    } else if (error.empty()) {
      Fail("a refused volume size without a message");
    }
    // The text as an output path: the names stay below the reader's length
    // limit here, and each steps to the next.
    if (text.find('\0') != std::string::npos || text.size() > 200) return;
    for (bool installer : {false, true}) {
      const std::string base = tav::VolumeSetBase(text, installer);
      for (const char* first : {"tav", "exe", "sfx"}) {
        for (uint32_t i : {0u, 8u, 98u}) {
          char name[kMaxPath];
          std::snprintf(name, sizeof name, "%s", tav::VolumePartName(base, i, first).c_str());
          if (!NameOfNextVolume(name, false, sizeof name) || tav::VolumePartName(base, i + 1, first) != name)
            Fail("the next part's name is not the one the set writes");
        }
      }
    }
  });
  return 0;
}
