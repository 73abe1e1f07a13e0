/*
 * Checks how ParseCommandLine takes the program name off a command line, copies the rest into a
 * fixed tail buffer and sets the silent options when a slash or dash s switch stands as its own
 * word. A table of rows drives one parameterised test, and two tests probe the buffer bound. On
 * non-Windows builds, SetPosixCommandLine first turns an argv array into the line that
 * GetCommandLineA returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfx/command_line.h"

namespace {

// One row holds the full line, the expected tail with the space that followed the program name,
// and whether the switch must be seen.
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

// The rows show the rules. An unclosed quote around the program name swallows the rest, so the
// tail is empty. A quoted switch, or one with letters attached such as /sx or a-s, does not count.
// A switch glued to the name, as in setup.exe/s, both ends the name and counts.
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

// The tail here would be 2004 characters, too many for the buffer, so it is left empty rather than
// cut, yet SilentMode is still set.
TEST(CommandLine, OverLongTailIsDroppedButTheSwitchStillCounts) {
  std::string line = "setup.exe /s " + std::string(2000, 'x');
  SfxOptions options;
  char tail[kCommandLineTailSize];
  ParseCommandLine(line.c_str(), tail, sizeof tail, options);
  EXPECT_STREQ(tail, "");
  EXPECT_EQ(options.SilentMode, 1);
}

// The tail is one space plus kCommandLineTailSize - 2 letters, which is kCommandLineTailSize - 1
// characters, so with its terminator it fills the buffer exactly and is kept whole.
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

#ifndef _WIN32
#include "platform/win.h"

namespace {

// A module started from a folder path such as /tmp/s: the program name must not
// be mistaken for a silent switch, and real arguments still are.
TEST(PosixCommandLine, ProgramPathIsNeverReadAsASwitch) {
  // argv[0] is the program path, and it must be taken whole as the name even when it ends in /s or
  // holds a space.
  struct Case {
    std::vector<const char*> argv;
    const char* tail;
    bool silent;
  } cases[] = {
      {{"/tmp/s"}, "", false},
      {{"/tmp/s", "x"}, " x", false},
      {{"/opt/my app/setup", "/s"}, " /s", true},
      {{"./setup", "a b", "-s"}, " \"a b\" -s", true},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    // The last row shows that an argument holding a space comes back quoted in the rebuilt line.
    SetPosixCommandLine(int(argv.size()), argv.data());
    SfxOptions options;
    char tail[kCommandLineTailSize];
    ParseCommandLine(GetCommandLineA(), tail, sizeof tail, options);
    EXPECT_STREQ(tail, c.tail) << c.argv[0];
    EXPECT_EQ(options.SilentSwitchGiven, c.silent) << c.argv[0];
  }
}

}  // namespace
#endif
