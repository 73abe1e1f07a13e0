#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pack/sfx_builder.h"

using namespace tav;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SfxBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(b[5000 + 7 + 2], 0x73);
  EXPECT_EQ(b[5000 + 20 + 2], 0x7A);  // "CMT" right after the main block
  EXPECT_EQ(std::string(b.begin() + 5000 + 20 + 32, b.begin() + 5000 + 20 + 35), "CMT");
  EXPECT_EQ(std::string(b.begin() + 5000 + 20 + 35, b.begin() + 5000 + 20 + 43), "Silent=1");
#ifndef _WIN32
  EXPECT_NE(fs::status(out).permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(SfxBuilderTest, FailureLeavesNothingBehind) {
  fs::path out = dir / "setup.bin";
  std::string error;
  InstallerInput bad;
  bad.module.assign(kMaxSfxArchiveOffset + 10, 0);
  EXPECT_FALSE(BuildInstaller(bad, out.string(), error));
  EXPECT_NE(error.find("512 KiB"), std::string::npos);

  InstallerInput failing;
  failing.module.assign(100, 0);
  failing.addEntries = [](ArchiveWriter&, std::string& e) {
    e = "stop";
    return false;
  };
  EXPECT_FALSE(BuildInstaller(failing, out.string(), error));
  EXPECT_EQ(error, "stop");
  EXPECT_TRUE(fs::is_empty(dir));
}
