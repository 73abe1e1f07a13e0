/*
 * Tests the shared error and progress helpers. SetCode keeps the more severe exit code,
 * ProgressPercent turns counts into a percentage, LoadText maps message numbers to texts, and the
 * reporting calls send formatted lines and progress to the installed UiSink. RecordingSink
 * captures what a window would be given, and the fixture installs it around each test while
 * resetting the global StopState and ErrorLineCount. Death tests check the exit code of each
 * ending path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_state.h"
#include "platform/texts.h"
#include "platform/ui_sink.h"
#include "platform/win.h"

namespace {

struct SetCodeCase {
  int before;
  int code;
  int after;
};

class SetCodeTest : public ::testing::TestWithParam<SetCodeCase> {};

TEST_P(SetCodeTest, KeepsTheMostSevereCode) {
  const SetCodeCase& c = GetParam();
  ErrorState state;
  state.ExitCode = c.before;
  state.SetCode(c.code);
  EXPECT_EQ(state.ExitCode, c.after);
}

// The rows pin the order. 0 never replaces anything, and 1 and 255 are kept only over 0. 2
// replaces 0 and 1 but not 3 or 255. Each code from 3 up shown here replaces the recorded one,
// even a larger one, as 3 does over 9.
INSTANTIATE_TEST_SUITE_P(Rules, SetCodeTest,
                         ::testing::Values(SetCodeCase{0, 1, 1}, SetCodeCase{2, 1, 2}, SetCodeCase{255, 1, 255},
                                           SetCodeCase{0, 255, 255}, SetCodeCase{1, 255, 1},
                                           SetCodeCase{3, 255, 3}, SetCodeCase{0, 2, 2}, SetCodeCase{1, 2, 2},
                                           SetCodeCase{3, 2, 3}, SetCodeCase{255, 2, 255},
                                           SetCodeCase{255, 3, 3}, SetCodeCase{9, 3, 3}, SetCodeCase{3, 5, 5},
                                           SetCodeCase{8, 6, 6}, SetCodeCase{1, 8, 8}, SetCodeCase{2, 9, 9},
                                           SetCodeCase{3, 0, 3}));

struct ProgressCase {
  uint32_t total;
  uint32_t done;
  int percent;
};

class ProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTest, Percent) {
  const ProgressCase& c = GetParam();
  EXPECT_EQ(ProgressPercent(c.total, c.done), c.percent);
}

// A zero total gives 0, and a done count beyond the total is held at 100. Other results round
// down: 2 of 3 gives 66, and 1 of 200 gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressTest,
                         ::testing::Values(ProgressCase{0, 0, 0}, ProgressCase{0, 5, 0}, ProgressCase{10, 11, 100},
                                           ProgressCase{200, 1, 0}, ProgressCase{3, 2, 66},
                                           ProgressCase{1000000, 1000000, 100},
                                           // Large counts are shifted first, so done * 100 stays in 32 bits.
                                           ProgressCase{4000000000u, 2000000000u, 50},
                                           ProgressCase{0xFFFFFFFFu, 0xFFFFFFFFu, 100},
                                           // After the shift a small total can become 0.
                                           ProgressCase{200, 1000001, 0}));

// Numbers outside the table, negative ones included, yield an empty string rather than a null
// pointer.
TEST(Texts, TableAndGaps) {
  EXPECT_STREQ(LoadText(101), "Extracting %s");
  EXPECT_STREQ(LoadText(104), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(LoadText(113), "CRC failed in %s");
  EXPECT_STREQ(LoadText(127),
               "Errors encountered while performing the operation\nLook at the information window for more details");
  EXPECT_STREQ(LoadText(155), "created automatically before extraction.</lI></ul>");
  for (int absent : {0, 99, 122, 134, 149, 156, 516, 835, 1137, -1}) EXPECT_STREQ(LoadText(absent), "") << absent;
}

// Keeps every line with its error flag, every progress value and a count of message pumps.
class RecordingSink : public UiSink {
 public:
  void AppendLine(const char* text, bool isError) override { lines.push_back({text, isError}); }
  void SetProgress(int percent) override { progress.push_back(percent); }
  void PumpOneMessage() override { pumps++; }
  struct Line {
    std::string text;
    bool isError;
  };
  std::vector<Line> lines;
  std::vector<int> progress;
  int pumps = 0;
};

// StopState and ErrorLineCount are globals shared by all tests, so both are put back around each
// test. The sink is also removed so that no later call reaches it after the fixture is gone.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiSink(&sink);
    StopState = StopStateValue::Running;
    ErrorLineCount = 0;
  }
  void TearDown() override {
    SetUiSink(nullptr);
    StopState = StopStateValue::Running;
    ErrorLineCount = 0;
  }
  RecordingSink sink;
};

TEST_F(SinkTest, ReportErrorFormatsAndCounts) {
  ReportError(LoadText(113), "dir/a.txt");
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].text, "CRC failed in dir/a.txt");
  EXPECT_TRUE(sink.lines[0].isError);
  EXPECT_EQ(ErrorLineCount, 1);
}

// Text 516 is absent and so empty. Both an empty format and a run asked to stop leave the sink and
// the count untouched.
TEST_F(SinkTest, ReportErrorSilentForEmptyTextOrStoppedRun) {
  ReportError(LoadText(516), "x");
  StopState = StopStateValue::StopRequested;
  ReportError(LoadText(113), "x");
  EXPECT_TRUE(sink.lines.empty());
  EXPECT_EQ(ErrorLineCount, 0);
}

// Reporting must not change the last error value, so a caller that reports and then reads
// GetLastError still sees the first failure.
TEST_F(SinkTest, ReportErrorKeepsTheLastErrorValue) {
  SetLastError(5);
  ReportError("%s", "text");
  EXPECT_EQ(GetLastError(), 5u);
}

// The formatted line is cut to 1023 characters, which with its terminator fills the 1024-byte line
// buffer, and the front of text 110 survives.
TEST_F(SinkTest, LongLinesAreCutToTheLineBuffer) {
  std::string name(5000, 'n');
  ReportError(LoadText(110), name.c_str());
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].text.size(), 1023u);
  EXPECT_EQ(sink.lines[0].text.substr(0, 14), "Cannot create ");
}

// Neither a null nor an empty format reaches the sink, and the two calls together raise the count
// by one only.
TEST_F(SinkTest, LogErrorWithoutFormatOnlyCounts) {
  LogError(nullptr);
  LogError("");
  EXPECT_TRUE(sink.lines.empty());
  EXPECT_EQ(ErrorLineCount, 1);
}

// Each entry is logged as Extracting or Skipping, never as an error, and pumps one message. The
// result turns false once a stop is requested, though that entry is still logged.
TEST_F(SinkTest, ReportEntryLogsAndTellsWhetherToGoOn) {
  EXPECT_TRUE(ReportEntry("a.txt", false));
  EXPECT_TRUE(ReportEntry("b.txt", true));
  StopState = StopStateValue::StopRequested;
  EXPECT_FALSE(ReportEntry("c.txt", false));
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0].text, "Extracting a.txt");
  EXPECT_EQ(sink.lines[1].text, "Skipping b.txt");
  EXPECT_FALSE(sink.lines[1].isError);
  EXPECT_EQ(sink.pumps, 3);
  EXPECT_EQ(ErrorLineCount, 0);
}

// Both counts carry a 1 in bit 32. Only their low words, 100 and 50, are used, which gives 50
// percent.
TEST_F(SinkTest, ShowProgressUsesTheLow32Bits) {
  ShowProgress(int64_t{1} << 32 | 100, int64_t{1} << 32 | 50);
  ASSERT_EQ(sink.progress.size(), 1u);
  EXPECT_EQ(sink.progress[0], 50);
  EXPECT_EQ(sink.pumps, 1);
}

TEST_F(SinkTest, OpenAndCreateReportsNameTheFile) {
  Errors.ReportOpenError("a.tav");
  Errors.ReportCreateError("out\\b.txt");
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].text, "Cannot open a.tav");
  EXPECT_EQ(sink.lines[1].text, "Cannot create out\\b.txt");
  EXPECT_EQ(ErrorLineCount, 2);
}

class RetrySink : public RecordingSink {
 public:
  // Clears the last error so the test can see AskRetryWrite restore the value set before it.
  bool AskRetryWrite(const char* message) override {
    asked = message;
    SetLastError(0);
    return answer;
  }
  std::string asked;
  bool answer = true;
};

// Runs without the fixture, so it installs and removes its own sink. The sink's answer comes
// straight back as the result.
TEST(ErrorState, AskRetryWriteShowsTheFileAndKeepsTheLastError) {
  RetrySink sink;
  SetUiSink(&sink);
  SetLastError(112);
  EXPECT_TRUE(Errors.AskRetryWrite("big.iso"));
  EXPECT_EQ(sink.asked, "Write error in the file big.iso. Probably the disk is full");
  EXPECT_EQ(GetLastError(), 112u);
  sink.answer = false;
  EXPECT_FALSE(Errors.AskRetryWrite("big.iso"));
  SetUiSink(nullptr);
}

// The first call after ResetUserBreakClock only sets the time base and ignores the stop request.
// Once 150 ms have passed, a call pumps one message.
TEST_F(SinkTest, CheckUserBreakIsQuietAtFirstThenPumps) {
  ResetUserBreakClock();
  StopState = StopStateValue::StopRequested;
  CheckUserBreak();  // first call: the time base, nothing else
  StopState = StopStateValue::Running;
  Sleep(150);
  CheckUserBreak();
  EXPECT_EQ(sink.pumps, 1);
}

// EXPECT_EXIT runs the call in a child process, so the parent still has to reset StopState
// afterwards.
TEST(ErrorStateDeathTest, UserBreakEndsWith255) {
  ResetUserBreakClock();
  CheckUserBreak();
  Sleep(150);
  StopState = StopStateValue::StopRequested;
  EXPECT_EXIT(CheckUserBreak(), ::testing::ExitedWithCode(255), "");
  StopState = StopStateValue::Running;
}

// ExitCrc is recorded first to show that Terminate exits with its argument, here 255, not with the
// recorded code. ReadFailed ends with 2 and OutOfMemory with 8.
TEST(ErrorStateDeathTest, TerminateEndsWithTheGivenCodeNotTheRecordedOne) {
  Errors.Reset();
  Errors.SetCode(ExitCrc);
  EXPECT_EXIT(Errors.Terminate(ExitUserBreak), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(Errors.ReadFailed("a.bin"), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(Errors.OutOfMemory(), ::testing::ExitedWithCode(8), "");
  Errors.Reset();
}

}  // namespace
