// The stored forms of an entry's times, shared by the header reader and the
// writer: the 32-bit DOS date-time of every file header and the optional
// extended-time record (creation, access and archiving times, sub-second
// precision). Turning a StoredTime into a FILETIME and back is the platform's
// (platform/stored_time.h): it depends on the local time zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/stored_time.h"

namespace tav {

// DOS date-time bits: 0-4 second/2, 5-10 minute, 11-15 hour, 16-20 day,
// 21-24 month, 25-31 year - 1980. Remainder becomes 0.
StoredTime& StoredTimeFromDos(StoredTime& time, uint32_t dosTime);
// The DOS date-time of a StoredTime (seconds rounded down to even). Years before
// 1980 give the earliest DOS time, years after 2107 the latest.
uint32_t StoredTimeToDos(const StoredTime& time);

// One time as the extended-time record stores it. `dosTime` is the 32-bit DOS
// date-time (2-second steps); `addSecond` adds the odd second, and `remainder`
// is the fraction of the second in 100 ns units (24 bits at most).
struct EntryTime {
  bool present = false;
  uint32_t dosTime = 0;
  uint32_t remainder = 0;
  bool addSecond = false;
  // Number of remainder bytes stored (0-3); -1 stores the fewest that keep the
  // value exactly.
  int remainderBytes = -1;
};

// A broken-down time in its stored form: the DOS value, the odd second and the
// fraction. An unset time is not present. Years outside the DOS range clamp
// (see StoredTimeToDos) and then carry neither the odd second nor a fraction;
// the fraction is taken modulo one second, a negative one as 0.
EntryTime EntryTimeFromStoredTime(const StoredTime& time);

// Largest record EncodeExtendedTimes writes.
constexpr size_t kMaxExtendedTimesSize = 2 + 3 + 3 * (4 + 3);

// The extended-time record: a 16-bit flags word of four 4-bit groups
// (modification time in the top group, then creation, access, archiving; bit 8
// present, bit 4 one more second, bits 0-1 the number of remainder bytes), then
// for each present time its DOS date-time (not for the modification time,
// which is the header's own) and its remainder bytes. Absent times are left
// out.
std::vector<uint8_t> EncodeExtendedTimes(const EntryTime times[4]);

// Decodes the extended-time record at p, of which `available` bytes may be read.
// The four times are updated in place (modified keeps the header's DOS time
// when its group is empty). Returns the bytes used, or 0 when the record does
// not fit in `available`; then no time is changed.
size_t DecodeExtendedTimes(const uint8_t* p, size_t available, StoredTime* modified, StoredTime* created,
                           StoredTime* accessed, StoredTime* archived);

}  // namespace tav
