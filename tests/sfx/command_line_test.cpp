#include <gtest/gtest.h>

#include <string>

#include "sfx/command_line.h"

namespace {

struct CommandLineCase {
  const char* commandLine;
  const char* tail;
  bool silent;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, TailAndSilentSwitch) {
  const CommandLineCase& c = GetParam();
  SfxOptions options;
  char tail[kCommandLineTailSize];
  ParseCommandLine(c.commandLine, tail, sizeof tail, options);
  EXPECT_STREQ(tail, c.tail);
  EXPECT_EQ(options.SilentMode, c.silent ? 1 : 0);
  EXPECT_EQ(options.SilentSwitchGiven, c.silent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(CommandLineCase{"setup.exe", "", false},
                      CommandLineCase{"setup.exe    ", "", false},
                      CommandLineCase{"\"C:\\Program Files\\setup.exe /s", "", false},
                      CommandLineCase{"setup.exe /s", " /s", true},
                      CommandLineCase{"setup.exe -S", " -S", true},
                      CommandLineCase{"setup.exe /S", " /S", true},
                      CommandLineCase{"setup.exe \"/s\"", " \"/s\"", false},
                      CommandLineCase{"setup.exe a-s", " a-s", false},
                      CommandLineCase{"setup.exe /sx", " /sx", false},
                      CommandLineCase{"\"C:\\Program Files\\setup.exe\" /s", " /s", true},
                      CommandLineCase{"\"C:\\My Files\\setup.exe\"", "", false},
                      CommandLineCase{"setup.exe /s more words", " /s more words", true},
                      CommandLineCase{"setup.exe /d:x -s", " /d:x -s", true},
                      CommandLineCase{"setup.exe \"a b\" /s", " \"a b\" /s", true},
                      CommandLineCase{"setup.exe/s", "/s", true},
                      CommandLineCase{"", "", false}));

TEST(CommandLine, OverLongTailIsDroppedButTheSwitchStillCounts) {
  std::string line = "setup.exe /s " + std::string(2000, 'x');
  SfxOptions options;
  char tail[kCommandLineTailSize];
  ParseCommandLine(line.c_str(), tail, sizeof tail, options);
  EXPECT_STREQ(tail, "");
  EXPECT_EQ(options.SilentMode, 1);
}

TEST(CommandLine, TailThatJustFitsIsKept) {
  std::string words = " " + std::string(kCommandLineTailSize - 2, 'w');
  std::string line = "setup.exe" + words;
  SfxOptions options;
  char tail[kCommandLineTailSize];
  ParseCommandLine(line.c_str(), tail, sizeof tail, options);
  EXPECT_EQ(std::string(tail), words);
  EXPECT_EQ(options.SilentMode, 0);
}

}  // namespace
