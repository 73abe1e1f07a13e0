#include "platform/stored_time.h"

#include <cstring>

#include "platform/file_object.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int32_t kMaxRemainder = 0xFFFFFF;  // 24 bits in the extended record

uint64_t TicksOf(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

int RemainderBytes(int32_t remainder) {
  if (remainder == 0) return 0;
  if ((remainder & 0xFFFF) == 0) return 1;
  if ((remainder & 0xFF) == 0) return 2;
  return 3;
}

}  // namespace

StoredTime& StoredTimeFromDos(StoredTime& time, uint32_t dosTime) {
  time.Second = int32_t((dosTime & 0x1F) * 2);
  time.Minute = int32_t((dosTime >> 5) & 0x3F);
  time.Hour = int32_t((dosTime >> 11) & 0x1F);
  time.Day = int32_t((dosTime >> 16) & 0x1F);
  time.Month = int32_t((dosTime >> 21) & 0x0F);
  time.Year = int32_t((dosTime >> 25) + 1980);
  time.Remainder = 0;
  return time;
}

bool StoredTimeToFileTime(const StoredTime& time, FILETIME* out) {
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
  if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesA(path, 0);
    attributesChanged = true;
  }
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    FILETIME times[3];
    const FILETIME* use[3] = {nullptr, nullptr, nullptr};
    const StoredTime* given[3] = {modified, created, accessed};
    for (int i = 0; i < 3; i++) {
      if (given[i] != nullptr && given[i]->Year != 0 && StoredTimeToFileTime(*given[i], &times[i])) {
        use[i] = &times[i];
      }
    }
    SetFileTime(handle, use[1], use[2], use[0]);
    CloseHandle(handle);
  }
  if (attributesChanged) SetFileAttributesA(path, oldAttributes);
}

size_t DecodeExtendedTimes(const uint8_t* p, size_t available, StoredTime* modified, StoredTime* created,
                           StoredTime* accessed, StoredTime* archived) {
  if (p == nullptr || available < 2) return 0;
  unsigned flags = unsigned(p[0]) | unsigned(p[1]) << 8;
  size_t pos = 2;
  StoredTime* targets[4] = {modified, created, accessed, archived};
  // Decoded into copies and committed only when the whole record was there.
  StoredTime times[4];
  for (int i = 0; i < 4; i++) {
    if (targets[i] != nullptr) times[i] = *targets[i];
  }
  for (int i = 0; i < 4; i++) {
    unsigned group = (flags >> (12 - 4 * i)) & 0x0F;
    if ((group & 8) == 0) continue;
    if (i != 0) {
      if (available - pos < 4) return 0;
      uint32_t dos = uint32_t(p[pos]) | uint32_t(p[pos + 1]) << 8 | uint32_t(p[pos + 2]) << 16 |
                     uint32_t(p[pos + 3]) << 24;
      StoredTimeFromDos(times[i], dos);
      pos += 4;
    }
    unsigned count = group & 3;
    if (available - pos < count) return 0;
    for (unsigned j = 0; j < count; j++) {
      times[i].Remainder |= int32_t(uint32_t(p[pos + j]) << (8 * (j + 3 - count)));
    }
    pos += count;
    if ((group & 4) != 0) times[i].Second++;
  }
  for (int i = 0; i < 4; i++) {
    if (targets[i] != nullptr) *targets[i] = times[i];
  }
  return pos;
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
  out->Remainder = int32_t(TicksOf(local) % kTicksPerSecond);
  return true;
}

uint32_t StoredTimeToDos(const StoredTime& time) {
  if (time.Year < 1980) return (1u << 21) | (1u << 16);
  if (time.Year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  return uint32_t(time.Year - 1980) << 25 | (uint32_t(time.Month) & 0x0F) << 21 | (uint32_t(time.Day) & 0x1F) << 16 |
         (uint32_t(time.Hour) & 0x1F) << 11 | (uint32_t(time.Minute) & 0x3F) << 5 | ((uint32_t(time.Second) / 2) & 0x1F);
}

size_t EncodeExtendedTimes(uint8_t* out, size_t capacity, const StoredTime* modified, const StoredTime* created,
                           const StoredTime* accessed, const StoredTime* archived) {
  const StoredTime* times[4] = {modified, created, accessed, archived};
  uint8_t record[kMaxExtendedTimesSize];
  size_t pos = 2;
  unsigned flags = 0;
  for (int i = 0; i < 4; i++) {
    const StoredTime* t = times[i];
    if (t == nullptr || t->Year == 0) continue;
    int32_t remainder = t->Remainder < 0 ? 0 : (t->Remainder > kMaxRemainder ? kMaxRemainder : t->Remainder);
    int count = RemainderBytes(remainder);
    unsigned group = 8u | ((t->Second & 1) != 0 ? 4u : 0u) | unsigned(count);
    flags |= group << (12 - 4 * i);
    if (i != 0) {
      uint32_t dos = StoredTimeToDos(*t);
      for (int k = 0; k < 4; k++) record[pos++] = uint8_t(dos >> (8 * k));
    }
    for (int j = 0; j < count; j++) record[pos++] = uint8_t(uint32_t(remainder) >> (8 * (j + 3 - count)));
  }
  record[0] = uint8_t(flags);
  record[1] = uint8_t(flags >> 8);
  if (pos > capacity) return 0;
  std::memcpy(out, record, pos);
  return pos;
}
