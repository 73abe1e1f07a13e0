// Time calls of the stand-in. FILETIME counts 100 ns since 1601-01-01 UTC; the
// calendar arithmetic is proleptic Gregorian, the local time that of the
// process's time zone for the instant converted.
#include <time.h>

#include <cerrno>

#include "platform/posix/shim_internal.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysTo1970 = 134774;

// Converts a calendar date to a day count whose day 0 is 1970-01-01. The year is shifted to start
// on 1 March, so a leap day falls at the end of its year. Worked example: 1970-03-01 gives era 4,
// yoe 370, doy 0, doe 135139, and 4*146097 + 135139 - 719468 = 59, which is 31 + 28 days after 1
// January.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 11 and 12 of the previous year.
  y -= m <= 2;
  // Rounds toward minus infinity, so years before 0 fall into the right 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Day of the year counted from 1 March. Example: April (m=4) gives (153*1+2)/5 = 31 days before
  // its first day.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // 365 days a year, plus one leap day every 4 years, minus one every 100, within the 146097-day
  // era.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;  // days since 1970-01-01
}

// Inverse of DaysFromCivil. Worked example: z=59 gives era 4, doe 135139, yoe 370, doy 0, mp 0, so
// day 1, month 3, year 1970.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // The three divisions remove the leap days already passed in the era, so that dividing by 365
  // gives the year within it.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March (0) to February (11).
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12. SystemTimeToFileTime checks wMonth before it calls this.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Seconds since 1970 of a FILETIME, rounded down, and the ticks left over.
void SplitTicks(uint64_t ticks, int64_t* seconds, int64_t* rest) {
  // Subtracts the 134774 days between 1601 and 1970, in seconds. The division is unsigned, so it
  // rounds down.
  int64_t since = int64_t(ticks / kTicksPerSecond) - kDaysTo1970 * kSecondsPerDay;
  *seconds = since;
  *rest = int64_t(ticks % kTicksPerSecond);
}

// The local-minus-UTC offset in seconds at the UTC instant `utcSeconds`.
bool LocalOffsetAt(int64_t utcSeconds, int64_t* offset) {
  // The offset is measured as follows: localtime_r splits the instant into local fields, and
  // timegm reads those fields back as if they were UTC. Example: in a zone at UTC+2, the fields
  // read 2 hours later, so the offset is 7200.
  time_t t = time_t(utcSeconds);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return false;
  *offset = int64_t(timegm(&local)) - utcSeconds;
  return true;
}

}  // namespace

namespace shim {

// Times before 1601 clamp to a zero FILETIME. Nanoseconds are truncated to whole 100 ns ticks.
FILETIME FileTimeFromUnix(int64_t seconds, long nanoseconds) {
  int64_t ticks = (seconds + kDaysTo1970 * kSecondsPerDay) * kTicksPerSecond + nanoseconds / 100;
  return FromTicks(ticks < 0 ? 0 : uint64_t(ticks));
}

}  // namespace shim

BOOL SystemTimeToFileTime(const SYSTEMTIME* system, LPFILETIME file) {
  if (system == nullptr || file == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  const SYSTEMTIME& s = *system;
  if (s.wYear < 1601 || s.wYear > 30827 || s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 ||
      s.wDay > DaysInMonth(s.wYear, s.wMonth) || s.wHour > 23 || s.wMinute > 59 || s.wSecond > 59 ||
      s.wMilliseconds > 999) {
    return shim::Fail(ERROR_INVALID_PARAMETER);
  }
  // Days since 1970, shifted to days since 1601.
  int64_t days = DaysFromCivil(s.wYear, s.wMonth, s.wDay) + kDaysTo1970;
  int64_t seconds = days * kSecondsPerDay + s.wHour * 3600 + s.wMinute * 60 + s.wSecond;
  *file = shim::FromTicks(uint64_t(seconds) * kTicksPerSecond + uint64_t(s.wMilliseconds) * 10000);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* file, LPSYSTEMTIME system) {
  if (file == nullptr || system == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  uint64_t ticks = shim::Ticks(*file);
  // Rejected so that every later step fits in signed 64-bit arithmetic.
  if (ticks >= 0x8000000000000000ull) return shim::Fail(ERROR_INVALID_PARAMETER);
  int64_t totalSeconds = int64_t(ticks / kTicksPerSecond);
  int64_t days = totalSeconds / kSecondsPerDay;
  int64_t secondOfDay = totalSeconds % kSecondsPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days - kDaysTo1970, &year, &month, &day);
  system->wYear = WORD(year);
  system->wMonth = WORD(month);
  system->wDay = WORD(day);
  // Uses the 0 = Sunday numbering, so day 0 gives 1.
  system->wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
  system->wHour = WORD(secondOfDay / 3600);
  system->wMinute = WORD(secondOfDay / 60 % 60);
  system->wSecond = WORD(secondOfDay % 60);
  // Anything below a millisecond is dropped.
  system->wMilliseconds = WORD(ticks % kTicksPerSecond / 10000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
  if (utc == nullptr || local == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  int64_t seconds, rest, offset;
  SplitTicks(shim::Ticks(*utc), &seconds, &rest);
  // The offset is taken at the UTC instant itself, so the daylight saving rule in force at that
  // moment applies.
  if (!LocalOffsetAt(seconds, &offset)) return shim::Fail(ERROR_INVALID_PARAMETER);
  int64_t ticks = int64_t(shim::Ticks(*utc)) + offset * kTicksPerSecond;
  // A local time before 1601 cannot be held and fails.
  if (ticks < 0) return shim::Fail(ERROR_INVALID_PARAMETER);
  *local = shim::FromTicks(uint64_t(ticks));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  if (local == nullptr || utc == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  int64_t localSeconds, rest;
  SplitTicks(shim::Ticks(*local), &localSeconds, &rest);
  time_t asUtc = time_t(localSeconds);
  struct tm fields;
  // gmtime_r is used only to split the wall-clock seconds into fields, with no zone applied.
  if (gmtime_r(&asUtc, &fields) == nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  // Lets mktime decide from the zone rules whether daylight saving applies to this wall-clock
  // time.
  fields.tm_isdst = -1;
  // -1 is also a valid result, one second before 1970, so only errno tells a failure apart.
  errno = 0;
  time_t t = mktime(&fields);
  if (t == time_t(-1) && errno != 0) return shim::Fail(ERROR_INVALID_PARAMETER);
  // Example: at UTC+1, a local 12:00 comes back from mktime as the 11:00 UTC instant, so the
  // offset is 3600 and that is subtracted.
  int64_t offset = localSeconds - int64_t(t);
  int64_t ticks = int64_t(shim::Ticks(*local)) - offset * kTicksPerSecond;
  if (ticks < 0) return shim::Fail(ERROR_INVALID_PARAMETER);
  *utc = shim::FromTicks(uint64_t(ticks));
  return TRUE;
}

BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME file) {
  SYSTEMTIME s = {};
  // The DOS fields are year (7 bits, from 1980), month (4 bits) and day (5 bits). A zero month or
  // day, or a day past the month's end, fails in SystemTimeToFileTime.
  s.wYear = WORD(1980 + (dosDate >> 9));
  s.wMonth = WORD((dosDate >> 5) & 0x0F);
  s.wDay = WORD(dosDate & 0x1F);
  s.wHour = WORD(dosTime >> 11);
  s.wMinute = WORD((dosTime >> 5) & 0x3F);
  // DOS seconds are stored in 2-second units, so a stored 30 gives 60, which is rejected.
  s.wSecond = WORD((dosTime & 0x1F) * 2);
  return SystemTimeToFileTime(&s, file);
}

void GetSystemTimeAsFileTime(LPFILETIME file) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *file = shim::FileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

void GetLocalTime(LPSYSTEMTIME system) {
  FILETIME now, local;
  GetSystemTimeAsFileTime(&now);
  // Falls back to UTC when no local offset can be found.
  if (!FileTimeToLocalFileTime(&now, &local)) local = now;
  FileTimeToSystemTime(&local, system);
}

DWORD GetTickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds of the monotonic clock, truncated to 32 bits, so the count wraps after about 49.7
  // days.
  return DWORD(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

void Sleep(DWORD milliseconds) {
  struct timespec wait = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep wrote the time still left into `wait`, so the loop sleeps only the
  // remainder.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
