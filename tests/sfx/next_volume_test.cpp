// The next-volume prompt "ASKNEXTVOL": the dialog through the dialog model
// (OK with a typed name, Cancel, Browse), and whole installer runs (Linux
// module) whose archive goes on in a second volume: found by itself, asked
// for and typed in, or given up with Cancel. The Windows dialog is driven
// under Wine by tests/gui/volumes_scenarios.sh.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "pack/sfx_builder.h"
#include "sfx/message_table.h"
#include "platform/error_state.h"
#include "sfx/dialog_templates.h"
#include "sfx/prompts.h"
#include "support/scripted_presenter_helpers.h"
#include "support/volume_set.h"

namespace fs = std::filesystem;

namespace {

// --- the dialog ------------------------------------------------------------

struct DialogCase {
  const char* Label;
  const char* Script;
  bool Result;
  const char* NameAfter;
};

TEST(NextVolumeDialogTest, OkCancelAndBrowseDecideTheName) {
  RegisterDialogTemplates();
  const DialogCase cases[] = {
      {"ok as shown", "ASKNEXTVOL click 1\n", true, "/v/set.part2.tav"},
      {"ok typed", "ASKNEXTVOL settext 101 /w/other.part2.tav\nASKNEXTVOL click 1\n", true, "/w/other.part2.tav"},
      {"cancel", "ASKNEXTVOL settext 101 /w/x\nASKNEXTVOL click 2\n", false, "/v/set.part2.tav"},
      {"close box", "ASKNEXTVOL close\n", false, "/v/set.part2.tav"},
      {"browse", "openfile /b/chosen.tav\nASKNEXTVOL click 102\nASKNEXTVOL click 1\n", true, "/b/chosen.tav"},
      {"browse cancelled", "openfile cancel\nASKNEXTVOL click 102\nASKNEXTVOL click 1\n", true,
       "/v/set.part2.tav"},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.Label);
    char name[1024] = "/v/set.part2.tav";
    PresenterScope presenter(c.Script);
    EXPECT_EQ(AskNextVolumeDialog(name, sizeof name), c.Result);
    EXPECT_STREQ(name, c.NameAfter);
    EXPECT_TRUE(presenter.Recorded("dialog ASKNEXTVOL \"Next volume is required\""));
    EXPECT_TRUE(presenter.Recorded("control ASKNEXTVOL 101 Edit \"/v/set.part2.tav\""));
    EXPECT_TRUE(presenter.Recorded("control ASKNEXTVOL 102 Button \"&Browse...\""));
    if (std::string(c.Label).find("browse") == 0) {
      EXPECT_EQ(presenter.Lines("openfile \"Next volume\"").size(), 1u);
    }
  }
}

// A name longer than the buffer is cut to it, never written past it.
TEST(NextVolumeDialogTest, TypedNameIsCutToTheBuffer) {
  RegisterDialogTemplates();
  char name[16] = "a.t00";
  PresenterScope presenter("ASKNEXTVOL settext 101 " + std::string(40, 'n') + "\nASKNEXTVOL click 1\n");
  EXPECT_TRUE(AskNextVolumeDialog(name, sizeof name));
  EXPECT_EQ(std::string(name), std::string(15, 'n'));
}

// The dialog is translated by its own name, like every dialog of the module.
TEST(NextVolumeDialogTest, IsTranslatedByItsName) {
  RegisterDialogTemplates();
  auto key = [](const char* text) {
    char k[16];
    std::snprintf(k, sizeof k, "%08x", static_cast<unsigned>(MessageKey(DialogTag, "ASKNEXTVOL", text)));
    return std::string(k);
  };
  const std::string block = "***messages***\n" + key("Next volume is required") + "=\"Volume suivant requis\"\n" +
                            key("&Browse...") + "=\"&Parcourir...\"\n";
  SetMessageTableText(ModuleMessages, block.data(), block.size());
  char name[64] = "a.t00";
  {
    PresenterScope presenter("ASKNEXTVOL click 2\n");
    EXPECT_FALSE(AskNextVolumeDialog(name, sizeof name));
    EXPECT_TRUE(presenter.Recorded("dialog ASKNEXTVOL \"Volume suivant requis\""));
    EXPECT_TRUE(presenter.Recorded("control ASKNEXTVOL 102 Button \"&Parcourir...\""));
  }
  ModuleMessages.TableText.reset();
  ModuleMessages.TableLength = 0;
}

// --- whole installer runs -----------------------------------------------------

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class VolumeInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = getenv("TAV_TEST_BIN");
    if (bin == nullptr || !fs::exists(fs::path(bin) / "tavsfx")) GTEST_SKIP() << "TAV_TEST_BIN has no tavsfx";
    bin_ = bin;
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("tav_volume_run_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_ / "dest");
    big_ = volumetest::Bytes(150000);
    for (size_t i = 0; i < big_.size(); i++) big_[i] = uint8_t((i * 7 + i / 1000) & 0xFF);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // The installer setup.part1 (the module, the script and the first volume:
  // a.txt and the first part of big.bin) and its second volume under `second`.
  void BuildSet(const std::string& second) {
    std::ifstream in(bin_ / "tavsfx", std::ios::binary);
    tav::InstallerInput input;
    input.module.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string script = "Title=Volumes\n";
    input.script.assign(script.begin(), script.end());
    input.main.extraFlags |= tav::MainNumberedVolumes;
    const volumetest::SplitEntry e = volumetest::StoredEntry("big.bin", big_);
    input.addEntries = [&](tav::ArchiveWriter& w, std::string&) {
      w.AddFile("a.txt", volumetest::Bytes{'a'});
      volumetest::AddPart(w, e, 0, 60000, 0, 2);
      tav::EndOptions end;
      end.flags = tav::EndNextVolume;
      w.AddEnd(end);
      return true;
    };
    std::string error;
    ASSERT_TRUE(tav::BuildInstaller(input, (root_ / "setup.part1").string(), error)) << error;
    tav::MainOptions main;
    main.extraFlags |= tav::MainNumberedVolumes;
    tav::ArchiveWriter w(main);
    volumetest::AddPart(w, e, 60000, big_.size() - 60000, 1, 2);
    w.AddFile("c.txt", volumetest::Bytes{'c'});
    w.Finish();
    fs::create_directories((root_ / second).parent_path());
    ASSERT_TRUE(w.WriteToPath((root_ / second).string()));
  }

  int Run(const std::string& actions) {
    std::ofstream(root_ / "actions.txt", std::ios::binary) << actions;
    std::string command = "cd '" + (root_ / "dest").string() + "' && TAVSFX_PRESENTER='" +
                          (root_ / "actions.txt").string() + "' TAVSFX_RECORD='" + (root_ / "record.txt").string() +
                          "' '" + (root_ / "setup.part1").string() + "' </dev/null >/dev/null 2>&1";
    int status = system(command.c_str());
    record_ = ReadText(root_ / "record.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Recorded(const std::string& part) const { return record_.find(part) != std::string::npos; }

  fs::path bin_, root_;
  volumetest::Bytes big_;
  std::string record_;
};

// The module finds its second volume from its own name, without a prompt.
TEST_F(VolumeInstallerTest, SecondVolumeIsFoundByItself) {
  BuildSet("setup.part2");
  EXPECT_EQ(Run("STARTDLG click 1\n"), 0) << record_;
  EXPECT_FALSE(Recorded("dialog ASKNEXTVOL")) << record_;
  EXPECT_TRUE(Recorded("\"Extracting from setup.part2\"")) << record_;
  EXPECT_EQ(ReadText(root_ / "dest" / "big.bin"), std::string(big_.begin(), big_.end()));
  EXPECT_EQ(ReadText(root_ / "dest" / "c.txt"), "c");
}

// Missing: the prompt shows the expected name; the name typed there is used.
TEST_F(VolumeInstallerTest, MissingVolumeIsLocatedThroughThePrompt) {
  BuildSet("moved/second.vol");
  const std::string typed = (root_ / "moved" / "second.vol").string();
  EXPECT_EQ(Run("STARTDLG click 1\nASKNEXTVOL settext 101 " + typed + "\nASKNEXTVOL click 1\n"), 0) << record_;
  EXPECT_TRUE(Recorded("dialog ASKNEXTVOL \"Next volume is required\"")) << record_;
  EXPECT_TRUE(Recorded("control ASKNEXTVOL 101 Edit \"" + (root_ / "setup.part2").string() + "\"")) << record_;
  EXPECT_TRUE(Recorded("\"Extracting from second.vol\"")) << record_;
  EXPECT_EQ(ReadText(root_ / "dest" / "big.bin"), std::string(big_.begin(), big_.end()));
}

// Cancel: the volume is absent, the entry that needed it fails (3) and is
// not left behind; what came before it stays.
TEST_F(VolumeInstallerTest, CancelAtThePromptEndsTheArchive) {
  BuildSet("elsewhere/second.vol");
  EXPECT_EQ(Run("STARTDLG click 1\nASKNEXTVOL click 2\nSTARTDLG click 1\n"), 3) << record_;
  EXPECT_TRUE(Recorded("The required volume is absent")) << record_;
  EXPECT_TRUE(Recorded("CRC failed in big.bin")) << record_;
  EXPECT_EQ(ReadText(root_ / "dest" / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(root_ / "dest" / "big.bin"));
  EXPECT_FALSE(fs::exists(root_ / "dest" / "c.txt"));
}

}  // namespace

#endif
