// Entry times as the system's clock sees them: a broken-down local time, its
// conversion to FILETIME (UTC) and back, and setting times on a path. The
// stored forms (DOS date-time, extended-time record) are the block format's:
// archive/extended_times.h.
#pragma once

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

// Local broken-down time plus Remainder, converted to a UTC FILETIME.
// Fields out of range (a second of 60, a day of 0, a month of 13 ...), which
// damaged headers can hold, make the conversion fail: it returns false, sets
// `out` to 0, and callers leave that time unset rather than guess one.
bool StoredTimeToFileTime(const StoredTime& time, FILETIME* out);

// Sets the times of a path (folders included) by its narrow name. Does nothing
// on the older Windows family. A read-only path keeps its attribute.
void SetTimesByName(const char* path, const StoredTime* modified, const StoredTime* created,
                    const StoredTime* accessed);

// A UTC FILETIME as a local StoredTime; false when it cannot be converted.
bool StoredTimeFromFileTime(const FILETIME& utc, StoredTime* out);
