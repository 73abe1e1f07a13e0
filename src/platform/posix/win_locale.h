// The POSIX stand-in for the user's number, date and time formats, the
// shell's file icons and the system colours, as the prompts use them.
// Included by win_shim.h (after win_ui.h, whose types it uses).
//
// There is one user locale, fixed: the thousands separator is ",", the
// decimal separator ".", a date reads "YYYY-MM-DD" and a time "HH:MM:SS"
// ("HH:MM" with TIME_NOSECONDS), 24-hour, with leading zeros. Only the default
// formats exist: a date or time call given a picture of its own fails with
// ERROR_INVALID_PARAMETER. There are no file icons: SHGetFileInfoA fills in no
// icon and returns 0.
//
// Out buffers follow the Win32 rules: a capacity of 0 asks for the size needed
// (terminator included); a buffer too small fails with
// ERROR_INSUFFICIENT_BUFFER and holds no text.
#pragma once

typedef DWORD LCTYPE;

#define LOCALE_SDECIMAL 0x0000000Eu
#define LOCALE_STHOUSAND 0x0000000Fu
#define LOCALE_SGROUPING 0x00000010u
#define LOCALE_SSHORTDATE 0x0000001Fu
#define LOCALE_STIMEFORMAT 0x00001003u

#define DATE_SHORTDATE 0x00000001u
#define DATE_LONGDATE 0x00000002u
#define TIME_NOMINUTESORSECONDS 0x00000001u
#define TIME_NOSECONDS 0x00000002u
#define TIME_NOTIMEMARKER 0x00000004u
#define TIME_FORCE24HOURFORMAT 0x00000008u

#define ERROR_INVALID_FLAGS 1004L

struct NUMBERFMTA {
  UINT NumDigits;
  UINT LeadingZero;
  UINT Grouping;
  LPSTR lpDecimalSep;
  LPSTR lpThousandSep;
  UINT NegativeOrder;
};
typedef NUMBERFMTA NUMBERFMT;

// LOCALE_STHOUSAND, LOCALE_SDECIMAL, LOCALE_SGROUPING ("3;0"),
// LOCALE_SSHORTDATE ("yyyy-MM-dd") and LOCALE_STIMEFORMAT ("HH:mm:ss"); any
// other type fails with ERROR_INVALID_FLAGS. Returns the characters written
// with the terminator.
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int capacity);

// `value` is an optional "-", decimal digits and optionally "." and more
// digits. With a null `format` the locale's own (two decimals, groups of 3,
// "," and "."). Grouping is the Win32 number: its decimal digits are the group
// sizes from the right, the last one repeating (3 = groups of 3, 32 = 3 then
// 2s); 0 groups nothing. Negative orders 0 "(1.1)", 1 "-1.1", 2 "- 1.1",
// 3 "1.1-", 4 "1.1 -". Fractions are cut, not rounded. A value below 1 has
// its "0" only with LeadingZero, so zero without decimals and without
// LeadingZero is an empty text, as on Windows.
int GetNumberFormatA(LCID locale, DWORD flags, LPCSTR value, const NUMBERFMTA* format, LPSTR number, int capacity);

// A null `time` is the current local time.
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR date, int capacity);
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR text, int capacity);

// The shell's file information: only SHGFI_ICON is asked for, and there are
// no icons, so the structure is cleared and the result is 0.
#define SHGFI_ICON 0x000000100u
#define SHGFI_LARGEICON 0x000000000u
#define SHGFI_SMALLICON 0x000000001u
#define SHGFI_USEFILEATTRIBUTES 0x000000010u

struct SHFILEINFOA {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  CHAR szDisplayName[MAX_PATH];
  CHAR szTypeName[80];
};

DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD attributes, SHFILEINFOA* info, UINT infoSize, UINT flags);

// The system colours of the classic scheme: button face RGB(240, 240, 240),
// window white; every other index black.
DWORD GetSysColor(int index);
