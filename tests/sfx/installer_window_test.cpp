// The installer window end to end on Linux: the built module (tavsfx, from
// TAV_TEST_BIN) runs with a scripted presenter playing the user, and the test
// checks the exit code, the files and the presenter's record of what the
// window showed. The Windows window is driven for real under Wine by the GUI
// scenarios (tests/gui/).
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class InstallerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = getenv("TAV_TEST_BIN");
    if (bin == nullptr || !fs::exists(fs::path(bin) / "tavsfx")) GTEST_SKIP() << "TAV_TEST_BIN has no tavsfx";
    bin_ = bin;
    char pattern[] = "/tmp/tav-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "dest");
    WriteAll(root_ / "src" / "readme.txt", "hello, installer\n");
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Builds the installer with `script` as its comment (none when empty), or
  // the bare module when `bare`.
  void Build(const std::string& script, bool bare = false) {
    installer_ = root_ / "setup";
    if (bare) {
      fs::copy_file(bin_ / "tavsfx", installer_);
      return;
    }
    std::string scriptOption;
    if (!script.empty()) {
      WriteAll(root_ / "script.txt", script);
      scriptOption = " --script '" + (root_ / "script.txt").string() + "'";
    }
    std::string command = "cd '" + (root_ / "src").string() + "' && '" + (bin_ / "tav").string() +
                          "' sfx --module '" + (bin_ / "tavsfx").string() + "'" + scriptOption + " '" +
                          installer_.string() + "' readme.txt >/dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }

  // Runs the installer in dest/ with the presenter playing `actions`; returns
  // the exit code and keeps the record in record_.
  int Run(const std::string& actions, const std::string& environment = "") {
    WriteAll(root_ / "actions.txt", actions);
    std::string command = "cd '" + (root_ / "dest").string() + "' && " + environment + " TAVSFX_PRESENTER='" +
                          (root_ / "actions.txt").string() + "' TAVSFX_RECORD='" + (root_ / "record.txt").string() +
                          "' '" + installer_.string() + "' </dev/null >/dev/null 2>&1";
    int status = system(command.c_str());
    record_ = ReadAll(root_ / "record.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool Recorded(const std::string& line) const { return record_.find(line) != std::string::npos; }

  fs::path bin_, root_, installer_;
  std::string record_;
};

TEST_F(InstallerWindowTest, InstallCreatesTheChosenFolderAndEndsWithSuccess) {
  Build("");
  fs::path target = root_ / "dest" / "new folder" / "deeper";
  EXPECT_EQ(Run("STARTDLG settext 101 " + target.string() + "\nSTARTDLG click 1\n"), 0) << record_;
  EXPECT_EQ(ReadAll(target / "readme.txt"), "hello, installer\n");
  // The default text stood in the log box until the first log line.
  EXPECT_TRUE(Recorded("text STARTDLG 103 \" Press Install button to start extraction.")) << record_;
  EXPECT_TRUE(Recorded("log STARTDLG 103 \"Extracting readme.txt\"")) << record_;
  EXPECT_TRUE(Recorded("end STARTDLG 1")) << record_;
}

// TempMode: the folder is made new at Install with room for its owner only,
// whatever the process's file-creation mask; the setup program runs in it and
// it is gone at the end.
TEST_F(InstallerWindowTest, TempModeFolderIsPrivateAndRemovedAtTheEnd) {
  fs::path temp = root_ / "tmp";
  fs::create_directories(temp);
  fs::path recorder = root_ / "record.exe";
  WriteAll(recorder, "#!/bin/sh\nstat -c %a . > '" + (root_ / "mode.txt").string() + "'\npwd > '" +
                         (root_ / "cwd.txt").string() + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);
  Build("TempMode\r\nSetup=" + recorder.string() + "\r\n");
  EXPECT_EQ(Run("STARTDLG click 1\n", "umask 022 && TMPDIR='" + temp.string() + "'"), 0) << record_;
  EXPECT_EQ(ReadAll(root_ / "mode.txt"), "700\n");
  EXPECT_EQ(ReadAll(root_ / "cwd.txt"), (temp / "TavSFX0").string() + "\n");
  EXPECT_FALSE(fs::exists(temp / "TavSFX0"));
}

TEST_F(InstallerWindowTest, CancelBeforeInstallExtractsNothingAndEndsWith255) {
  Build("");
  EXPECT_EQ(Run("STARTDLG click 2\n"), 255) << record_;
  EXPECT_FALSE(fs::exists(root_ / "dest" / "readme.txt"));
  EXPECT_TRUE(Recorded("end STARTDLG 0")) << record_;
}

TEST_F(InstallerWindowTest, ScriptSetsTitleAndTextAndTheDestination) {
  Build("Title=My = setup\r\nText=Hello <b>world</b>\r\nPath=.\\sub\r\n");
  EXPECT_EQ(Run("STARTDLG click 1\n"), 0) << record_;
  EXPECT_TRUE(Recorded("title STARTDLG \"My = setup\"")) << record_;
  EXPECT_TRUE(Recorded("text STARTDLG 103 \"Hello world\"")) << record_;
  EXPECT_TRUE(fs::exists(root_ / "dest" / "sub" / "readme.txt")) << record_;
}

TEST_F(InstallerWindowTest, DeclinedLicenseEndsWithoutExtracting) {
  Build("License\r\n{\r\nThe terms.\r\n}\r\n");
  EXPECT_EQ(Run("LICENSEDLG click 2\nSTARTDLG click 1\n"), 255) << record_;
  EXPECT_FALSE(fs::exists(root_ / "dest" / "readme.txt"));
  EXPECT_TRUE(Recorded("The terms.")) << record_;
}

TEST_F(InstallerWindowTest, InaccessibleDestinationIsReportedWithWarning) {
  Build("");
  WriteAll(root_ / "dest" / "a file", "x");
  fs::path target = root_ / "dest" / "a file" / "sub";
  EXPECT_EQ(Run("STARTDLG settext 101 " + target.string() + "\nSTARTDLG click 1\n"), 1) << record_;
  EXPECT_TRUE(Recorded("messagebox \"Error\" \"\\\"" + target.string() + "\\\"\\nfolder is not accessible\""))
      << record_;
}

TEST_F(InstallerWindowTest, DestinationLongerThanItsBufferIsRefusedNotCut) {
  Build("");
  // Over 1100 characters: read into the 1024-byte buffer, its first part
  // would name another folder.
  fs::path target = root_ / "dest" / "long";
  for (int i = 0; i < 6; ++i) target /= std::string(200, char('a' + i));
  EXPECT_EQ(Run("STARTDLG settext 101 " + target.string() + "\nSTARTDLG click 1\n"), 1) << record_;
  EXPECT_TRUE(Recorded("folder is not accessible")) << record_;
  EXPECT_FALSE(fs::exists(root_ / "dest" / "long")) << "no folder of the cut path is made";
  EXPECT_FALSE(fs::exists(root_ / "dest" / "readme.txt"));
}

TEST_F(InstallerWindowTest, ErrorLinesAreBoldRedAndTheWindowWaitsForClose) {
  Build("", /*bare=*/true);
  // No archive: the comment cannot be read (an error line at start), nothing
  // is extracted; the summary box comes, then Install has become Close.
  EXPECT_EQ(Run("STARTDLG click 1\nSTARTDLG click 1\n"), 1) << record_;
  EXPECT_TRUE(Recorded("log STARTDLG 103 bold red \"The archive is either in unknown format or damaged\"")) << record_;
  EXPECT_TRUE(Recorded("messagebox \"Error\" \"Errors encountered while performing the operation")) << record_;
  EXPECT_TRUE(Recorded("text STARTDLG 1 \"Close\"")) << record_;
  EXPECT_TRUE(Recorded("end STARTDLG 1")) << record_;
}

}  // namespace

#endif
