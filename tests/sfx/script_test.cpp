/*
 * Runs RunScript through every ScriptPhase in run order while the effect table points at recording
 * lambdas, then checks the global Options and the recorded call lines against each case. SetUp and
 * TearDown swap ScriptEffectTable, the Record pointer and a test environment variable in and out,
 * so each test starts from a fresh SfxOptions and leaves the real effects in place. Direct tests
 * of ReadScriptBlock and SplitValue cover blocks and field splitting. The limit tests size lines
 * and text from kScriptLineMax, kScriptBlockMax and kHtmlTextLimit.
 */
#include "sfx/script.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win.h"
#include "sfx/sfx_options.h"

namespace {

// Stand-in windows: the installer window, the license dialog, and none (the
// setup phase runs after the window has closed).
HWND const kMainWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x100));
HWND const kLicenseWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x200));

// Turns a handle into a label so recorded calls compare as plain text; any other non-null handle
// gives "other", which no expected line contains, so an effect given the wrong window fails as a
// mismatch.
const char* WindowName(HWND window) {
  if (window == kMainWindow) return "main";
  if (window == kLicenseWindow) return "license";
  return window == nullptr ? "none" : "other";
}

// What the commands asked of the actions, the window and the registry, one
// line per call, each prefixed with the phase it came from.
struct Recorder {
  // Every recorded line, in call order; tests compare the whole vector, so an extra or missing
  // call fails.
  std::vector<std::string> Calls;
  // Set by RunAllPhases before each RunScript call, so each line names the phase that produced it.
  const char* Phase = "";
  // What the registry reports as the program-files folder; null: unreadable.
  const char* ProgramFiles = "C:\\Program Files";
  // What LoadSavedPath finds saved; null: nothing saved.
  const char* SavedPath = nullptr;
  // The TempMode value whose question the user answers No.
  std::string DeclinedQuestion = "no";

  // For example, Phase "delete" and call "Delete(*.old)" give "delete:Delete(*.old)".
  void Add(const std::string& call) { Calls.push_back(std::string(Phase) + ":" + call); }
};

// The lambdas in kRecordingEffects capture nothing, so they reach the fixture's recorder through
// this pointer; it is set in SetUp and cleared in TearDown.
Recorder* Record = nullptr;

// Entries are positional and follow the member order of ScriptEffects: run command, delete,
// shortcut, temp folder, load saved path, program-files folder, title, destination.
const ScriptEffects kRecordingEffects = {
    [](char* command, bool preSetup) { Record->Add(std::string(preSetup ? "Presetup(" : "Setup(") + command + ")"); },
    [](const char* mask) { Record->Add(std::string("Delete(") + mask + ")"); },
    [](const ScriptFields& fields) {
      std::string call = "Shortcut(";
      // Joins every field with "|", so "Shortcut=P,a.exe" records "Shortcut(P|a.exe||||)", with
      // empty fields still marked.
      for (int i = 0; i < kScriptFieldCount; i++) call += std::string(i ? "|" : "") + fields.Field[i];
      Record->Add(call + ")");
    },
    [](const char* value, const char* field1, const char* field2, HWND window) {
      Record->Add(std::string("TempFolder(") + value + "|" + field1 + "|" + field2 + "," + WindowName(window) + ")");
      // Setting TempDeclined here is how a case answers No to the question;
      // DeclinedTempQuestionEndsThePass relies on it.
      if (value == Record->DeclinedQuestion) Options.TempDeclined = true;
    },
    [](char* destination) {
      // Recorded before the copy below, so the line shows the destination as passed in, not the
      // saved path that replaces it.
      Record->Add(std::string("LoadSavedPath(") + destination + ")");
      if (Record->SavedPath != nullptr) strcpy(destination, Record->SavedPath);
    },
    [](char* folder, int capacity) {
      // Models an unreadable registry by returning false with an empty folder; capacity is not
      // checked here.
      if (Record->ProgramFiles == nullptr) {
        folder[0] = 0;
        return false;
      }
      strcpy(folder, Record->ProgramFiles);
      return true;
    },
    [](HWND window, const char* title) { Record->Add(std::string("Title(") + title + "," + WindowName(window) + ")"); },
    [](HWND window, const char* destination, const char* defaultDestination) {
      Record->Add(std::string("Destination(") + destination + "|" + defaultDestination + "," + WindowName(window) +
                  ")");
    },
};

// One phase step: the phase to run, the prefix its calls get, and the window passed to RunScript.
struct PhaseRun {
  ScriptPhase Phase;
  const char* Name;
  HWND Window;
};

// The phases in the order of a run.
const PhaseRun kRunOrder[] = {
    {ScriptPhase::OptionsPhase, "options", kMainWindow},    {ScriptPhase::WindowPhase, "window", kMainWindow},
    {ScriptPhase::LicensePhase, "license", kLicenseWindow}, {ScriptPhase::TempFolderPhase, "temp", kMainWindow},
    {ScriptPhase::PresetupPhase, "presetup", kMainWindow},  {ScriptPhase::DeletePhase, "delete", kMainWindow},
    {ScriptPhase::ShortcutPhase, "shortcut", kMainWindow},  {ScriptPhase::SetupPhase, "setup", nullptr},
};

// Tests derived from this fixture must not call the effects outside SetUp and TearDown, since
// Record is null there.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options = SfxOptions();
    Record = &recorder;
    // The table in use is kept and put back in TearDown, so the recording lambdas never outlive
    // the test.
    saved = ScriptEffectTable;
    ScriptEffectTable = kRecordingEffects;
    // Gives the expansion cases a known value: "%TAV_SCRIPT_TEST_DIR%" becomes "Tools".
    SetEnvironmentVariableA("TAV_SCRIPT_TEST_DIR", "Tools");
  }
  void TearDown() override {
    ScriptEffectTable = saved;
    Record = nullptr;
    Options = SfxOptions();
    SetEnvironmentVariableA("TAV_SCRIPT_TEST_DIR", nullptr);
  }

  // Each phase gets the whole script again, so a command must act only in its own phase for a line
  // to produce a single call.
  void RunAllPhases(const char* script) {
    for (const PhaseRun& run : kRunOrder) {
      recorder.Phase = run.Name;
      RunScript(run.Window, script, run.Phase);
    }
  }

  // Maps an empty array to "(none)", the RunCase default, so cases without text need not set
  // HtmlText.
  static std::string Text(const DynArray<char>& text) { return text.Empty() ? "(none)" : text.Data(); }

  Recorder recorder;
  ScriptEffects saved{};
};

// --- Whole runs: options and calls after all eight phases ---

struct RunCase {
  const char* Name;
  const char* Script;
  // When set, the test fills in SilentMode 1 and SilentSwitchGiven before the run, as the
  // command-line switch would.
  bool SilentSwitch = false;
  int SilentMode = 0;
  bool OverwriteAll = false;
  bool SkipExisting = false;
  bool TempMode = false;
  const char* HtmlText = "(none)";
  std::vector<std::string> Calls = {};
};

class ScriptRunTest : public ScriptTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ScriptRunTest, OptionsAndCalls) {
  const RunCase& c = GetParam();
  // Set before RunAllPhases so the options phase sees the switch already given.
  if (c.SilentSwitch) {
    Options.SilentMode = 1;
    Options.SilentSwitchGiven = true;
  }
  RunAllPhases(c.Script);
  EXPECT_EQ(Options.SilentMode, c.SilentMode);
  EXPECT_EQ(Options.OverwriteAll, c.OverwriteAll);
  EXPECT_EQ(Options.SkipExisting, c.SkipExisting);
  EXPECT_EQ(Options.TempMode, c.TempMode);
  EXPECT_EQ(Text(Options.HtmlText), c.HtmlText);
  EXPECT_EQ(recorder.Calls, c.Calls);
}

// Worked outcomes: Silent=1 then 2 then 0 ends at 1; 2 then 0 ends at 0; a non-digit value gives 2
// and a leading digit is stored as is. Bare Overwrite sets OverwriteAll, 2 or another non-zero
// digit sets SkipExisting, and 0 leaves both false. TempMode raises SilentMode to 2 unless a later
// Silent=0 or the switch decides it.
const RunCase kRunCases[] = {
    {.Name = "EmptyScript", .Script = ""},
    {.Name = "OnlyEquals", .Script = "=\n=\r\n="},
    {.Name = "UnknownAndCommentLines", .Script = "; Title=x\nTitles=x\nREM Setup=x\n\n"},
    {.Name = "KeywordsInAnyCase",
     .Script = "title=a\nTITLE=b\nsEtUp=c.exe\nsilent",
     .SilentMode = 2,
     .Calls = {"window:Title(a,main)", "window:Title(b,main)", "setup:Setup(c.exe)"}},
    {.Name = "BlankBeforeEqualsOrKeyword", .Script = "Title =a\n Title=b\nSilent =1\nTitle\t=c"},
    {.Name = "TitleKeepsLaterEquals", .Script = "Title=a=b==c", .Calls = {"window:Title(a=b==c,main)"}},
    {.Name = "EmptyTitle", .Script = "Title=", .Calls = {"window:Title(,main)"}},
    {.Name = "EnvironmentExpanded",
     .Script = "Title=%TAV_SCRIPT_TEST_DIR%-%TAV_SCRIPT_NO_SUCH_VARIABLE%",
     .Calls = {"window:Title(Tools-%TAV_SCRIPT_NO_SUCH_VARIABLE%,main)"}},
    {.Name = "TextLinesJoined", .Script = "Text=a\nText=b", .HtmlText = "a<br>b"},
    {.Name = "EmptyTextStillJoins", .Script = "Text=\nText=b", .HtmlText = "<br>b"},
    {.Name = "TextBlock", .Script = "Text\n{\nHello  \n<b>x</b>\n}\nText=z", .HtmlText = "Hello\r\n<b>x</b>\r\n<br>z"},
    {.Name = "SilentInsideTextBlock", .Script = "Text\n{\nSilent=1\n}\n", .SilentMode = 1, .HtmlText = "Silent=1\r\n"},
    {.Name = "SilentOneIsFinal", .Script = "Silent=1\nSilent=2\nSilent=0", .SilentMode = 1},
    {.Name = "SilentLastWins", .Script = "Silent=2\nSilent=0", .SilentMode = 0},
    {.Name = "SilentWithoutDigit", .Script = "Silent=yes", .SilentMode = 2},
    {.Name = "SilentDigitStored", .Script = "Silent=7x", .SilentMode = 7},
    {.Name = "SwitchBeatsScript", .Script = "Silent=0\nSilent=2", .SilentSwitch = true, .SilentMode = 1},
    {.Name = "OverwriteEmptyReplaces", .Script = "Overwrite", .OverwriteAll = true},
    {.Name = "OverwriteTwoSkips", .Script = "Overwrite=1\nOverwrite=2", .SkipExisting = true},
    {.Name = "OverwriteOtherDigitKeeps", .Script = "Overwrite=2\nOverwrite=3", .SkipExisting = true},
    {.Name = "OverwriteZeroAsks", .Script = "Overwrite=1\nOverwrite=0"},
    {.Name = "TempModeStartsAutomatically",
     .Script = "TempMode",
     .SilentMode = 2,
     .TempMode = true,
     .Calls = {"temp:TempFolder(||,main)"}},
    {.Name = "TempModeThenSilentZero",
     .Script = "TempMode\nSilent=0",
     .SilentMode = 0,
     .TempMode = true,
     .Calls = {"temp:TempFolder(||,main)"}},
    {.Name = "TempModeKeepsSwitch",
     .Script = "TempMode=Go on?,Setup",
     .SilentSwitch = true,
     .SilentMode = 1,
     .TempMode = true,
     .Calls = {"temp:TempFolder(Go on?,Setup|Go on?|Setup,main)"}},
    {.Name = "SevenShortcutFields",
     .Script = "Shortcut=D, \"app.exe\" , Tools,Run it,App,app.ico,seventh",
     .Calls = {"shortcut:Shortcut(D|app.exe |Tools|Run it|App|app.ico)"}},
    {.Name = "ShortcutMissingFieldsEmpty", .Script = "Shortcut=P,a.exe", .Calls = {"shortcut:Shortcut(P|a.exe||||)"}},
    {.Name = "LastLineWithoutEnd",
     .Script = "Delete=*.old\nSetup=run.exe /q",
     .Calls = {"delete:Delete(*.old)", "setup:Setup(run.exe /q)"}},
    {.Name = "LineFeedEnds", .Script = "Title=a\nDelete=b\n", .Calls = {"window:Title(a,main)", "delete:Delete(b)"}},
    {.Name = "CarriageReturnEnds",
     .Script = "Title=a\rDelete=b\r",
     .Calls = {"window:Title(a,main)", "delete:Delete(b)"}},
    {.Name = "CrLfEnds", .Script = "Title=a\r\nDelete=b\r\n", .Calls = {"window:Title(a,main)", "delete:Delete(b)"}},
    {.Name = "EmptyLinesBetween", .Script = "\r\n\n\rTitle=a\n\r\n", .Calls = {"window:Title(a,main)"}},
    {.Name = "CommandsActInTheirPhase",
     .Script =
         "Setup=s.exe\nShortcut=T,a\nDelete=d\nPresetup=p.exe\nTempMode\nLicense=L\n}\nTitle=t\nExtSign=x\nSavePath",
     .SilentMode = 2,
     .TempMode = true,
     .Calls = {"window:Title(t,main)", "license:Title(L,license)", "temp:TempFolder(||,main)",
               "presetup:Presetup(p.exe)", "delete:Delete(d)", "shortcut:Shortcut(T|a||||)", "setup:Setup(s.exe)"}},
    {.Name = "EachOccurrenceActs",
     .Script = "Delete=a\nDelete=b,c\nDelete=a",
     .Calls = {"delete:Delete(a)", "delete:Delete(b,c)", "delete:Delete(a)"}},
};

// Case names become test names, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptRunTest, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

// --- Path ---

struct PathCase {
  const char* Name;
  const char* Script;
  const char* ProgramFiles;
  const char* Destination;  // null: the Path command is ignored
};

class ScriptPathTest : public ScriptTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ScriptPathTest, Destination) {
  const PathCase& c = GetParam();
  recorder.ProgramFiles = c.ProgramFiles;
  RunAllPhases(c.Script);
  // An ignored Path leaves DefaultDestination empty and the window phase makes no call at all.
  if (c.Destination == nullptr) {
    EXPECT_STREQ(Options.DefaultDestination, "");
    EXPECT_TRUE(recorder.Calls.empty());
    return;
  }
  EXPECT_STREQ(Options.DefaultDestination, c.Destination);
  // Without SavePath the shown destination and the default are the same string.
  std::string shown = std::string("window:Destination(") + c.Destination + "|" + c.Destination + ",main)";
  EXPECT_EQ(recorder.Calls, std::vector<std::string>{shown});
}

// Long enough that the TooLongIgnored case expects the Path command to be dropped.
const std::string kLongName(1100, 'n');
const std::string kLongPathScript = "Path=" + kLongName;

// A bare name is joined to the program-files folder with a single backslash, whether or not the
// folder ends in one. Drive, root and quoted absolute forms are kept as given, and ".\" is
// stripped. With no readable folder the name stands alone. A lone quote at either end is dropped.
const PathCase kPathCases[] = {
    {"BareName", "Path=Tools", "C:\\Program Files", "C:\\Program Files\\Tools"},
    {"AnyCase", "PATH=Tools", "C:\\Program Files", "C:\\Program Files\\Tools"},
    {"ProgramFilesWithBackslash", "Path=Tools", "D:\\Apps\\", "D:\\Apps\\Tools"},
    {"EmptyValue", "Path=", "C:\\Program Files", "C:\\Program Files\\"},
    {"RegistryUnreadable", "Path=Tools", nullptr, "Tools"},
    {"EmptyRegistryValue", "Path=Tools", "", "Tools"},
    {"Expanded", "Path=Oxbow\\%TAV_SCRIPT_TEST_DIR%", "C:\\Program Files", "C:\\Program Files\\Oxbow\\Tools"},
    {"UnknownVariableKept", "Path=%TAV_SCRIPT_NO_SUCH_VARIABLE%", "C:\\P", "C:\\P\\%TAV_SCRIPT_NO_SUCH_VARIABLE%"},
    {"DotBackslashRelative", "Path=.\\sub\\dir", "C:\\Program Files", "sub\\dir"},
    {"DriveAndColon", "Path=E:tools", "C:\\Program Files", "E:tools"},
    {"DriveAndRoot", "Path=E:\\tools", "C:\\Program Files", "E:\\tools"},
    {"RootRelative", "Path=\\tools", "C:\\Program Files", "\\tools"},
    {"Quoted", "Path=\"C:\\My Tools\"", "C:\\Program Files", "C:\\My Tools"},
    {"QuotedBareName", "Path=\"My Tools\"", "C:\\Program Files", "C:\\Program Files\\My Tools"},
    {"OpeningQuoteOnly", "Path=\"C:\\a", "C:\\Program Files", "C:\\a"},
    {"ClosingQuoteOnly", "Path=C:\\a\"", "C:\\Program Files", "C:\\a"},
    {"TooLongIgnored", kLongPathScript.c_str(), "C:\\Program Files", nullptr},
#ifndef _WIN32
    {"PosixAbsolute", "Path=/opt/tools", "/home/u/.local/share", "/opt/tools"},
    {"PosixProgramFiles", "Path=tools", "/opt", "/opt\\tools"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptPathTest, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.Name); });

// SavePath makes the window phase look up a saved path for the default; the saved path is shown
// while DefaultDestination keeps the computed value.
TEST_F(ScriptTest, SavedPathIsShownBesideTheDefault) {
  recorder.SavedPath = "D:\\Chosen";
  RunAllPhases("Path=Tools\nSavePath");
  EXPECT_STREQ(Options.DefaultDestination, "C:\\Program Files\\Tools");
  EXPECT_TRUE(Options.SavePath);
  EXPECT_EQ(recorder.Calls, (std::vector<std::string>{"window:LoadSavedPath(C:\\Program Files\\Tools)",
                                                      "window:Destination(D:\\Chosen|C:\\Program Files\\Tools,main)"}));
}

// Without SavePath, LoadSavedPath is never called even though a saved path exists; each Path shows
// its own value and the last one sets the default.
TEST_F(ScriptTest, SavedPathNotLookedUpWithoutSavePath) {
  recorder.SavedPath = "D:\\Chosen";
  RunAllPhases("Path=\\a\nPath=\\b");
  EXPECT_STREQ(Options.DefaultDestination, "\\b");
  EXPECT_EQ(recorder.Calls,
            (std::vector<std::string>{"window:Destination(\\a|\\a,main)", "window:Destination(\\b|\\b,main)"}));
}

// --- License ---

TEST_F(ScriptTest, LicenseTakesTheBlockOfTheLastCommand) {
  RunAllPhases("License=First\n{\nold\n}\nLicense\n{\n  Terms  \nSilent=1\n\n{kept\n}\nLicense=Final title\n");
  // The second License had no title, the third has no block but replaces the
  // text all the same; the block lines were scanned as commands too.
  EXPECT_EQ(Text(Options.LicenseText), "");
  EXPECT_EQ(Options.SilentMode, 1);
  EXPECT_EQ(recorder.Calls, std::vector<std::string>{"license:Title(Final title,license)"});
}

// Block lines keep leading blanks and lose trailing ones, are not expanded, and a later "{" line
// stays text. The command after "}" still acts in its phase.
TEST_F(ScriptTest, LicenseBlock) {
  RunAllPhases("License\n{\n  Terms  \nA=B %TAV_SCRIPT_TEST_DIR%\n\n{kept\n}\nTitle=t");
  EXPECT_EQ(Text(Options.LicenseText), "  Terms\r\nA=B %TAV_SCRIPT_TEST_DIR%\r\n\r\n{kept\r\n");
  EXPECT_EQ(recorder.Calls, std::vector<std::string>{"window:Title(t,main)"});
}

// LicenseText stays empty, not blank, when no License command appears.
TEST_F(ScriptTest, NoLicenseWithoutCommand) {
  RunAllPhases("Title=x");
  EXPECT_TRUE(Options.LicenseText.Empty());
}

// --- TempMode question ---

TEST_F(ScriptTest, DeclinedTempQuestionEndsThePass) {
  // The first question's answer ends the temp pass, so the second TempMode is never asked.
  RunAllPhases("TempMode=no\nTempMode=again");
  EXPECT_EQ(recorder.Calls, std::vector<std::string>{"temp:TempFolder(no|no|,main)"});
}

// --- Blocks ---

struct BlockCase {
  const char* Name;
  std::string Script;
  std::string Block;
};

class ScriptBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ScriptBlockTest, Collects) {
  DynArray<char> block;
  // Even an empty result holds at least its terminator, which is why ASSERT_FALSE on Empty passes
  // for the "EndOfScript" case.
  ReadScriptBlock(GetParam().Script.c_str(), block);
  ASSERT_FALSE(block.Empty());
  EXPECT_EQ(std::string(block.Data()), GetParam().Block);
}

// This line plus its CRLF is the largest block FillsTheLimit accepts. One more character
// (LineTooLongForAnyBlock) leaves the block empty. After "ab" (WholeLinesOnly) the line no longer
// fits, and the block ends on whole lines.
const std::string kFullLine(kScriptBlockMax - 2, 'x');

const BlockCase kBlockCases[] = {
    {"EndOfScript", "", ""},
    {"ClosingBraceOnly", "}\nafter", ""},
    {"LeadingBracesSkipped", "{\n{ also\nline\n}", "line\r\n"},
    {"BraceAfterEmptyLineKept", "\n{\n}", "\r\n{\r\n"},
    {"TrailingSpacesOnly", "a  \nb\t\n   \n}", "a\r\nb\t\r\n\r\n"},
    {"MixedLineEnds", "a\rb\r\nc\nd", "a\r\nb\r\nc\r\nd\r\n"},
    {"PlainText", "x=%PATH%\n", "x=%PATH%\r\n"},
    {"FillsTheLimit", kFullLine + "\n", kFullLine + "\r\n"},
    {"WholeLinesOnly", "ab\n" + kFullLine + "\nc", "ab\r\n"},
    {"LineTooLongForAnyBlock", kFullLine + "y\nnext", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptBlockTest, ::testing::ValuesIn(kBlockCases),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.Name); });

// --- Fields ---

struct FieldsCase {
  const char* Name;
  const char* Value;
  std::vector<std::string> Fields;  // the first fields; the rest are empty
};

class ScriptFieldsTest : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(ScriptFieldsTest, Splits) {
  ScriptFields fields;
  // SplitValue fills a caller-provided ScriptFields; the expected list is padded with empty
  // strings to kScriptFieldCount so unlisted fields must be empty.
  SplitValue(GetParam().Value, fields);
  std::vector<std::string> expected = GetParam().Fields;
  expected.resize(kScriptFieldCount);
  std::vector<std::string> actual(std::begin(fields.Field), std::end(fields.Field));
  EXPECT_EQ(actual, expected);
}

// Quotes only group text: "x\"a, b\"y,z" gives "xa, by" and "z". A doubled quote yields one quote,
// and a quote with no partner stays literal. Blanks after a comma are dropped but blanks before it
// are kept. Only kScriptFieldCount fields are kept.
const FieldsCase kFieldsCases[] = {
    {"Empty", "", {}},
    {"Plain", "a,b,c", {"a", "b", "c"}},
    {"BlanksBeforeCommaKept", "a ,\t b", {"a ", "b"}},
    {"QuotedComma", "\"a,b\",c", {"a,b", "c"}},
    {"QuotedPart", "x\"a, b\"y,z", {"xa, by", "z"}},
    {"DoubledQuote", "a\"\"b", {"a\"b"}},
    {"LoneQuoteEndsTheValue", "D,\"", {"D", "\""}},
    {"OnlyALoneQuote", "\"", {"\""}},
    {"DoubledQuoteInsideQuotes", "\"a\"\"b\",c", {"a\"b", "c"}},
    {"EmptyQuotedField", "\"\",x", {"", "x"}},
    {"OnlyEmptyQuotes", "\"\"", {}},
    {"QuotePairOpeningAField", "\"\"a", {"\"a"}},
    {"LoneQuoteKept", "a\"b,c", {"a\"b", "c"}},
    {"UnclosedQuoteKept", "\"a,b", {"\"a", "b"}},
    {"TrailingComma", "a,", {"a", ""}},
    {"SeventhDropped", "1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptFieldsTest, ::testing::ValuesIn(kFieldsCases),
                         [](const ::testing::TestParamInfo<FieldsCase>& info) { return std::string(info.param.Name); });

// --- Limits ---

TEST_F(ScriptTest, OverlongLineIsNoCommand) {
  // "Title=" plus kScriptLineMax - 6 characters is exactly kScriptLineMax long and still accepted;
  // one more character drops the line entirely rather than truncating it, and the next line still
  // parses.
  std::string longest = "Title=" + std::string(kScriptLineMax - 6, 't');
  std::string tooLong = "Title=" + std::string(kScriptLineMax - 5, 'u');
  RunAllPhases((tooLong + "\n" + longest + "\nDelete=after").c_str());
  EXPECT_EQ(recorder.Calls,
            (std::vector<std::string>{"window:Title(" + longest.substr(6) + ",main)", "delete:Delete(after)"}));
}

TEST_F(ScriptTest, OverlongExpansionIsNoCommand) {
  // Two copies of half exceed kScriptLineMax after expansion, so the first Setup is dropped; the
  // second holds one copy and fits.
  std::string half(kScriptLineMax / 2 + 1, 'v');
  SetEnvironmentVariableA("TAV_SCRIPT_TEST_LONG", half.c_str());
  RunAllPhases("Setup=%TAV_SCRIPT_TEST_LONG%%TAV_SCRIPT_TEST_LONG%\nSetup=%TAV_SCRIPT_TEST_LONG%");
  // Removed so later tests do not see the long value.
  SetEnvironmentVariableA("TAV_SCRIPT_TEST_LONG", nullptr);
  EXPECT_EQ(recorder.Calls, std::vector<std::string>{"setup:Setup(" + half + ")"});
}

TEST_F(ScriptTest, TextStopsGrowingAtItsLimitWithWholePieces) {
  // "Text=" plus piece is kScriptLineMax characters, the longest accepted line; the loop offers
  // about twice kHtmlTextLimit of text.
  std::string piece(kScriptLineMax - 5, 'p');
  std::string script;
  for (int i = 0; i * static_cast<int>(piece.size()) < 2 * kHtmlTextLimit; i++) script += "Text=" + piece + "\n";
  RunAllPhases(script.c_str());
  std::string text = Text(Options.HtmlText);
  EXPECT_GE(text.size(), static_cast<size_t>(kHtmlTextLimit));
  EXPECT_LT(text.size(), static_cast<size_t>(kHtmlTextLimit) + piece.size() + 5);
  // With n pieces joined by "<br>", the size is n*p + (n-1)*4, so adding 4 gives n*(p+4); a
  // remainder would mean a piece was cut.
  EXPECT_EQ((text.size() + 4) % (piece.size() + 4), 0u);
}

}  // namespace
