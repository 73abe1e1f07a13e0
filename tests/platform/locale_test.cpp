// The POSIX stand-in's fixed user formats (platform/posix/win_locale.h). On
// Windows the same calls follow the user's real locale, which a test cannot
// fix, so these run on POSIX only; FormatNumber's table in
// tests/sfx/prompts_test.cpp runs on both.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>

#include "platform/win.h"

namespace {

// One row of the table: the NUMBERFMTA fields that vary from row to row; the test fixes the
// decimal point as '.' and the thousands separator as ','.
struct NumberCase {
  const char* Value;
  UINT NumDigits;
  UINT LeadingZero;
  // 3 groups digits by threes, 0 turns grouping off, and 32 makes one group of three and then
  // groups of two, as in 12,34,56,789.
  UINT Grouping;
  // As the rows show, 0 wraps a negative number in parentheses, 1 puts a minus sign first and 4
  // puts a space and a minus sign after it.
  UINT NegativeOrder;
  const char* Expected;  // null: the call fails
};

class NumberFormatTest : public ::testing::TestWithParam<NumberCase> {};

// A success counts the terminating null, hence the expected size + 1; a row with no expected text
// must return 0 and set ERROR_INVALID_PARAMETER.
TEST_P(NumberFormatTest, FormatsByTheGivenRules) {
  char decimal[] = ".";
  char thousands[] = ",";
  const NumberCase& c = GetParam();
  NUMBERFMTA format = {c.NumDigits, c.LeadingZero, c.Grouping, decimal, thousands, c.NegativeOrder};
  char out[64];
  int written = GetNumberFormatA(LOCALE_USER_DEFAULT, 0, c.Value, &format, out, sizeof out);
  if (c.Expected == nullptr) {
    EXPECT_EQ(written, 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return;
  }
  ASSERT_GT(written, 0);
  EXPECT_EQ(std::string(out), c.Expected);
  EXPECT_EQ(written, static_cast<int>(std::string(c.Expected).size()) + 1);
}

// With LeadingZero 0 the value "0" formats as an empty string. Leading zeros in the input are
// dropped, and NumDigits pads the fraction, so 1234.5 becomes 1,234.50. Letters, an empty string
// and a lone minus sign are refused.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberFormatTest,
    ::testing::Values(NumberCase{"0", 0, 1, 3, 0, "0"}, NumberCase{"0", 0, 0, 3, 0, ""},
                      NumberCase{"123", 0, 0, 3, 0, "123"}, NumberCase{"1234", 0, 0, 3, 0, "1,234"},
                      NumberCase{"0001234567", 0, 0, 3, 0, "1,234,567"},
                      NumberCase{"1234567", 0, 0, 0, 0, "1234567"},
                      NumberCase{"123456789", 0, 0, 32, 0, "12,34,56,789"},
                      NumberCase{"-1234", 0, 0, 3, 0, "(1,234)"}, NumberCase{"-1234", 0, 0, 3, 1, "-1,234"},
                      NumberCase{"-1234", 0, 0, 3, 4, "1,234 -"}, NumberCase{"1234.5", 2, 0, 3, 0, "1,234.50"},
                      NumberCase{".5", 2, 0, 3, 0, ".50"}, NumberCase{".5", 2, 1, 3, 0, "0.50"},
                      NumberCase{"12a", 0, 0, 3, 0, nullptr}, NumberCase{"", 0, 0, 3, 0, nullptr},
                      NumberCase{"-", 0, 0, 3, 0, nullptr}));

// With no buffer and size 0 the call returns the size needed, null included: the 8 characters of
// "1,234.00" plus 1 make 9. A 3-byte buffer fails with ERROR_INSUFFICIENT_BUFFER.
TEST(LocaleTest, OutBuffersFollowTheWin32Rules) {
  char small[3];
  EXPECT_EQ(GetNumberFormatA(LOCALE_USER_DEFAULT, 0, "1234", nullptr, nullptr, 0), 9);  // "1,234.00"
  EXPECT_EQ(GetNumberFormatA(LOCALE_USER_DEFAULT, 0, "1234", nullptr, small, sizeof small), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char separator[4];
  // "," plus its null takes 2 bytes; the info type 0x7777 is refused with ERROR_INVALID_FLAGS.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator), 2);
  EXPECT_STREQ(separator, ",");
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x7777, separator, sizeof separator), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

// Dates always come out as zero-padded year-month-day, 10 characters plus the null making 11, and
// TIME_NOSECONDS drops the seconds field.
TEST(LocaleTest, DatesAndTimesHaveOneFixedForm) {
  SYSTEMTIME t = {};
  t.wYear = 2021;
  t.wMonth = 3;
  t.wDay = 4;
  t.wHour = 5;
  t.wMinute = 6;
  t.wSecond = 7;
  char text[50];
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, text, sizeof text), 11);
  EXPECT_STREQ(text, "2021-03-04");
  EXPECT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &t, nullptr, text, sizeof text), 0);
  EXPECT_STREQ(text, "05:06");
  EXPECT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, text, sizeof text), 0);
  EXPECT_STREQ(text, "05:06:07");
  // Impossible fields and pictures of the caller's own are refused.
  t.wMonth = 13;
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, text, sizeof text), 0);
  t.wMonth = 3;
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &t, "yyyy", text, sizeof text), 0);
  t.wHour = 24;
  EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, text, sizeof text), 0);
}

}  // namespace

#endif
