#include "platform/nt_properties.h"

#include "platform/file_object.h"

bool KeepsNtFileProperties() {
#ifdef _WIN32
  return WinNtVersion() != 0;
#else
  return WinNtVersion() != 0 && CurrentNtPropertiesRecorder() != nullptr;
#endif
}

namespace {

// The self-relative header: revision, padding, control word, then the
// offsets of owner, group, system ACL and discretionary ACL.
constexpr size_t kDescriptorHeader = 20;
constexpr uint8_t kDescriptorRevision = 1;
constexpr uint16_t kControlDaclPresent = 0x0004;
constexpr uint16_t kControlSaclPresent = 0x0010;
constexpr uint16_t kControlSelfRelative = 0x8000;
// A SID: revision, count of sub-authorities (at most 15), a 6-byte authority,
// then 4 bytes per sub-authority. An ACL header is 8 bytes, its size field at 2.
constexpr size_t kSidHeader = 8;
constexpr uint8_t kMaxSubAuthorities = 15;
constexpr size_t kAclHeader = 8;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The end of the SID at `offset` (0: none), or 0 when it leaves the bytes.
bool SidEnd(const uint8_t* data, size_t size, uint32_t offset, size_t& end) {
  if (offset == 0) return true;
  if (offset < kDescriptorHeader || offset > size || size - offset < kSidHeader) return false;
  const uint8_t count = data[offset + 1];
  if (count > kMaxSubAuthorities) return false;
  const size_t length = kSidHeader + 4u * count;
  if (size - offset < length) return false;
  if (offset + length > end) end = offset + length;
  return true;
}

// The same for an ACL, whose header gives its whole size.
bool AclEnd(const uint8_t* data, size_t size, uint32_t offset, size_t& end) {
  if (offset == 0) return true;
  if (offset < kDescriptorHeader || offset > size || size - offset < kAclHeader) return false;
  const size_t length = size_t(data[offset + 2]) | size_t(data[offset + 3]) << 8;
  if (length < kAclHeader || size - offset < length) return false;
  if (offset + length > end) end = offset + length;
  return true;
}

}  // namespace

size_t SecurityDescriptorExtent(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kDescriptorHeader || data[0] != kDescriptorRevision) return 0;
  const uint16_t control = uint16_t(data[2] | data[3] << 8);
  if ((control & kControlSelfRelative) == 0) return 0;
  size_t end = kDescriptorHeader;
  if (!SidEnd(data, size, Le32(data + 4), end) || !SidEnd(data, size, Le32(data + 8), end)) return 0;
  // An ACL offset counts only with its present bit; without it the system
  // does not look at the offset.
  if ((control & kControlSaclPresent) != 0 && !AclEnd(data, size, Le32(data + 12), end)) return 0;
  if ((control & kControlDaclPresent) != 0 && !AclEnd(data, size, Le32(data + 16), end)) return 0;
  return end;
}
