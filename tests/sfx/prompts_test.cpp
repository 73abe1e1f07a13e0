// The replace prompt and the license dialog: number formatting, the answer
// mapping and its memory, the rename loop (everywhere), the real dialogs
// through the dialog model, and whole module runs with the scripted presenter
// (Linux). The Windows dialogs are driven under Wine by
// tests/gui/prompts_scenarios.sh.
#include "sfx/prompts.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "platform/error_state.h"
#include "platform/win.h"
#include "sfx/sfx_options.h"

#ifndef _WIN32
#include <sys/wait.h>

#include <chrono>
#include <ctime>

#include "sfx/dialog_templates.h"
#include "support/scripted_presenter_helpers.h"
#endif

namespace fs = std::filesystem;

namespace {

void WriteAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

fs::path FreshFolder(const char* prefix) {
  std::random_device rd;
  fs::path folder = fs::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(folder);
  return folder;
}

void RemoveFolder(const fs::path& folder) {
  std::error_code ignored;
  for (auto& entry : fs::recursive_directory_iterator(folder, ignored))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  fs::remove_all(folder, ignored);
}

// --- FormatNumber ----------------------------------------------------------

struct NumberCase {
  // Parsed from the case's text with "," for each group separator.
  uint32_t Number;
  const char* Text;  // with "," for the user's separator
};

class FormatNumberTest : public ::testing::TestWithParam<NumberCase> {};

// The expected text swaps each "," for the first character of the user's separator, or drops it
// when the separator is empty.
TEST_P(FormatNumberTest, GroupsThreeDigitsWithTheUsersSeparator) {
  // The user's separator is whatever the system says (the POSIX stand-in
  // says ","); only its first character counts.
  char separator[8] = "";
  // GetLocaleInfoA counts the terminator, so any success is above zero.
  ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator), 0);
  std::string expected;
  for (const char* p = GetParam().Text; *p != 0; p++) {
    if (*p != ',') {
      expected += *p;
    } else if (separator[0] != 0) {
      expected += separator[0];
    }
  }
  char out[kNumberTextSize];
  // Filling with 'x' first makes a missing terminator or a stray byte show up in the comparison.
  memset(out, 'x', sizeof out);
  FormatNumber(GetParam().Number, out);
  EXPECT_EQ(std::string(out), expected);
}

// The cases cover zero, the edges of a group (999 and 1000), 2^31 and the largest uint32_t, whose
// "4,294,967,295" needs thirteen characters.
INSTANTIATE_TEST_SUITE_P(Numbers, FormatNumberTest,
                         ::testing::Values(NumberCase{0, "0"}, NumberCase{7, "7"}, NumberCase{999, "999"},
                                           NumberCase{1000, "1,000"}, NumberCase{65536, "65,536"},
                                           NumberCase{999999, "999,999"}, NumberCase{1000000, "1,000,000"},
                                           NumberCase{2147483648u, "2,147,483,648"},
                                           NumberCase{4294967295u, "4,294,967,295"}));

// --- the answer mapping --------------------------------------------------------

struct DecisionCase {
  INT_PTR Result;
  char Decision;
  bool OverwriteAll;
  bool SkipExisting;
};

class ReplaceDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

// A fresh SfxOptions for each case: only YesToAll sets OverwriteAll and only NoToAll sets
// SkipExisting.
TEST_P(ReplaceDecisionTest, MapsEachButtonAndRemembersTheAllAnswers) {
  SfxOptions options;
  EXPECT_EQ(ReplaceDecision(GetParam().Result, options), GetParam().Decision);
  EXPECT_EQ(options.OverwriteAll, GetParam().OverwriteAll);
  EXPECT_EQ(options.SkipExisting, GetParam().SkipExisting);
}

// A result that is no button's maps to 'C', so -1, 0 and 7 each read as Cancel.
INSTANTIATE_TEST_SUITE_P(Results, ReplaceDecisionTest,
                         ::testing::Values(DecisionCase{kReplaceYes, 'Y', false, false},
                                           DecisionCase{kReplaceNo, 'N', false, false},
                                           DecisionCase{kReplaceYesToAll, 'Y', true, false},
                                           DecisionCase{kReplaceRename, 'R', false, false},
                                           DecisionCase{kReplaceCancel, 'C', false, false},
                                           DecisionCase{kReplaceNoToAll, 'N', false, true},
                                           // A dialog that could not be made, or a result no button gives.
                                           DecisionCase{-1, 'C', false, false}, DecisionCase{0, 'C', false, false},
                                           DecisionCase{7, 'C', false, false}));

// --- the prompt's loop, with answers given in turn -------------------------------

class ScriptedDialogs : public ReplaceDialogs {
 public:
  // Answers are given from the front; once they run out, AskReplace answers Cancel.
  std::deque<INT_PTR> Answers;
  // A new name, or nothing for a cancelled rename.
  std::deque<std::optional<std::string>> NewNames;
  // Counts the replace prompts, so a test can show a remembered "all" answer skipped the dialog.
  int Asked = 0;
  int RenameAsked = 0;

  INT_PTR AskReplace(const char*) override {
    Asked++;
    if (Answers.empty()) return kReplaceCancel;
    INT_PTR answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  // A nullopt entry is used up and gives false, which is a cancelled rename; an empty queue also
  // gives false. Otherwise the name is written whole into the buffer, cut to its capacity by
  // snprintf.
  bool AskNewName(char* name, int capacity) override {
    RenameAsked++;
    if (NewNames.empty() || !NewNames.front()) {
      if (!NewNames.empty()) NewNames.pop_front();
      return false;
    }
    snprintf(name, static_cast<size_t>(capacity), "%s", NewNames.front()->c_str());
    NewNames.pop_front();
    return true;
  }
};

class AskReplaceTest : public ::testing::Test {
 protected:
  // Options and StopState are process-wide and AskReplaceFile reads and changes them; resetting
  // them before and after each test keeps an "all" answer or a stop from leaking into the next
  // test.
  void SetUp() override {
    Options.OverwriteAll = false;
    Options.SkipExisting = false;
    StopState = StopStateValue::Running;
    folder_ = FreshFolder("tav_prompts_");
  }
  void TearDown() override {
    Options.OverwriteAll = false;
    Options.SkipExisting = false;
    StopState = StopStateValue::Running;
    RemoveFolder(folder_);
  }

  // An existing file; its name in `name_`.
  void MakeFile(const char* file, bool readOnly = false) {
    WriteAll(folder_ / file, "old");
    // name_ holds the full path, which is what AskReplaceFile gets and may rewrite.
    snprintf(name_, sizeof name_, "%s", (folder_ / file).string().c_str());
    if (readOnly) {
      ASSERT_TRUE(SetFileAttributesA(name_, FILE_ATTRIBUTE_READONLY));
    }
  }

  // Passes new size 3 and time 0 for the new file; ScriptedDialogs ignores both.
  char Ask() { return AskReplaceFile(dialogs_, name_, sizeof name_, 3, 0); }

  ScriptedDialogs dialogs_;
  fs::path folder_;
  char name_[1024] = "";
};

struct LoopCase {
  const char* Name;
  std::deque<INT_PTR> Answers;
  std::deque<std::optional<std::string>> NewNames;
  char Answer;
  int Asked;
  int RenameAsked;
  const char* NewName;  // the name buffer afterwards, or null: unchanged
};

class RenameLoopTest : public AskReplaceTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(RenameLoopTest, ACancelledRenameBringsTheReplaceDialogBack) {
  MakeFile("a.txt");
  std::string before = name_;
  dialogs_.Answers = GetParam().Answers;
  dialogs_.NewNames = GetParam().NewNames;
  // A cancelled rename brings the replace prompt back, so each nullopt costs one more replace
  // question.
  EXPECT_EQ(Ask(), GetParam().Answer);
  EXPECT_EQ(dialogs_.Asked, GetParam().Asked);
  EXPECT_EQ(dialogs_.RenameAsked, GetParam().RenameAsked);
  EXPECT_EQ(std::string(name_), GetParam().NewName != nullptr ? std::string(GetParam().NewName) : before);
  // Only a final Cancel sets StopRequested.
  EXPECT_EQ(StopState, GetParam().Answer == 'C' ? StopStateValue::StopRequested : StopStateValue::Running);
}

// TwoCancelledRenamesThenRename: Rename then cancel (prompt 2), Rename then cancel (prompt 3),
// then Rename with "c.txt". That gives 'R', three replace prompts, three rename prompts and a
// name_ of "c.txt".
INSTANTIATE_TEST_SUITE_P(
    Loops, RenameLoopTest,
    ::testing::Values(LoopCase{"Yes", {kReplaceYes}, {}, 'Y', 1, 0, nullptr},
                      LoopCase{"RenameAccepted", {kReplaceRename}, {"b.txt"}, 'R', 1, 1, "b.txt"},
                      LoopCase{"RenameCancelledThenNo", {kReplaceRename, kReplaceNo}, {std::nullopt}, 'N', 2, 1,
                               nullptr},
                      LoopCase{"TwoCancelledRenamesThenRename",
                               {kReplaceRename, kReplaceRename, kReplaceRename},
                               {std::nullopt, std::nullopt, "c.txt"},
                               'R',
                               3,
                               3,
                               "c.txt"},
                      LoopCase{"RenameCancelledThenCancel", {kReplaceRename, kReplaceCancel}, {std::nullopt}, 'C', 2,
                               1, nullptr}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.Name); });

TEST_F(AskReplaceTest, YesToAllReplacesEveryLaterFileWithoutAsking) {
  MakeFile("a.txt");
  dialogs_.Answers = {kReplaceYesToAll};
  EXPECT_EQ(Ask(), 'Y');
  // Making a second file points name_ at b.txt; the second Ask must answer from
  // Options.OverwriteAll without a dialog.
  MakeFile("b.txt", /*readOnly=*/true);
  EXPECT_EQ(Ask(), 'Y');
  EXPECT_EQ(dialogs_.Asked, 1);
  EXPECT_TRUE(Options.OverwriteAll);
  // Replacing made the read-only file writable.
  EXPECT_EQ(GetFileAttributesA(name_) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(AskReplaceTest, NoToAllSkipsEveryLaterFileWithoutAsking) {
  MakeFile("a.txt", /*readOnly=*/true);
  dialogs_.Answers = {kReplaceNoToAll};
  EXPECT_EQ(Ask(), 'N');
  // The second call is answered from Options.SkipExisting alone, so Asked stays at 1.
  EXPECT_EQ(Ask(), 'N');
  EXPECT_EQ(dialogs_.Asked, 1);
  EXPECT_TRUE(Options.SkipExisting);
  // A kept file keeps its attributes.
  EXPECT_NE(GetFileAttributesA(name_) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(AskReplaceTest, YesMakesAReadOnlyFileWritable) {
  MakeFile("a.txt", /*readOnly=*/true);
  dialogs_.Answers = {kReplaceYes};
  EXPECT_EQ(Ask(), 'Y');
  EXPECT_EQ(GetFileAttributesA(name_) & FILE_ATTRIBUTE_READONLY, 0u);
  // Opening for append proves the file is writable once the attribute is cleared.
  std::ofstream out(name_, std::ios::binary | std::ios::app);
  EXPECT_TRUE(out.good());
}

#ifndef _WIN32

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- the real dialogs through the dialog model --------------------------------

class ReplaceDialogTest : public AskReplaceTest {
 protected:
  void SetUp() override {
    AskReplaceTest::SetUp();
    RegisterDialogTemplates();
  }
  // The record is copied before the presenter scope closes, so the helpers below can read it after
  // the dialogs are gone.
  char AskWithDialogs(const std::string& actions, uint32_t newSize, uint32_t newDosTime) {
    PresenterScope presenter(actions);
    char answer = AskReplaceFile(WindowReplaceDialogs(), name_, sizeof name_, newSize, newDosTime);
    record_ = presenter.Record();
    return answer;
  }
  bool Recorded(const std::string& part) const {
    for (const std::string& line : record_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // Counts lines, not occurrences, that contain the part.
  int Count(const std::string& part) const {
    int n = 0;
    for (const std::string& line : record_)
      if (line.find(part) != std::string::npos) n++;
    return n;
  }
  std::string RecordText() const {
    std::string all;
    for (const std::string& line : record_) all += line + "\n";
    return all;
  }
  std::vector<std::string> record_;
};

// 2021-03-04 05:06:08 as a DOS date (high word) and time (low word).
constexpr uint32_t kDosTime = ((41u << 9 | 3u << 5 | 4u) << 16) | (5u << 11 | 6u << 5 | 4u);

TEST_F(ReplaceDialogTest, ShowsTheNameSizesAndTimesOfBothFiles) {
  MakeFile("a.txt");
  // 1234567 bytes, which FormatNumber shows as "1,234,567".
  fs::resize_file(name_, 1234567);
  // The existing file's time as the user's local time.
  auto when = std::chrono::system_clock::from_time_t(1600000000);
  // Moves the file's time through the offset from now, since file_time_type's clock need not be
  // system_clock; the expected text uses localtime_r with the same format.
  fs::last_write_time(name_, fs::file_time_type::clock::now() +
                                 (when - std::chrono::system_clock::now()));
  std::time_t seconds = 1600000000;
  std::tm local;
  localtime_r(&seconds, &local);
  char existingTime[64];
  strftime(existingTime, sizeof existingTime, "modified on %Y-%m-%d %H:%M", &local);

  // Button 109 is No, so the answer is 'N' and the record ends the dialog with 2.
  EXPECT_EQ(AskWithDialogs("REPLACEFILEDLG click 109\n", 7654321, kDosTime), 'N');
  // The name with backslashes, as the record writes them (escaped).
  std::string shown;
  // Every '/' becomes an escaped pair of backslashes: the dialog shows backslashes, and the record
  // escapes them.
  for (const char* p = name_; *p != 0; p++) shown += *p == '/' ? std::string("\\\\") : std::string(1, *p);
  EXPECT_TRUE(Recorded("dialog REPLACEFILEDLG \"Confirm file replace\"")) << RecordText();
  EXPECT_TRUE(Recorded("REPLACEFILEDLG 101 Static \"" + shown + "\"")) << RecordText();
  // Field 104 holds the existing size, 105 the new size, 106 the existing time and 107 the new
  // time.
  EXPECT_TRUE(Recorded("REPLACEFILEDLG 104 Static \"1,234,567 bytes\"")) << RecordText();
  EXPECT_TRUE(Recorded("REPLACEFILEDLG 106 Static \"" + std::string(existingTime) + "\"")) << RecordText();
  EXPECT_TRUE(Recorded("REPLACEFILEDLG 105 Static \"7,654,321 bytes\"")) << RecordText();
  EXPECT_TRUE(Recorded("REPLACEFILEDLG 107 Static \"modified on 2021-03-04 05:06\"")) << RecordText();
  EXPECT_TRUE(Recorded("end REPLACEFILEDLG 2")) << RecordText();
}

struct FolderCase {
  uint32_t NewSize;
  bool NewSizeShown;
};

class ReplaceFolderTest : public ReplaceDialogTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ReplaceFolderTest, AFolderShowsNoSizeAndTheNewSizeOnlyWhenNotZero) {
  fs::create_directories(folder_ / "sub");
  snprintf(name_, sizeof name_, "%s", (folder_ / "sub").string().c_str());
  EXPECT_EQ(AskWithDialogs("REPLACEFILEDLG click 109\n", GetParam().NewSize, kDosTime), 'N');
  // A folder has no size of its own, so field 104 stays empty while its time is still shown.
  EXPECT_TRUE(Recorded("REPLACEFILEDLG 104 Static \"\"")) << RecordText();
  EXPECT_TRUE(Recorded("REPLACEFILEDLG 106 Static \"modified on ")) << RecordText();
  EXPECT_EQ(Recorded("REPLACEFILEDLG 105 Static \"\""), !GetParam().NewSizeShown) << RecordText();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReplaceFolderTest, ::testing::Values(FolderCase{0, false}, FolderCase{5, true}));

TEST_F(ReplaceDialogTest, AMissingFileStillGetsThePromptWithEmptyFields) {
  snprintf(name_, sizeof name_, "%s", (folder_ / "gone.txt").string().c_str());
  // Button 108 is Yes; the name points at a file that does not exist, and the prompt still
  // appears.
  EXPECT_EQ(AskWithDialogs("REPLACEFILEDLG click 108\n", 10, kDosTime), 'Y');
  EXPECT_TRUE(Recorded("REPLACEFILEDLG 105 Static \"\"")) << RecordText();
  EXPECT_TRUE(Recorded("REPLACEFILEDLG 107 Static \"\"")) << RecordText();
}

struct DialogAnswerCase {
  const char* Name;
  const char* Actions;
  char Answer;
  int ReplaceShown;  // times the replace dialog appeared
  const char* NewName;  // name part afterwards, or null: unchanged
};

class ReplaceAnswerTest : public ReplaceDialogTest, public ::testing::WithParamInterface<DialogAnswerCase> {};

TEST_P(ReplaceAnswerTest, EachButtonGivesItsAnswer) {
  MakeFile("a.txt");
  std::string before = name_;
  EXPECT_EQ(AskWithDialogs(GetParam().Actions, 3, kDosTime), GetParam().Answer) << RecordText();
  EXPECT_EQ(Count("dialog REPLACEFILEDLG "), GetParam().ReplaceShown) << RecordText();
  // A rename rewrites name_ to the name typed into field 102.
  EXPECT_EQ(std::string(name_), GetParam().NewName != nullptr ? std::string(GetParam().NewName) : before);
}

// A new name of 100 characters, of which the rename dialog takes 79.
const std::string kLongNameActions =
    "REPLACEFILEDLG click 110\nRENAMEDLG settext 102 " + std::string(100, 'n') + "\nRENAMEDLG click 1";
const std::string kCutName(79, 'n');

// Replace buttons: 108 Yes, 109 No, 110 Rename, 113 Cancel, and the close box also gives 'C'. In
// RENAMEDLG, 102 takes the new name, 1 is OK and 2 is Cancel.
INSTANTIATE_TEST_SUITE_P(
    Buttons, ReplaceAnswerTest,
    ::testing::Values(
        DialogAnswerCase{"Yes", "REPLACEFILEDLG click 108", 'Y', 1, nullptr},
        DialogAnswerCase{"No", "REPLACEFILEDLG click 109", 'N', 1, nullptr},
        DialogAnswerCase{"Cancel", "REPLACEFILEDLG click 113", 'C', 1, nullptr},
        DialogAnswerCase{"CloseBox", "REPLACEFILEDLG close", 'C', 1, nullptr},
        DialogAnswerCase{"Rename", "REPLACEFILEDLG click 110\nRENAMEDLG settext 102 b.txt\nRENAMEDLG click 1", 'R', 1,
                         "b.txt"},
        DialogAnswerCase{"RenameCancelledThenYes",
                         "REPLACEFILEDLG click 110\nRENAMEDLG click 2\nREPLACEFILEDLG click 108", 'Y', 2, nullptr},
        DialogAnswerCase{"LongNameIsCut", kLongNameActions.c_str(), 'R', 1, kCutName.c_str()}),
    [](const ::testing::TestParamInfo<DialogAnswerCase>& info) { return std::string(info.param.Name); });

// Field 101 shows the full current name; pressing OK without typing answers 'R' and leaves name_
// as it was.
TEST_F(ReplaceDialogTest, TheRenameDialogStartsWithTheCurrentName) {
  MakeFile("a.txt");
  std::string before = name_;
  EXPECT_EQ(AskWithDialogs("REPLACEFILEDLG click 110\nRENAMEDLG click 1", 3, kDosTime), 'R');
  EXPECT_TRUE(Recorded("RENAMEDLG 101 Edit \"" + before + "\"")) << RecordText();
  EXPECT_EQ(std::string(name_), before);
}

// --- whole module runs with the scripted presenter --------------------------------

class ModulePromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = getenv("TAV_TEST_BIN");
    // These runs need the built module and the tav tool; without them the whole suite is skipped.
    if (bin == nullptr || !fs::exists(fs::path(bin) / "tavsfx")) GTEST_SKIP() << "TAV_TEST_BIN has no tavsfx";
    bin_ = bin;
    root_ = FreshFolder("tav_prompt_run_");
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "dest");
    WriteAll(root_ / "src" / "a.txt", "new a\n");
    WriteAll(root_ / "src" / "b.txt", "new b\n");
  }
  void TearDown() override {
    if (!root_.empty()) RemoveFolder(root_);
  }

  // Runs from src so the archive stores the bare names a.txt and b.txt; options go into the shell
  // command unquoted, so callers quote their own arguments.
  void Build(const std::string& script, const std::string& options = std::string()) {
    WriteAll(root_ / "script.txt", script);
    std::string command = "cd '" + (root_ / "src").string() + "' && '" + (bin_ / "tav").string() +
                          "' sfx " + options + " --module '" + (bin_ / "tavsfx").string() + "' --script '" +
                          (root_ / "script.txt").string() + "' '" + (root_ / "setup").string() +
                          "' a.txt b.txt >/dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }

  int Run(const std::string& actions) {
    WriteAll(root_ / "actions.txt", actions);
    // The actions file drives the dialogs through TAVSFX_PRESENTER and TAVSFX_RECORD receives what
    // they showed; stdin from /dev/null means nothing waits on a terminal.
    std::string command = "cd '" + (root_ / "dest").string() + "' && TAVSFX_PRESENTER='" +
                          (root_ / "actions.txt").string() + "' TAVSFX_RECORD='" + (root_ / "record.txt").string() +
                          "' '" + (root_ / "setup").string() + "' </dev/null >/dev/null 2>&1";
    int status = system(command.c_str());
    record_ = ReadAll(root_ / "record.txt");
    // Gives -1 when the process did not exit normally, for example when a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool Recorded(const std::string& part) const { return record_.find(part) != std::string::npos; }
  int Count(const std::string& part) const {
    int n = 0;
    // The search resumes one character after each hit, so overlapping occurrences each count.
    for (size_t at = record_.find(part); at != std::string::npos; at = record_.find(part, at + 1)) n++;
    return n;
  }
  std::string Dest(const char* name) const { return ReadAll(root_ / "dest" / name); }

  fs::path bin_, root_;
  std::string record_;
};

// "GETPASSWORD1": asked once for all encrypted entries, with the entry's name
// shown; a wrong password fails each entry's check; Cancel stops the run.
TEST_F(ModulePromptTest, PasswordPromptIsAskedOnceAndItsAnswerDecides) {
  struct Case {
    const char* Name;
    const char* Actions;
    int Code;
    bool Extracted;
  };
  const Case cases[] = {
      {"right", "STARTDLG click 1\nGETPASSWORD1 settext 101 open sesame\nGETPASSWORD1 click 1\n", 0, true},
      {"wrong", "STARTDLG click 1\nGETPASSWORD1 settext 101 open barley\nGETPASSWORD1 click 1\nSTARTDLG click 1\n",
       3, false},
      {"cancel", "STARTDLG click 1\nGETPASSWORD1 click 2\nSTARTDLG click 1\n", 255, false},
  };
  // Built once for all cases; both files are encrypted with one password.
  Build("Title=Locked\n", "--password 'open sesame'");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh dest for each case, so b.txt exists only if this run extracted it.
    fs::remove_all(root_ / "dest");
    fs::create_directories(root_ / "dest");
    EXPECT_EQ(Run(c.Actions), c.Code) << record_;
    // One prompt serves both entries; the name it shows is that of the first entry, a.txt.
    EXPECT_EQ(Count("dialog GETPASSWORD1 \"Enter password\""), 1) << record_;
    EXPECT_TRUE(Recorded("GETPASSWORD1 102 Static \"a.txt\"")) << record_;
    EXPECT_EQ(fs::exists(root_ / "dest" / "b.txt"), c.Extracted);
    if (c.Extracted) EXPECT_EQ(Dest("b.txt"), "new b\n");
    // A wrong password exits with 3 and reports the failed check for a.txt.
    if (c.Code == 3) EXPECT_TRUE(Recorded("CRC failed in the encrypted file a.txt (wrong password ?)")) << record_;
  }
}

// Encrypted headers: the prompt comes before the window, when the script is
// read, and shows the module's name; its answer serves the whole run.
TEST_F(ModulePromptTest, EncryptedHeadersAskBeforeTheWindow) {
  Build("Title=Hidden names\n", "--password hidden --encrypt-headers");
  EXPECT_EQ(Run("GETPASSWORD1 settext 101 hidden\nGETPASSWORD1 click 1\nSTARTDLG click 1\n"), 0) << record_;
  EXPECT_EQ(Count("dialog GETPASSWORD1 "), 1) << record_;
  // With encrypted headers the password is asked while the script is read, so its dialog is
  // recorded before STARTDLG.
  EXPECT_LT(record_.find("dialog GETPASSWORD1"), record_.find("dialog STARTDLG")) << record_;
  EXPECT_TRUE(Recorded("title STARTDLG \"Hidden names\"") || Recorded("dialog STARTDLG \"Hidden names\""))
      << record_;
  EXPECT_EQ(Dest("a.txt"), "new a\n");
  fs::remove_all(root_ / "dest");
  fs::create_directories(root_ / "dest");
  // Cancel at that early prompt ends with 255 before anything is extracted.
  EXPECT_EQ(Run("GETPASSWORD1 click 2\n"), 255) << record_;
  EXPECT_FALSE(fs::exists(root_ / "dest" / "a.txt"));
}

TEST_F(ModulePromptTest, AcceptedLicenseShowsTheTextThenInstalls) {
  Build("License=Our terms\n{\nThe terms of use.\n}\n");
  EXPECT_EQ(Run("LICENSEDLG click 1\nSTARTDLG click 1\n"), 0) << record_;
  // The text after "License=" becomes the dialog's title and the braced lines become its text.
  EXPECT_TRUE(Recorded("title LICENSEDLG \"Our terms\"")) << record_;
  EXPECT_TRUE(Recorded("The terms of use.")) << record_;
  EXPECT_TRUE(Recorded("end LICENSEDLG 1")) << record_;
  EXPECT_EQ(Dest("a.txt"), "new a\n");
}

TEST_F(ModulePromptTest, DeclinedLicenseEndsWith255AndExtractsNothing) {
  // Without "=" the title is the default "License"; declining records 0 and the run ends with 255.
  Build("License\n{\nThe terms of use.\n}\n");
  EXPECT_EQ(Run("LICENSEDLG click 2\nSTARTDLG click 1\n"), 255) << record_;
  EXPECT_TRUE(Recorded("dialog LICENSEDLG \"License\"")) << record_;
  EXPECT_TRUE(Recorded("end LICENSEDLG 0")) << record_;
  EXPECT_FALSE(fs::exists(root_ / "dest" / "a.txt"));
}

TEST_F(ModulePromptTest, WithoutALicenseCommandTheDialogNeverShows) {
  Build("Title=No terms\n");
  EXPECT_EQ(Run("STARTDLG click 1\n"), 0) << record_;
  EXPECT_FALSE(Recorded("dialog LICENSEDLG")) << record_;
  EXPECT_EQ(Dest("b.txt"), "new b\n");
}

TEST_F(ModulePromptTest, CancelAtTheReplacePromptLeavesTheWindowWithAPressableClose) {
  Build("Title=Cancel test\n");
  WriteAll(root_ / "dest" / "a.txt", "old a\n");
  EXPECT_EQ(Run("STARTDLG click 1\nREPLACEFILEDLG click 113\nSTARTDLG click 1\n"), 255) << record_;
  // After a cancel, button 1 reads "Close" and stays enabled, and the click on it is acted on
  // rather than ignored.
  EXPECT_TRUE(Recorded("text STARTDLG 1 \"Close\"")) << record_;
  EXPECT_TRUE(Recorded("enable STARTDLG 1 1")) << record_;
  EXPECT_TRUE(Recorded("action STARTDLG click 1")) << record_;
  EXPECT_FALSE(Recorded("ignored STARTDLG click 1")) << record_;
  // a.txt keeps its old contents and b.txt, which came after it, is never extracted.
  EXPECT_EQ(Dest("a.txt"), "old a\n");
  EXPECT_FALSE(fs::exists(root_ / "dest" / "b.txt"));
}

struct RunCase {
  const char* Name;
  const char* Actions;
  bool ReadOnly;  // a.txt exists read-only
  int ExitCode;
  const char* A;  // contents afterwards
  const char* B;
  int ReplaceShown;
  const char* Renamed;  // the file the rename made, or null
};

class ModuleReplaceTest : public ModulePromptTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ModuleReplaceTest, ExistingFilesFollowTheAnswers) {
  Build("Title=Replace test\n");
  WriteAll(root_ / "dest" / "a.txt", "old a\n");
  WriteAll(root_ / "dest" / "b.txt", "old b\n");
  // Removing owner_write makes a.txt read-only; RemoveFolder gives write access back before
  // deleting.
  if (GetParam().ReadOnly) fs::permissions(root_ / "dest" / "a.txt", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(Run(std::string("STARTDLG click 1\n") + GetParam().Actions), GetParam().ExitCode) << record_;
  EXPECT_EQ(Dest("a.txt"), GetParam().A) << record_;
  EXPECT_EQ(Dest("b.txt"), GetParam().B) << record_;
  EXPECT_EQ(Count("dialog REPLACEFILEDLG "), GetParam().ReplaceShown) << record_;
  if (GetParam().Renamed != nullptr) {
    // The renamed copy holds the new contents, while a.txt itself keeps the old ones.
    EXPECT_EQ(Dest(GetParam().Renamed), "new a\n") << record_;
  }
}

// Rename writes a.txt as a-new.txt in dest, then No keeps b.txt, so there are two prompts.
// RenameCancelledThenYes needs three prompts: Rename, then Yes for a.txt, then No for b.txt.
INSTANTIATE_TEST_SUITE_P(
    Answers, ModuleReplaceTest,
    ::testing::Values(
        RunCase{"YesAndNo", "REPLACEFILEDLG click 108\nREPLACEFILEDLG click 109", false, 0, "new a\n", "old b\n", 2,
                nullptr},
        RunCase{"YesToAll", "REPLACEFILEDLG click 111", false, 0, "new a\n", "new b\n", 1, nullptr},
        // Nothing extracted at all ends with a warning.
        RunCase{"NoToAll", "REPLACEFILEDLG click 112", false, 1, "old a\n", "old b\n", 1, nullptr},
        RunCase{"Rename",
                "REPLACEFILEDLG click 110\nRENAMEDLG settext 102 a-new.txt\nRENAMEDLG click 1\n"
                "REPLACEFILEDLG click 109",
                false, 0, "old a\n", "old b\n", 2, "a-new.txt"},
        RunCase{"RenameCancelledThenYes",
                "REPLACEFILEDLG click 110\nRENAMEDLG click 2\nREPLACEFILEDLG click 108\nREPLACEFILEDLG click 109",
                false, 0, "new a\n", "old b\n", 3, nullptr},
        RunCase{"Cancel", "REPLACEFILEDLG click 113", false, 255, "old a\n", "old b\n", 1, nullptr},
        RunCase{"ReadOnlyReplaced", "REPLACEFILEDLG click 108\nREPLACEFILEDLG click 108", true, 0, "new a\n",
                "new b\n", 2, nullptr}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

#endif

}  // namespace
