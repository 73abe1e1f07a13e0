// The user's formats of the stand-in (one fixed locale) and the shell's file
// information without icons. The rules are described in win_locale.h.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/shim_internal.h"

namespace {

// Win32 out-buffer rules; the result counts the terminator.
int CopyResult(const std::string& text, LPSTR out, int capacity) {
  int needed = static_cast<int>(text.size()) + 1;
  // A negative capacity fails before anything else is checked, and so does a positive capacity
  // with no buffer.
  if (capacity < 0 || (capacity > 0 && out == nullptr)) return shim::Fail(ERROR_INVALID_PARAMETER);
  // A capacity of zero is a size query. `out` is left untouched and the count is returned with the
  // terminator included, e.g. 4 for "abc".
  if (capacity == 0) return needed;
  if (capacity < needed) return shim::Fail(ERROR_INSUFFICIENT_BUFFER);
  // The copy includes the terminator, because `needed` is the size plus one.
  std::memcpy(out, text.c_str(), static_cast<size_t>(needed));
  return needed;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits "[-]digits[.digits]"; false for anything else.
bool ParseNumber(const char* value, bool& negative, std::string& whole, std::string& fraction) {
  if (value == nullptr) return false;
  const char* p = value;
  negative = *p == '-';
  if (negative) p++;
  while (IsDigit(*p)) whole += *p++;
  if (*p == '.') {
    p++;
    while (IsDigit(*p)) fraction += *p++;
  }
  // A lone "-" or "." has no digits and is refused. "12." passes with an empty fraction, and ".5"
  // passes with an empty whole part. "+1" and "1e3" stop before the end and fail.
  return *p == 0 && !(whole.empty() && fraction.empty());
}

// Inserts `separator` between the groups that the Win32 grouping number
// describes: its decimal digits are group sizes from the right, the last one
// repeating; a size of 0 ends the grouping.
std::string Grouped(const std::string& digits, UINT grouping, const char* separator) {
  // The grouping number is read as its decimal text. Trace for digits "1234567" with grouping 32:
  // take 3 (",567", end 4), then 2 (",34,567", end 2). The next size, 2, reaches the end, so the
  // result is "12,34,567".
  const std::string sizes = std::to_string(grouping);
  std::string groups;  // built from the right
  size_t end = digits.size();
  size_t sizeIndex = 0;
  // Each turn takes at least one digit, so the loop ends.
  for (;;) {
    size_t size = static_cast<size_t>(sizes[sizeIndex] - '0');
    // The loop stops when a size reaches the remaining digits, so the text never starts with a
    // separator. A size of 0 puts all the digits that are left into one group.
    if (size == 0 || size >= end) return digits.substr(0, end) + groups;
    groups = separator + digits.substr(end - size, size) + groups;
    end -= size;
    // The index stays on the last size, so that size repeats.
    if (sizeIndex + 1 < sizes.size()) sizeIndex++;
  }
}

std::string TwoDigits(unsigned value) {
  char text[8];
  // Taking `value % 100` keeps the result at two digits whatever value is passed.
  snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

}  // namespace

// The locale id is ignored, so every locale gets the same fixed answers. Any type other than these
// five fails with ERROR_INVALID_FLAGS.
int GetLocaleInfoA(LCID, LCTYPE type, LPSTR data, int capacity) {
  switch (type) {
    case LOCALE_STHOUSAND:
      return CopyResult(",", data, capacity);
    case LOCALE_SDECIMAL:
      return CopyResult(".", data, capacity);
    case LOCALE_SGROUPING:
      return CopyResult("3;0", data, capacity);
    case LOCALE_SSHORTDATE:
      return CopyResult("yyyy-MM-dd", data, capacity);
    case LOCALE_STIMEFORMAT:
      return CopyResult("HH:mm:ss", data, capacity);
  }
  return shim::Fail(ERROR_INVALID_FLAGS);
}

int GetNumberFormatA(LCID, DWORD flags, LPCSTR value, const NUMBERFMTA* format, LPSTR number, int capacity) {
  // These are static arrays because NUMBERFMTA holds non-const pointers to its separators.
  static char defaultDecimal[] = ".";
  static char defaultThousand[] = ",";
  // This format is used when none is passed: two decimals, a leading zero, groups of three, "."
  // and ",", and negative order 1, which gives "-1,234.50".
  const NUMBERFMTA fallback = {2, 1, 3, defaultDecimal, defaultThousand, 1};
  const NUMBERFMTA& f = format != nullptr ? *format : fallback;
  bool negative = false;
  std::string whole, fraction;
  // The call fails on any flag, an unparsable value, a missing separator, more than 9 decimals, or
  // a NegativeOrder outside the five forms below.
  if (flags != 0 || !ParseNumber(value, negative, whole, fraction) || f.lpDecimalSep == nullptr ||
      f.lpThousandSep == nullptr || f.NumDigits > 9 || f.NegativeOrder > 4)
    return shim::Fail(ERROR_INVALID_PARAMETER);

  // Leading zeros are stripped, so "007" groups as "7". A value of all zeros leaves `whole` empty.
  size_t firstDigit = whole.find_first_not_of('0');
  whole = firstDigit == std::string::npos ? std::string() : whole.substr(firstDigit);
  // Extra decimals are cut without rounding, so "1.239" with 2 digits gives "1.23". A short
  // fraction is padded with zeros.
  fraction.resize(f.NumDigits, '0');
  // A value that prints as zero loses its sign: "-0.001" with 2 digits becomes "0.00", not
  // "-0.00".
  bool zero = whole.empty() && fraction.find_first_not_of('0') == std::string::npos;

  // As on Windows, a zero without a leading zero is empty when it has no
  // decimals either.
  std::string text = whole.empty() ? (f.LeadingZero != 0 ? "0" : "")
                                   : Grouped(whole, f.Grouping, f.lpThousandSep);
  // When NumDigits is 0, both the fraction and the decimal separator are left out.
  if (f.NumDigits > 0) text += f.lpDecimalSep + fraction;
  if (negative && !zero) {
    // The table is indexed by NegativeOrder 0 to 4, which was checked above, and gives a prefix
    // and a suffix. For example, order 0 gives "(1.00)" and order 4 gives "1.00 -".
    static const char* const kForms[][2] = {{"(", ")"}, {"-", ""}, {"- ", ""}, {"", "-"}, {"", " -"}};
    text = kForms[f.NegativeOrder][0] + text + kForms[f.NegativeOrder][1];
  }
  return CopyResult(text, number, capacity);
}

int GetDateFormatA(LCID, DWORD, const SYSTEMTIME* time, LPCSTR format, LPSTR date, int capacity) {
  // Only the fixed yyyy-MM-dd form is produced, so any picture string is refused. The flags are
  // ignored.
  if (format != nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  SYSTEMTIME now;
  // A null time means the current local time.
  if (time == nullptr) {
    GetLocalTime(&now);
    time = &now;
  }
  // The day is checked only against 31, not against the month's real length, and the year is not
  // checked.
  if (time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 || time->wDay > 31)
    return shim::Fail(ERROR_INVALID_PARAMETER);
  char text[32];
  snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(time->wYear), unsigned(time->wMonth), unsigned(time->wDay));
  return CopyResult(text, date, capacity);
}

int GetTimeFormatA(LCID, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR text, int capacity) {
  if (format != nullptr) return shim::Fail(ERROR_INVALID_PARAMETER);
  SYSTEMTIME now;
  if (time == nullptr) {
    GetLocalTime(&now);
    time = &now;
  }
  if (time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59) return shim::Fail(ERROR_INVALID_PARAMETER);
  std::string out = TwoDigits(time->wHour);
  // TIME_NOMINUTESORSECONDS drops both fields by itself. For 9:05:30 the output is "09", "09:05"
  // or "09:05:30".
  if ((flags & TIME_NOMINUTESORSECONDS) == 0) {
    out += ":" + TwoDigits(time->wMinute);
    if ((flags & TIME_NOSECONDS) == 0) out += ":" + TwoDigits(time->wSecond);
  }
  return CopyResult(out, text, capacity);
}

DWORD_PTR SHGetFileInfoA(LPCSTR, DWORD, SHFILEINFOA* info, UINT infoSize, UINT) {
  // The caller's structure is zeroed only when `infoSize` covers it. The call returns 0 whatever
  // it is asked.
  if (info != nullptr && infoSize >= sizeof *info) std::memset(info, 0, sizeof *info);
  return 0;
}

// Only two indices have colours; every other index gets black.
DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
  }
  return RGB(0, 0, 0);
}
