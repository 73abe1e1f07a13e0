// The bounds check of self-relative security descriptors, and the answer to
// whether files keep NT properties.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/file_object.h"
#include "platform/nt_properties.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Header (self-relative, DACL present), owner and group SIDs of one
// sub-authority at 20 and 32, a 28-byte ACL at 44: 72 bytes.
Bytes Descriptor() {
  const Bytes sid = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  Bytes d = {1, 0, 0x04, 0x80, 20, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 44, 0, 0, 0};
  d.insert(d.end(), sid.begin(), sid.end());
  d.insert(d.end(), sid.begin(), sid.end());
  const Bytes acl = {2, 0, 28, 0, 1, 0, 0, 0, 0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0x00};
  d.insert(d.end(), acl.begin(), acl.end());
  d.insert(d.end(), sid.begin(), sid.end());
  return d;
}

Bytes With(Bytes d, size_t at, uint8_t value) {
  d[at] = value;
  return d;
}

TEST(SecurityDescriptorExtentTest, EveryPartMustLieWithinTheBytes) {
  const Bytes good = Descriptor();
  Bytes padded = good;
  padded.resize(100, 0);
  Bytes headerOnly(good.begin(), good.begin() + 20);
  headerOnly[2] = 0;  // no DACL
  headerOnly[4] = headerOnly[8] = 0;  // no owner, no group
  Bytes saclPresent = With(good, 2, 0x14);
  saclPresent[12] = 44;  // the same ACL serves as the system ACL
  struct Case {
    const char* what;
    Bytes bytes;
    size_t extent;
  };
  const Case cases[] = {
      {"complete", good, 72},
      {"bytes after the parts", padded, 72},
      {"header only, nothing present", headerOnly, 20},
      {"null DACL (present, offset 0)", With(With(good, 16, 0), 2, 0x04), 44},
      {"system ACL present too", saclPresent, 72},
      {"system ACL offset without its present bit is not looked at", With(good, 12, 250), 72},
      {"empty", Bytes{}, 0},
      {"shorter than the header", Bytes(good.begin(), good.begin() + 19), 0},
      {"revision 2", With(good, 0, 2), 0},
      {"not self-relative", With(good, 3, 0), 0},
      {"owner beyond the end", With(good, 4, 80), 0},
      {"owner inside the header", With(good, 4, 8), 0},
      {"owner offset above 4 GiB of bytes", With(good, 7, 0xFF), 0},
      {"owner with 16 sub-authorities", With(good, 21, 16), 0},
      {"owner's sub-authorities past the end", Bytes(good.begin(), good.begin() + 40), 0},
      {"group cut off", Bytes(good.begin(), good.begin() + 36), 0},
      {"ACL size past the end", With(good, 46, 29), 0},
      {"ACL size below its header", With(good, 46, 7), 0},
      {"ACL header cut off", Bytes(good.begin(), good.begin() + 50), 0},
      {"system ACL present at a bad offset", With(With(good, 2, 0x14), 12, 250), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecurityDescriptorExtent(c.bytes.data(), c.bytes.size()), c.extent) << c.what;
  }
  EXPECT_EQ(SecurityDescriptorExtent(nullptr, 72), 0u);
}

#ifndef _WIN32
// Linux keeps no NT properties unless a test installs the recorder, and then
// only while the system claims the NT family.
TEST(NtPropertiesTest, OnlyTheRecordingStandInKeepsThem) {
  EXPECT_FALSE(KeepsNtFileProperties());
  NtPropertiesRecorder recorder;
  SetNtPropertiesRecorder(&recorder);
  EXPECT_TRUE(KeepsNtFileProperties());
  setenv("TAV_WINVER", "0", 1);
  ResetWinNtVersionCache();
  EXPECT_FALSE(KeepsNtFileProperties());
  unsetenv("TAV_WINVER");
  ResetWinNtVersionCache();
  SetNtPropertiesRecorder(nullptr);
  EXPECT_FALSE(KeepsNtFileProperties());
}
#else
TEST(NtPropertiesTest, TheNtFamilyKeepsThem) { EXPECT_TRUE(KeepsNtFileProperties()); }
#endif

}  // namespace
