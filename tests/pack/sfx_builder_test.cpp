/*
 * Tests the installer builder end to end. CheckSfxModule screens a module for its size and for a
 * stray archive signature. BuildInstaller then writes the module, an optional message block and an
 * archive whose comment holds the script, all into one output file. MessageBlock turns a
 * translation file into a marker line, the file bytes and a zero, and refuses input the module
 * could not find or read. Each test that writes files gets a fresh temporary folder and checks
 * that a failed build leaves nothing in it; one test reads the built file back through the comment
 * and message-table loaders.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extract/archive_comment.h"
#include "pack/sfx_builder.h"
#include "sfx/message_table.h"

using namespace tav;
namespace fs = std::filesystem;

namespace {

// Copies the characters byte for byte; no terminator is added.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// "KEY=\"TRANSLATION\"\r\n" for a numbered string of the module.
std::string StringEntry(const char* english, const char* translation) {
  // Eight hex digits plus the terminator snprintf writes; %08x pads with leading zeros, so every
  // key is exactly eight characters.
  char key[9];
  snprintf(key, sizeof key, "%08x", MessageKey(StringTag, nullptr, english));
  return std::string(key) + "=\"" + translation + "\"\r\n";
}

// Sixteen bytes; the size limits in the tests below are computed from its length.
const std::string kMarkerLine = "***messages***\r\n";

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SfxBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name plus a steady-clock count keeps the folders of separate tests and reruns
    // apart; remove_all clears any leftover folder of that name before it is created empty.
    dir = fs::temp_directory_path() /
          ("tav_sfx_builder_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

}  // namespace

TEST(SfxModuleCheck, RefusesModulesTheInstallerCouldNotUse) {
  // Same filler as the accepted 4096-byte case, with the seven signature bytes copied in at offset
  // 1000, so the embedded signature is the only difference.
  std::vector<uint8_t> withSignature(4096, 0x90);
  const uint8_t sig[] = {'T', 'a', 'v', '!', 0x1A, 0x07, 0x00};
  std::copy(sig, sig + 7, withSignature.begin() + 1000);
  struct Case {
    std::vector<uint8_t> module;
    bool ok;
  } cases[] = {
      {std::vector<uint8_t>(4096, 0x90), true},
      {std::vector<uint8_t>(kMaxSfxArchiveOffset, 0), true},  // archive starts at the last offset searched
      {std::vector<uint8_t>(kMaxSfxArchiveOffset + 1, 0), false},
      {std::vector<uint8_t>(6, 0), false},
      {withSignature, false},
  };
  // CheckSfxModule returns an empty string for an accepted module. Exactly kMaxSfxArchiveOffset
  // bytes passes and one byte more fails; a six-byte module is refused too. The size is printed to
  // tell failing cases apart.
  for (const Case& c : cases) EXPECT_EQ(CheckSfxModule(c.module).empty(), c.ok) << c.module.size();
}

TEST_F(SfxBuilderTest, ModuleThenArchiveWithTheScriptAsComment) {
  InstallerInput in;
  in.module.assign(5000, 0xCC);
  in.script = {'S', 'i', 'l', 'e', 'n', 't', '=', '1'};
  in.addEntries = [](ArchiveWriter& w, std::string&) { return w.AddFile("a.txt", std::vector<uint8_t>{'a'}); };
  std::string error;
  fs::path out = dir / "setup.bin";
  ASSERT_TRUE(BuildInstaller(in, out.string(), error)) << error;
  std::vector<uint8_t> b = ReadAll(out);
  ASSERT_GT(b.size(), 5000u + 20u);
  EXPECT_TRUE(std::equal(in.module.begin(), in.module.end(), b.begin()));
  EXPECT_TRUE(IsSignatureAt(&b[5000]));
  // The archive begins right after the 5000 module bytes. The byte two into the block after the
  // 7-byte signature, and the byte two into the block 20 bytes past the archive start, identify
  // the first two blocks. The comment block's name sits 32 bytes into that block, and the script
  // follows the name unchanged.
  EXPECT_EQ(b[5000 + 7 + 2], 0x73);
  EXPECT_EQ(b[5000 + 20 + 2], 0x7A);  // "CMT" right after the main block
  EXPECT_EQ(std::string(b.begin() + 5000 + 20 + 32, b.begin() + 5000 + 20 + 35), "CMT");
  EXPECT_EQ(std::string(b.begin() + 5000 + 20 + 35, b.begin() + 5000 + 20 + 43), "Silent=1");
#ifndef _WIN32
  // Outside Windows the output is made executable by its owner.
  EXPECT_NE(fs::status(out).permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
  // Only the output remains in the folder, so no temporary file survives a successful build.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(SfxBuilderTest, FailureLeavesNothingBehind) {
  fs::path out = dir / "setup.bin";
  std::string error;
  InstallerInput bad;
  // A module ten bytes over the limit fails before any entry is added, and the error names the
  // limit.
  bad.module.assign(kMaxSfxArchiveOffset + 10, 0);
  EXPECT_FALSE(BuildInstaller(bad, out.string(), error));
  EXPECT_NE(error.find("512 KiB"), std::string::npos);

  InstallerInput failing;
  failing.module.assign(100, 0);
  // The callback's error text becomes the build's error unchanged.
  failing.addEntries = [](ArchiveWriter&, std::string& e) {
    e = "stop";
    return false;
  };
  EXPECT_FALSE(BuildInstaller(failing, out.string(), error));
  EXPECT_EQ(error, "stop");
  // Neither failure leaves a partial output or temporary file.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(MessageBlock, MarkerLineThenTheFileAsItIsThenAZero) {
  std::string file = "# comment lines stay\n" + StringEntry("Close", "Fermer");
  std::string problem;
  // Comment lines and line endings are copied as they are; a module size of 5000 is well within
  // range.
  std::vector<uint8_t> block = MessageBlock(Bytes(file), 5000, problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(std::string(block.begin(), block.end()), kMarkerLine + file + std::string(1, '\0'));

  // No messages means no block and no problem, so an installer without translations adds nothing
  // between module and archive.
  EXPECT_TRUE(MessageBlock({}, 5000, problem).empty());
  EXPECT_EQ(problem, "");
}

TEST(MessageBlock, RefusesWhatTheModuleCouldNotRead) {
  // With the 16-byte marker this is 65520. Marker and file together may fill 65536 bytes, the
  // trailing zero aside, and one byte more is refused.
  const size_t largest = 65536 - kMarkerLine.size();
  struct Case {
    std::string file;
    size_t moduleSize;
    const char* problem;  // empty: accepted
  } cases[] = {
      {std::string(largest, 'x'), 5000, ""},
      {std::string(largest + 1, 'x'), 5000, "too large"},
      {std::string("ab\0cd", 5), 5000, "zero byte"},
      {std::string("a=\"Tav!\x1A\x07"), 5000, "signature"},
      // the module searches for the marker up to here
      {"a", 64 * (8192 - 16), ""},
      {"a", 64 * (8192 - 16) + 1, "512 KiB"},
      // the archive after the block must still start within the searched range
      {std::string(2000, 'x'), kMaxSfxArchiveOffset - kMarkerLine.size() - 2001, ""},
      {std::string(2000, 'x'), kMaxSfxArchiveOffset - kMarkerLine.size() - 2000, "512 KiB"},
  };
  // The signature case ends with six of the seven signature bytes, and the block's trailing zero
  // would complete them. The marker is searched up to a module of 64 * 8176 = 523264 bytes. In the
  // last pair, the module size plus a 2017-byte block (16 + 2000 + 1) puts the archive exactly at
  // kMaxSfxArchiveOffset, which is accepted; one byte later it is refused.
  for (const Case& c : cases) {
    std::string problem;
    std::vector<uint8_t> block = MessageBlock(Bytes(c.file), c.moduleSize, problem);
    SCOPED_TRACE(std::to_string(c.file.size()) + " bytes, module " + std::to_string(c.moduleSize));
    if (*c.problem == 0) {
      EXPECT_EQ(problem, "");
      // An accepted block is marker, file and one zero byte; a refused one comes back empty, with
      // a problem naming the reason.
      EXPECT_EQ(block.size(), kMarkerLine.size() + c.file.size() + 1);
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_TRUE(block.empty());
    }
  }
}

// The block sits between the module and the archive: the archive still opens
// with its comment, and the module's loader finds the translation.
TEST_F(SfxBuilderTest, TranslationsBetweenModuleAndArchive) {
  InstallerInput in;
  in.module.assign(5000, 0xCC);
  in.messages = Bytes(StringEntry("Close", "Fermer"));
  in.script = Bytes("Title=Traduit");
  in.addEntries = [](ArchiveWriter& w, std::string&) { return w.AddFile("a.txt", std::vector<uint8_t>{'a'}); };
  std::string error;
  fs::path out = dir / "setup.bin";
  ASSERT_TRUE(BuildInstaller(in, out.string(), error)) << error;

  std::string problem;
  // The expected block is built on its own from the same input and module size, so it can be found
  // at offset 5000 of the output with the archive signature right after it.
  std::vector<uint8_t> block = MessageBlock(in.messages, in.module.size(), problem);
  std::vector<uint8_t> b = ReadAll(out);
  ASSERT_GT(b.size(), in.module.size() + block.size() + 7);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), b.begin() + in.module.size()));
  EXPECT_TRUE(IsSignatureAt(&b[in.module.size() + block.size()]));

  DynArray<char> comment;
  // LoadComment returns the comment length, 13 for Title=Traduit, so the message block does not
  // hide the archive from the comment loader.
  ASSERT_EQ(LoadComment(out.string().c_str(), comment), 13);
  EXPECT_STREQ(comment.Data(), "Title=Traduit");

  MessageTable table;
  // The table is loaded from the built file itself, and the numbered string Close resolves to its
  // translation.
  LoadMessageTable(table, out.string().c_str());
  char text[64];
  Translate(table, "Close", text, sizeof text, nullptr, StringTag);
  EXPECT_STREQ(text, "Fermer");

  InstallerInput zero = in;
  // A copy with one zero byte appended is refused, and the failed build creates no file under the
  // new name.
  zero.messages.push_back(0);
  fs::path other = dir / "other.bin";
  EXPECT_FALSE(BuildInstaller(zero, other.string(), error));
  EXPECT_NE(error.find("zero byte"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(other));
}
