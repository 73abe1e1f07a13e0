// Entry times: the 32-bit DOS date-time of every file header, the optional
// extended-time record (creation, access and archiving times, sub-second
// precision), their conversion to FILETIME (UTC), and setting times on a path.
//
// Both directions live here: the header reader decodes with
// DecodeExtendedTimes, the writer encodes with StoredTimeFromFileTime,
// StoredTimeToDos and EncodeExtendedTimes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win.h"

// A broken-down local time plus the fraction of the second in 100 ns units.
struct StoredTime {
  int32_t Year = 0;  // 0: the time is not set
  int32_t Month = 0;
  int32_t Day = 0;
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t Remainder = 0;

  void Reset() { Year = 0; }
  bool IsSet() const { return Year != 0; }
};

// DOS date-time bits: 0-4 second/2, 5-10 minute, 11-15 hour, 16-20 day,
// 21-24 month, 25-31 year - 1980. Remainder becomes 0.
StoredTime& StoredTimeFromDos(StoredTime& time, uint32_t dosTime);

// Local broken-down time plus Remainder, converted to a UTC FILETIME.
// Fields out of range (a second of 60, a day of 0, a month of 13 ...), which
// damaged headers can hold, make the conversion fail: it returns false, sets
// `out` to 0, and callers leave that time unset rather than guess one.
bool StoredTimeToFileTime(const StoredTime& time, FILETIME* out);

// Sets the times of a path (folders included) by its narrow name. Does nothing
// on the older Windows family. A read-only path keeps its attribute.
void SetTimesByName(const char* path, const StoredTime* modified, const StoredTime* created,
                    const StoredTime* accessed);

// Decodes the extended-time record at p, of which `available` bytes may be read:
// a 16-bit flags word (four 4-bit groups, modification time in the top group,
// then creation, access, archiving), then for each group with bit 8 set a DOS
// date-time (not for the modification time) and 0-3 remainder bytes; bit 4 adds
// a second. The four times are updated in place (modified keeps the header's DOS
// time when its group is empty). Returns the bytes used, or 0 when the record
// does not fit in `available`; then no time is changed.
size_t DecodeExtendedTimes(const uint8_t* p, size_t available, StoredTime* modified, StoredTime* created,
                           StoredTime* accessed, StoredTime* archived);

// --- For the writer ---

// A UTC FILETIME as a local StoredTime; false when it cannot be converted.
bool StoredTimeFromFileTime(const FILETIME& utc, StoredTime* out);
// The DOS date-time of a StoredTime (seconds rounded down to even). Years before
// 1980 give the earliest DOS time, years after 2107 the latest.
uint32_t StoredTimeToDos(const StoredTime& time);
// Largest record EncodeExtendedTimes writes.
constexpr size_t kMaxExtendedTimesSize = 2 + 3 + 3 * (4 + 3);
// Writes the extended-time record for the given times (null or unset times are
// left out; the modification time's DOS value is the header's own). Returns the
// bytes written, or 0 when `capacity` is too small.
size_t EncodeExtendedTimes(uint8_t* out, size_t capacity, const StoredTime* modified, const StoredTime* created,
                           const StoredTime* accessed, const StoredTime* archived);
