// The post-extraction actions: registry names and the saved destination,
// Delete masks, the temporary folder and its question, program starts and
// shortcuts. Each test works inside a fresh temporary folder made current.
#include "sfx/actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/error_state.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/temp_folder_fixture.h"
#include "platform/win.h"
#include "sfx/command_line.h"
#include "sfx/sfx_options.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "platform/presenter.h"
#endif

namespace {

// Joins two random numbers into a suffix. Saved-path settings are kept outside the temp folder on
// Windows, so each run uses fresh keys.
std::string Random() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

// The test's folder becomes current; the options and the tail start clean.
class ActionsTest : public TempFolderTest {
 protected:
  // Options, CommandLineTail and StopState are process-wide and changed by the tests, so each test
  // starts from known values with its temp folder as the current folder.
  void SetUp() override {
    TempFolderTest::SetUp();
    char saved[kMaxPath];
    GetCurrentDirectoryA(kMaxPath, saved);
    SavedFolder = saved;
    ASSERT_TRUE(SetCurrentDirectoryA(Root.c_str()));
    Options.TempMode = false;
    Options.TempDeclined = false;
    Options.SavePath = false;
    Options.SilentSwitchGiven = false;
    Options.DefaultDestination[0] = 0;
    CommandLineTail[0] = 0;
    StopState = StopStateValue::Running;
  }
  void TearDown() override {
    // The saved folder is made current again before the base class tears down, so the process no
    // longer sits inside the folder being torn down.
    SetCurrentDirectoryA(SavedFolder.c_str());
    CommandLineTail[0] = 0;
    Options.TempMode = false;
    Options.TempDeclined = false;
    StopState = StopStateValue::Running;
    TempFolderTest::TearDown();
  }

  void MakeFolder(const std::string& name) { ASSERT_TRUE(CreateDirectoryA(PathOf(name).c_str(), nullptr)) << name; }

  std::string SavedFolder;
};

// ':', '/' and '\\' each become '%', while a '%' already present is kept. For example,
// "C:\\Program" gives "C%%Program", one '%' for the colon and one for the backslash.
TEST(RegistryValueNameTest, ReplacesSlashesColonsAndBackslashes) {
  struct Case {
    const char* Destination;
    const char* Name;
  } cases[] = {
      {"C:\\Program Files\\Tools", "C%%Program Files%Tools"},
      {"/opt/app", "%opt%app"},
      {"%ProgramFiles%\\App", "%ProgramFiles%%App"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char name[kMaxPath];
    RegistryValueName(c.Destination, name);
    EXPECT_STREQ(name, c.Name) << c.Destination;
  }
}

TEST(RegistryValueNameTest, CutsToTheBuffer) {
  char name[6];
  // A 6-byte buffer holds five characters and the terminator, so the name is cut to "C%%Pr".
  RegistryValueName("C:\\Program Files", name, sizeof name);
  EXPECT_STREQ(name, "C%%Pr");
}

// A folder that already ends in '/' counts as ending in a separator, and empty text becomes a
// single backslash. A buffer already full, 4 characters in 5 bytes, is left unchanged.
TEST(EnsureTrailingBackslashTest, AppendsOnlyWhenMissing) {
  struct Case {
    const char* Folder;
    const char* Result;
  } cases[] = {
      {"", "\\"},
      {"C:\\Temp", "C:\\Temp\\"},
      {"C:\\Temp\\", "C:\\Temp\\"},
      {"/tmp/", "/tmp/"},
  };
  for (const Case& c : cases) {
    char folder[kMaxPath];
    std::strcpy(folder, c.Folder);
    EnsureTrailingBackslash(folder);
    EXPECT_STREQ(folder, c.Result) << c.Folder;
  }
  char full[5] = "abcd";
  EnsureTrailingBackslash(full, sizeof full);
  EXPECT_STREQ(full, "abcd");
}

TEST(TempQuestionTest, AtSignAndCommaFormsWithEscapes) {
  struct Case {
    const char* Value;
    const char* Field1;
    const char* Field2;
    const char* Question;
    const char* Title;
  } cases[] = {
      {"Extract now?@Setup", "Extract now?@Setup", "", "Extract now?", "Setup"},
      {"Line one\\nLine two,Setup", "Line one\\nLine two", "Setup", "Line one\nLine two", "Setup"},
      // A comma makes the fields count even when an at-sign is there.
      {"Mail a@b,Title", "Mail a@b", "Title", "Mail a@b", "Title"},
      // Neither: the question is the whole value as the fields give it.
      {"Go on?", "Go on?", "", "Go on?", ""},
      // An at-sign with nothing after it leaves the title empty: fields again.
      {"Sure@", "Sure@", "", "Sure@", ""},
      {"A\\\\B\\x@T", "", "", "A\\B\\x", "T"},
  };
  for (const Case& c : cases) {
    char question[kMaxPath];
    char title[kMaxPath];
    BuildTempQuestion(c.Value, c.Field1, c.Field2, question, title);
    EXPECT_STREQ(question, c.Question) << c.Value;
    EXPECT_STREQ(title, c.Title) << c.Value;
  }
}

TEST(TempQuestionTest, EscapesAtTheEndStayInBounds) {
  char text[] = "end\\";
  // A backslash as the last character has nothing to escape and stays, without reading past the
  // terminator.
  ExpandQuestionEscapes(text);
  EXPECT_STREQ(text, "end\\");
}

TEST_F(ActionsTest, SavedPathRoundTripKeyedByDefaultDestination) {
#ifndef _WIN32
  // On POSIX the saved settings live under XDG_CONFIG_HOME, which is pointed into the temp folder.
  setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
#endif
  std::string first = "C:\\Tav test " + Random() + "\\App";
  std::string second = first + "2";
  Options.SavePath = true;
  std::strcpy(Options.DefaultDestination, first.c_str());
  // Each chosen path is saved under the current default destination, so the two saves must not
  // overwrite each other.
  SaveChosenPath("D:\\Chosen one");
  std::strcpy(Options.DefaultDestination, second.c_str());
  SaveChosenPath("E:\\Chosen two");

  char destination[kMaxPath];
  std::strcpy(destination, first.c_str());
  LoadSavedPath(destination);
  EXPECT_STREQ(destination, "D:\\Chosen one");
  std::strcpy(destination, second.c_str());
  LoadSavedPath(destination);
  EXPECT_STREQ(destination, "E:\\Chosen two");

  std::string unknown = first + "3";
  std::strcpy(destination, unknown.c_str());
  LoadSavedPath(destination);
  // A default destination with nothing saved leaves the destination text as it was.
  EXPECT_EQ(destination, unknown);

  // Without SavePath nothing is read.
  Options.SavePath = false;
  std::strcpy(destination, first.c_str());
  LoadSavedPath(destination);
  EXPECT_EQ(destination, first);
#ifndef _WIN32
  unsetenv("XDG_CONFIG_HOME");
#endif
}

TEST_F(ActionsTest, SavedPathWithoutTerminatorIsRead) {
#ifndef _WIN32
  setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
#endif
  std::string destinationText = "C:\\Tav bare " + Random();
  char name[kMaxPath];
  RegistryValueName(destinationText.c_str(), name);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSavedPathKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The value is stored with length 7, the characters of "D:\\Bare" without a terminator, so the
  // loader must still read it as a complete string.
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>("D:\\Bare"), 7), ERROR_SUCCESS);
  RegCloseKey(key);
  Options.SavePath = true;
  char destination[kMaxPath];
  std::strcpy(destination, destinationText.c_str());
  LoadSavedPath(destination);
  EXPECT_STREQ(destination, "D:\\Bare");
#ifndef _WIN32
  unsetenv("XDG_CONFIG_HOME");
#endif
}

TEST_F(ActionsTest, SavePathOffOrNoDefaultSavesNothing) {
#ifndef _WIN32
  setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
#endif
  std::string destinationText = "C:\\Tav none " + Random();
  Options.SavePath = false;
  std::strcpy(Options.DefaultDestination, destinationText.c_str());
  // With SavePath off, the save is dropped, so a later load with SavePath on finds nothing.
  SaveChosenPath("D:\\Not saved");
  Options.SavePath = true;
  char destination[kMaxPath];
  std::strcpy(destination, destinationText.c_str());
  LoadSavedPath(destination);
  EXPECT_EQ(destination, destinationText);
#ifndef _WIN32
  unsetenv("XDG_CONFIG_HOME");
#endif
}

TEST_F(ActionsTest, DeleteMatchingRemovesFilesAndFoldersByMask) {
  WriteFileBytes("a.tmp", "a");
  WriteFileBytes("b.TMP", "b");
  WriteFileBytes("keep.txt", "k");
  MakeFolder("cache.tmp");
  WriteFileBytes("cache.tmp\\inner.txt", "i");
  MakeFolder("cache.tmp\\deeper");
  WriteFileBytes("cache.tmp\\deeper\\x.bin", "x");
  // The read-only flag must not stop the mask from deleting this file, and the folder that matches
  // is removed with everything inside it.
  ASSERT_TRUE(SetFileAttributesA(PathOf("a.tmp").c_str(), FILE_ATTRIBUTE_READONLY));

  // The mask ignores letter case, so "b.TMP" matches as well.
  DeleteMatching("*.tmp");

  EXPECT_FALSE(Exists("a.tmp"));
  EXPECT_FALSE(Exists("b.TMP"));
  EXPECT_FALSE(Exists("cache.tmp"));
  EXPECT_TRUE(Exists("keep.txt"));
}

TEST_F(ActionsTest, DeleteMatchingByNameRemovesOneFolder) {
  MakeFolder("old.dir");
  WriteFileBytes("old.dir\\file.txt", "f");
  MakeFolder("other.dir");

  // A name without wildcards removes just that folder and its content.
  DeleteMatching("old.dir");

  EXPECT_FALSE(Exists("old.dir"));
  EXPECT_TRUE(Exists("other.dir"));
}

TEST(RootFolderTest, RootsByLengthAndByRootPart) {
  struct Case {
    const char* Folder;
    bool Root;
  } cases[] = {
      {"C:\\", true}, {"/", true}, {"C:", true}, {"\\\\server\\share", true},
      {"\\\\server\\share\\", true}, {"C:\\Temp", false}, {"/home", false}, {"\\\\server\\share\\dir", false},
  };
  // Drive roots with or without a backslash, "/" and a UNC share with or without a trailing
  // backslash count as roots. Any folder below them does not.
  for (const Case& c : cases) EXPECT_EQ(IsRootFolder(c.Folder), c.Root) << c.Folder;
}

TEST_F(ActionsTest, FreeTempFolderNamesCountUp) {
  std::string folder = Root + "\\";
  char name[kMaxPath];
  // Names count up from TavSFX0, and the first name not taken by a folder or a file is returned.
  ASSERT_TRUE(FindFreeTempFolder(folder.c_str(), name));
  EXPECT_EQ(name, folder + "TavSFX0");
  MakeFolder("TavSFX0");
  ASSERT_TRUE(FindFreeTempFolder(folder.c_str(), name));
  EXPECT_EQ(name, folder + "TavSFX1");
  // A file of that name counts as taken as well.
  WriteFileBytes("TavSFX1", "");
  ASSERT_TRUE(FindFreeTempFolder(folder.c_str(), name));
  EXPECT_EQ(name, folder + "TavSFX2");
}

TEST_F(ActionsTest, TempFolderIsMadeNewAndPrivatePassingOverTakenNames) {
  std::string folder = Root + "\\";
  // Names somebody else has taken: a folder, a file, a dangling link.
  MakeFolder("TavSFX0");
  WriteFileBytes("TavSFX0\\planted", "p");
  WriteFileBytes("TavSFX1", "");
#ifndef _WIN32
  // On POSIX a dangling link also takes a name, so three names are taken there and the new folder
  // is TavSFX3. On Windows no link is made, so it is TavSFX2.
  ASSERT_EQ(symlink("/nonexistent/elsewhere", (Root + "/TavSFX2").c_str()), 0);
#endif
  char name[kMaxPath];
  ASSERT_TRUE(CreateTempFolderIn(folder.c_str(), name));
#ifdef _WIN32
  EXPECT_EQ(name, folder + "TavSFX2");
#else
  EXPECT_EQ(name, folder + "TavSFX3");
  std::string native = name;
  // Backslashes are turned into '/' so that stat gets a native path.
  std::replace(native.begin(), native.end(), '\\', '/');
  struct stat info;
  ASSERT_EQ(stat(native.c_str(), &info), 0);
  // The folder must be readable, writable and searchable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
  EXPECT_TRUE(IsDirectoryAttr(GetAttributes(name)));
  // The next one made is another folder again.
  char second[kMaxPath];
  ASSERT_TRUE(CreateTempFolderIn(folder.c_str(), second));
  EXPECT_STRNE(second, name);
}

TEST_F(ActionsTest, DeleteTempFolderRemovesOnlyTheCurrentTempFolder) {
  MakeFolder("TavSFX0");
  MakeFolder("TavSFX1");
  WriteFileBytes("TavSFX0\\setup.exe", "s");
  MakeFolder("TavSFX0\\sub");
  WriteFileBytes("TavSFX0\\sub\\data.bin", "d");
  ASSERT_TRUE(SetCurrentDirectoryA(PathOf("TavSFX0").c_str()));

  // The current folder has a TavSFX name, so it is removed with its content and the current folder
  // moves up to its parent.
  DeleteTempFolder();

  EXPECT_FALSE(Exists("TavSFX0"));
  EXPECT_TRUE(Exists("TavSFX1"));
  char current[kMaxPath];
  GetCurrentDirectoryA(kMaxPath, current);
  // The two paths are compared by file identity rather than by text.
  EXPECT_TRUE(std::filesystem::equivalent(current, Folder));
}

TEST_F(ActionsTest, DeleteTempFolderLeavesOtherFoldersAndDeclinedRuns) {
  MakeFolder("Tools");
  WriteFileBytes("Tools\\app.exe", "a");
  ASSERT_TRUE(SetCurrentDirectoryA(PathOf("Tools").c_str()));
  // "Tools" has no TavSFX name, so nothing is deleted.
  DeleteTempFolder();
  EXPECT_TRUE(Exists("Tools\\app.exe"));

  MakeFolder("tavsfx7");
  ASSERT_TRUE(SetCurrentDirectoryA(PathOf("tavsfx7").c_str()));
  Options.TempDeclined = true;
  // When the temp question was declined, even a matching folder is kept.
  DeleteTempFolder();
  EXPECT_TRUE(Exists("tavsfx7"));
  Options.TempDeclined = false;
  // Letter case is ignored in the name.
  DeleteTempFolder();
  EXPECT_FALSE(Exists("tavsfx7"));
}

// An unquoted program ends at the first blank or slash; a slash stays at the start of the
// parameters, while one separating blank is dropped, so "readme.txt  two" gives " two". A quoted
// program keeps everything after the closing quote, and an unclosed quote runs to the end.
TEST_F(ActionsTest, ProgramAndParametersSplit) {
  WriteFileBytes("setup.exe", "");
  struct Case {
    const char* Command;
    const char* Program;
    const char* Parameters;
  } cases[] = {
      {"setup.exe /s", "setup.exe", "/s"},
      {"setup.exe/s", "setup.exe", "/s"},
      {"\"C:\\My Files\\setup.exe\" /q /x", "C:\\My Files\\setup.exe", " /q /x"},
      {"\"My Setup.exe\"/q", "My Setup.exe", "/q"},
      {"\"unclosed name", "unclosed name", ""},
      {"setup.exe", "setup.exe", ""},
      {"readme.txt  two", "readme.txt", " two"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char command[kRunCommandSize];
    std::strcpy(command, c.Command);
    char* program = nullptr;
    char* parameters = nullptr;
    SplitProgramAndParameters(command, &program, &parameters);
    EXPECT_STREQ(program, c.Program) << c.Command;
    EXPECT_STREQ(parameters, c.Parameters) << c.Command;
  }
}

// An unquoted field is split where its first part names an existing file, so "my app.exe --fast"
// finds "my app.exe". When no part exists, as with "missing.exe -x", the whole field is the
// source. A quoted source keeps the blank before its arguments.
TEST_F(ActionsTest, ShortcutSourceAndArguments) {
  WriteFileBytes("app.exe", "");
  WriteFileBytes("my app.exe", "");
  struct Case {
    const char* Field;
    const char* Source;
    const char* Arguments;
  } cases[] = {
      {"app.exe", "app.exe", ""},
      {"app.exe -v  x", "app.exe", "-v  x"},
      {"app.exe/s", "app.exe", "/s"},
      {"my app.exe --fast", "my app.exe", "--fast"},
      {"\"my app.exe\" --fast", "my app.exe", " --fast"},
      {"\"unclosed", "unclosed", ""},
      {"\"", "", ""},
      {"missing.exe -x", "missing.exe -x", ""},
  };
  for (const Case& c : cases) {
    char source[kMaxPath];
    char arguments[kMaxPath];
    SplitShortcutSource(c.Field, source, arguments);
    EXPECT_STREQ(source, c.Source) << c.Field;
    EXPECT_STREQ(arguments, c.Arguments) << c.Field;
  }
}

#ifndef _WIN32

// A presenter that answers every message box with one answer and keeps what
// was asked.
class AnsweringPresenter : public Presenter {
 public:
  explicit AnsweringPresenter(int answer) : Answer(answer) {}
  // Records the last question and counts the calls, so tests can check what was asked and how
  // often.
  int AnswerMessageBox(HWND owner, const char* text, const char* caption, UINT type) override {
    Text = text;
    Caption = caption;
    Type = type;
    Asked++;
    return Answer;
  }
  int Answer;
  int Asked = 0;
  std::string Text;
  std::string Caption;
  UINT Type = 0;
};

TEST_F(ActionsTest, TempQuestionAnsweredNoStopsTheRun) {
  AnsweringPresenter presenter(IDNO);
  SetPresenter(&presenter);
  // Answering No marks the temp folder as declined and asks the run to stop. The "\\n" escape
  // reaches the box as a real line break.
  PrepareTempFolder("Line one\\nLine two,Setup", "Line one\\nLine two", "Setup", nullptr);
  SetPresenter(nullptr);
  EXPECT_EQ(presenter.Text, "Line one\nLine two");
  EXPECT_EQ(presenter.Caption, "Setup");
  EXPECT_EQ(presenter.Type, UINT(MB_YESNO | MB_ICONQUESTION));
  EXPECT_TRUE(Options.TempDeclined);
  EXPECT_EQ(StopState, StopStateValue::StopRequested);
}

TEST_F(ActionsTest, TempQuestionYesOrSilentSwitchGoesOn) {
  AnsweringPresenter presenter(IDYES);
  SetPresenter(&presenter);
  PrepareTempFolder("Extract now?@Setup", "Extract now?@Setup", "", nullptr);
  EXPECT_EQ(presenter.Asked, 1);
  EXPECT_EQ(presenter.Text, "Extract now?");
  // With the silent switch set, no question is asked at all, so the No answer is never used and
  // Asked stays 1.
  Options.SilentSwitchGiven = true;
  presenter.Answer = IDNO;
  PrepareTempFolder("Extract now?@Setup", "Extract now?@Setup", "", nullptr);
  SetPresenter(nullptr);
  EXPECT_EQ(presenter.Asked, 1);
  EXPECT_FALSE(Options.TempDeclined);
  EXPECT_EQ(StopState, StopStateValue::Running);
}

// Writes an executable shell script that records its arguments, one a line,
// into `output` (relative to the current folder of the started program).
void WriteRecorder(const std::string& path, const std::string& output) {
  std::ofstream file(path);
  // Each argument goes on its own line, and the redirect covers the whole loop, so the file holds
  // all of them.
  file << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << output << "\n";
  file.close();
  // Mode 0755 makes the script runnable by its owner and readable and runnable by everyone.
  chmod(path.c_str(), 0755);
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(ActionsTest, PresetupIsWaitedForAndGetsTheTail) {
  WriteRecorder(Root + "/record.exe", "args.txt");
  std::strcpy(CommandLineTail, "/s");
  char command[kRunCommandSize] = "record.exe \"two words\" ;rm-rf";
  RunProgram(command, true);
  // Waited for: the file is complete when RunProgram returns. The ';' reached
  // the program as text, no shell took it.
  EXPECT_EQ(ReadText(Root + "/args.txt"), "two words\n;rm-rf\n/s\n");
}

TEST_F(ActionsTest, SetupIsWaitedForInTempModeWithQuotedProgram) {
  MakeFolder("sub dir");
  WriteRecorder(Root + "/sub dir/record.exe", "args.txt");
  Options.TempMode = true;
  std::strcpy(CommandLineTail, " -q");
  // The quoted program is followed at once by "/x". The blank before "-q" in the tail must not
  // reach the program as part of an argument.
  char command[kRunCommandSize] = "\"sub dir/record.exe\"/x";
  RunProgram(command, false);
  EXPECT_EQ(ReadText(Root + "/args.txt"), "/x\n-q\n");
}

TEST_F(ActionsTest, PresetupThatDoesNotExistRunsNothing) {
  // The program exists only along PATH: the shell would find it there, but
  // a pre-setup program must exist as written or with ".exe".
  MakeFolder("bin");
  WriteRecorder(Root + "/bin/elsewhere.exe", Root + "/ran.txt");
  std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // Puts the folder with the program in front of PATH, where only a shell search would find it.
  setenv("PATH", (Root + "/bin:" + oldPath).c_str(), 1);
  char command[kRunCommandSize] = "elsewhere.exe";
  RunProgram(command, true);
  EXPECT_FALSE(Exists("ran.txt"));
  // The same command as the setup program (waited for in TempMode) runs.
  Options.TempMode = true;
  std::strcpy(command, "elsewhere.exe");
  RunProgram(command, false);
  // PATH is restored before the check, so a failing check cannot leave it changed for later tests.
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(Exists("ran.txt"));
}

TEST_F(ActionsTest, ExtractedScriptWithoutExecuteBitStillRuns) {
  // Archives keep no execute permission: the extracted program is plain.
  WriteRecorder(Root + "/setup.sh", "args.txt");
  // Mode 0644 removes the execute bit, as extraction would leave it.
  chmod((Root + "/setup.sh").c_str(), 0644);
  // A data file with the same lack of permission is not made executable.
  { std::ofstream data(Root + "/notes.txt"); data << "just text\n"; }
  Options.TempMode = true;
  char command[kRunCommandSize] = "setup.sh go";
  RunProgram(command, false);
  EXPECT_EQ(ReadText(Root + "/args.txt"), "go\n");
  char other[kRunCommandSize] = "notes.txt";
  // Running a data file must not give it an execute bit as a side effect.
  RunProgram(other, false);
  struct stat info;
  ASSERT_EQ(stat((Root + "/notes.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & S_IXUSR, 0u) << "a data file must stay non-executable";
}

TEST_F(ActionsTest, PresetupFoundWithExeAddedRuns) {
  WriteRecorder(Root + "/tool.exe", "args.txt");
  char command[kRunCommandSize] = "tool a";
  // "tool" itself does not exist; "tool.exe" does, and the shell finds it.
  RunProgram(command, true);
  EXPECT_EQ(ReadText(Root + "/args.txt"), "a\n");
}

class ShortcutTest : public ActionsTest {
 protected:
  // HOME and both XDG folders are pointed into the temp folder so that shortcuts land there. The
  // old values are kept for TearDown.
  void SetUp() override {
    ActionsTest::SetUp();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      Saved.emplace_back(name, value != nullptr ? value : "");
    }
    setenv("HOME", (Root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (Root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
    WriteFileBytes("app.exe", "");
    WriteFileBytes("app.ico", "");
  }
  void TearDown() override {
    for (auto& [name, value] : Saved) {
      // A value that was empty before is unset rather than set back to empty.
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    ActionsTest::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> Saved;
};

TEST_F(ShortcutTest, DesktopEntriesInTheFourFolders) {
  struct Case {
    const char* Kind;
    const char* Subfolder;
    const char* Expected;
  } cases[] = {
      {"P", "Tools", "/data/applications/Tools/Tool.desktop"},
      {"s", "", "/data/applications/Tool.desktop"},
      {"T", "", "/config/autostart/Tool.desktop"},
      {"D", "", "/home/Desktop/Tool.desktop"},
      {"", "", "/home/Desktop/Tool.desktop"},
  };
  for (const Case& c : cases) {
    // "P" with a subfolder goes under applications/Tools, "s" directly under applications, "T"
    // under autostart, and "D" or an empty kind on the desktop. Exec holds the program's absolute
    // path with its arguments, and Path holds the working folder.
    MakeShortcut(c.Kind, "app.exe --fast", c.Subfolder, "My app", "Tool", "app.ico");
    std::string text = ReadText(Root + c.Expected);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos) << c.Kind;
    EXPECT_NE(text.find("\nName=Tool\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=" + Root + "/app.exe --fast\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nComment=My app\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=app.ico\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + Root + "\n"), std::string::npos) << text;
    // Each file is removed, so the next case must write its own.
    std::filesystem::remove(Root + c.Expected);
  }
}

TEST_F(ShortcutTest, NameFromTheSourceAndQuotedExecArguments) {
  MakeFolder("config");
  {
    std::ofstream dirs(Root + "/config/user-dirs.dirs");
    // The desktop folder is taken from user-dirs.dirs with $HOME expanded, so the entry goes to
    // "Schreibtisch".
    dirs << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  }
  // With an empty name, the file is named after the whole source field. In Exec, '%' is doubled,
  // and an empty comment or icon leaves its key out.
  MakeShortcut("D", "app.exe \"a b\" 100%", "", "", "", "");
  std::string text = ReadText(Root + "/home/Schreibtisch/app.exe \"a b\" 100%.desktop");
  EXPECT_NE(text.find("\nExec=" + Root + "/app.exe \"a b\" 100%%\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Comment="), std::string::npos);
  EXPECT_EQ(text.find("Icon="), std::string::npos);
}

#else

// The shell's own link object under Windows: a ".lnk" file in the programs
// menu, its subfolder created.
TEST_F(ActionsTest, ShortcutLinkInTheProgramsMenu) {
  WriteFileBytes("app.exe", "");
  char programs[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, programs, CSIDL_PROGRAMS, TRUE));
  std::string subfolder = "Tav test " + Random();
  // The subfolder name is random so that it cannot clash with a real menu folder; it is removed
  // afterwards.
  MakeShortcut("p", "app.exe /s", subfolder.c_str(), "My app", "Tool", "");
  std::string link = std::string(programs) + "\\" + subfolder + "\\Tool.lnk";
  EXPECT_NE(GetFileAttributesA(link.c_str()), INVALID_FILE_ATTRIBUTES) << link;
  DeleteFileA(link.c_str());
  RemoveDirectoryA((std::string(programs) + "\\" + subfolder).c_str());
}

// The system's command interpreter as the setup program in TempMode: waited
// for, and the module's tail reaches it (here as more text to echo).
TEST_F(ActionsTest, SetupIsWaitedForInTempModeAndGetsTheTail) {
  Options.TempMode = true;
  std::strcpy(CommandLineTail, "tail");
  // The tail is added after the command's own text, so echo writes "head tail" followed by a CRLF.
  char command[kRunCommandSize] = "cmd.exe /c echo head>args.txt";
  RunProgram(command, false);
  EXPECT_EQ(ReadFileBytes("args.txt"), "head tail\r\n");
}

TEST_F(ActionsTest, PresetupThatDoesNotExistRunsNothing) {
  // cmd.exe is found by the shell, but a pre-setup program must exist in the
  // current folder as written or with ".exe".
  char command[kRunCommandSize] = "cmd /c echo x>ran.txt";
  // "cmd" without ".exe" is not in the current folder, so the pre-setup program must not run, even
  // though the shell could find it.
  RunProgram(command, true);
  EXPECT_FALSE(Exists("ran.txt"));
}

#endif

}  // namespace
