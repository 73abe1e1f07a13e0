// Printable: what a terminal is shown of outside text.
#include <gtest/gtest.h>

#include <string>

#include "platform/printable.h"

TEST(Printable, ControlsAreEscapedAndOtherTextKept) {
  struct Case {
    std::string in;
    bool keepLineBreaks;
    std::string out;
  } cases[] = {
      {"plain name.txt", false, "plain name.txt"},
      {"a\\b", false, "a\\b"},
      {"\x1b]0;owned\x07", false, "\\x1b]0;owned\\x07"},
      {"line\nnext\tcol", false, "line\\x0anext\\x09col"},
      {"line\nnext\tcol\r", true, "line\nnext\tcol\\x0d"},
      {"del\x7f", false, "del\\x7f"},
      {"c1 \xc2\x9b", false, "c1 \\x9b"},
      {"rtl \xe2\x80\xae", false, "rtl \\u202e"},
      {"caf\xc3\xa9", false, "caf\xc3\xa9"},
      {"bad \xff\xc3", false, "bad \\xff\\xc3"},
      {"overlong \xc0\xaf", false, "overlong \\xc0\\xaf"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.in, c.keepLineBreaks), c.out) << c.in;
}
