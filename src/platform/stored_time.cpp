/*
 * Converts between the archive's broken-down local times and UTC FILETIMEs, and applies those
 * times to files and folders on disk. StoredTimeToFileTime checks the fields, converts them to
 * local ticks, adds the sub-second Remainder, and then shifts the result to UTC.
 * StoredTimeFromFileTime goes the other way. SetTimesByName uses the forward conversion for each
 * of the three times it is given.
 */
#include "platform/stored_time.h"

#include "platform/file_object.h"

namespace {

// FILETIME counts 100 ns ticks, so one second is 10,000,000 of them.
constexpr int64_t kTicksPerSecond = 10000000;

uint64_t TicksOf(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

}  // namespace

bool StoredTimeToFileTime(const StoredTime& time, FILETIME* out) {
  // The output is cleared first so that every failure path leaves it at 0.
  out->dwLowDateTime = 0;
  out->dwHighDateTime = 0;
  // Out-of-range fields (damaged headers) fail here instead of reaching
  // SystemTimeToFileTime as wrapped WORD values.
  if (!InRange(time.Year, 1601, 30827) || !InRange(time.Month, 1, 12) || !InRange(time.Day, 1, 31) ||
      !InRange(time.Hour, 0, 23) || !InRange(time.Minute, 0, 59) || !InRange(time.Second, 0, 59) ||
      time.Remainder < 0) {
    return false;
  }
  SYSTEMTIME system = {};
  system.wYear = WORD(time.Year);
  system.wMonth = WORD(time.Month);
  system.wDay = WORD(time.Day);
  system.wHour = WORD(time.Hour);
  system.wMinute = WORD(time.Minute);
  system.wSecond = WORD(time.Second);
  FILETIME local;
  if (!SystemTimeToFileTime(&system, &local)) return false;
  // SYSTEMTIME only carries milliseconds, and wMilliseconds is left at 0 here, so the 100 ns
  // remainder is added straight onto the ticks.
  uint64_t ticks = TicksOf(local) + uint64_t(time.Remainder);
  local.dwLowDateTime = DWORD(ticks);
  local.dwHighDateTime = DWORD(ticks >> 32);
  FILETIME utc;
  if (!LocalFileTimeToFileTime(&local, &utc)) return false;
  *out = utc;
  return true;
}

void SetTimesByName(const char* path, const StoredTime* modified, const StoredTime* created,
                    const StoredTime* accessed) {
  if (WinNtVersion() == 0 || path == nullptr) return;
  DWORD oldAttributes = GetFileAttributesA(path);
  bool attributesChanged = false;
  // A read-only file cannot be opened for GENERIC_WRITE, so the attribute is cleared for the time
  // of the change and put back afterwards.
  if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesA(path, 0);
    attributesChanged = true;
  }
  // FILE_FLAG_BACKUP_SEMANTICS is what lets this open a folder as well as a file.
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    FILETIME times[3];
    const FILETIME* use[3] = {nullptr, nullptr, nullptr};
    const StoredTime* given[3] = {modified, created, accessed};
    // A time that is missing, unset (Year 0), or fails to convert stays null, and SetFileTime
    // leaves that time on disk as it is.
    for (int i = 0; i < 3; i++) {
      if (given[i] != nullptr && given[i]->Year != 0 && StoredTimeToFileTime(*given[i], &times[i])) {
        use[i] = &times[i];
      }
    }
    // SetFileTime takes creation, access and write times in that order, while the arrays hold
    // modified, created, accessed, which is why the indexes are 1, 2, 0.
    SetFileTime(handle, use[1], use[2], use[0]);
    CloseHandle(handle);
  }
  if (attributesChanged) SetFileAttributesA(path, oldAttributes);
}

bool StoredTimeFromFileTime(const FILETIME& utc, StoredTime* out) {
  FILETIME local;
  SYSTEMTIME system;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &system)) return false;
  out->Year = system.wYear;
  out->Month = system.wMonth;
  out->Day = system.wDay;
  out->Hour = system.wHour;
  out->Minute = system.wMinute;
  out->Second = system.wSecond;
  // The remainder is the local tick count modulo one second, so it includes the milliseconds as
  // well; a tick count ending in 1234567 gives 1234567.
  out->Remainder = int32_t(TicksOf(local) % kTicksPerSecond);
  return true;
}
