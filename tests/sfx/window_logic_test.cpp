// The installer window's decisions that need no window: the closing message,
// the default text, what SilentMode does at start, and the plain rendering of
// the installer's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/error_state.h"
#include "platform/texts.h"
#include "sfx/installer_window.h"
#include "sfx/text_pane.h"

namespace {

// Only ExitCreate (text 131) and ExitCrc (text 132) get a text of their own; every other exit code
// in the table gets text 127.
TEST(ClosingMessageTest, ChosenByExitCode) {
  const struct {
    int exitCode;
    int textId;
  } cases[] = {
      {ExitCreate, 131}, {ExitCrc, 132},   {ExitSuccess, 127}, {ExitWarning, 127},
      {ExitFatal, 127},  {ExitWrite, 127}, {ExitOpen, 127},    {ExitUserBreak, 127},
  };
  for (const auto& c : cases) EXPECT_EQ(ClosingMessageId(c.exitCode), c.textId) << "exit code " << c.exitCode;
  EXPECT_STREQ(LoadText(131),
               "Some files could not be created.\nPlease close all applications, reboot Windows and restart this "
               "installation");
}

// Compared byte for byte, so the tags' letter case (both "</li>" and "</lI>") must stay as
// written.
TEST(DefaultTextTest, SixStringsEachAfterOneBlank) {
  char text[kDefaultTextSize];
  BuildDefaultText(text, sizeof text);
  EXPECT_STREQ(text,
               " <ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"
               " <li>Use <b>Browse</b> button to select the destination"
               " folder from the folders tree. It can be also entered"
               " manually.</lI><br><br>"
               " <lI>If the destination folder does not exist, it will be"
               " created automatically before extraction.</lI></ul>");
}

// The buffer is filled with 'x' first, so a missing terminator would show; 12 bytes hold "
// <ul><li>Pr", which is 11 characters plus the zero.
TEST(DefaultTextTest, CutToASmallBufferAndTerminated) {
  char text[12];
  memset(text, 'x', sizeof text);
  BuildDefaultText(text, sizeof text);
  EXPECT_STREQ(text, " <ul><li>Pr");
}

// One row of the table: a SilentMode value and TempMode as input, then the expected text pane,
// license, destination box and start.
struct SilentModeCase {
  int silentMode;
  bool tempMode;
  bool textPane;
  bool license;
  bool destinationEnabled;
  InstallStart start;
};

class SilentModeTableTest : public ::testing::TestWithParam<SilentModeCase> {};

// Each row checks all four decisions together, so a row pins down the whole start of the window
// for that mode.
TEST_P(SilentModeTableTest, StartOfTheWindow) {
  const SilentModeCase& c = GetParam();
  EXPECT_EQ(ShowsTextPane(c.silentMode), c.textPane);
  EXPECT_EQ(ShowsLicense(c.silentMode), c.license);
  EXPECT_EQ(DestinationEnabled(c.silentMode, c.tempMode), c.destinationEnabled);
  EXPECT_EQ(InstallStartFor(c.silentMode), c.start);
}

// Mode 0 shows the text pane and waits for the user; mode 1 hides the pane and license and starts
// at once; modes 2, 3, 5 and 9 queue the start, and of these only mode 2 disables the box without
// TempMode.
INSTANTIATE_TEST_SUITE_P(
    Modes, SilentModeTableTest,
    ::testing::Values(SilentModeCase{0, false, true, true, true, InstallStart::ByUser},
                      SilentModeCase{1, false, false, false, true, InstallStart::AtOnce},
                      SilentModeCase{2, false, false, true, false, InstallStart::Queued},
                      SilentModeCase{3, false, false, true, true, InstallStart::Queued},
                      SilentModeCase{9, false, false, true, true, InstallStart::Queued},
                      // TempMode chooses the folder: the box is disabled whatever the mode.
                      SilentModeCase{0, true, true, true, false, InstallStart::ByUser},
                      SilentModeCase{1, true, false, false, false, InstallStart::AtOnce},
                      SilentModeCase{5, true, false, true, false, InstallStart::Queued}));

}  // namespace
