// Start-up's library search: a library carrying a system library's name that
// lies beside the program is never loaded in place of the system's one.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/win.h"
#include "sfx/sfx_main.h"

namespace fs = std::filesystem;

namespace {

class LibrarySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A library of that name already loaded would be handed out by name
    // whatever the search: the test would show nothing.
    if (GetModuleHandleA("riched20.dll") != nullptr) GTEST_SKIP() << "riched20.dll is loaded already";
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    fs::path folder = fs::path(self).parent_path();
    fs::path planted = folder.parent_path() / "planted" / "riched20.dll";
    ASSERT_TRUE(fs::exists(planted)) << planted;
    Beside = folder / "riched20.dll";
    fs::copy_file(planted, Beside, fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!Beside.empty()) fs::remove(Beside, ignored);
  }

  static bool IsPlanted(HMODULE module) {
    return module != nullptr && GetProcAddress(module, "PlantedLibraryMarker") != nullptr;
  }

  fs::path Beside;
};

TEST_F(LibrarySearchTest, SystemLibrariesComeFromTheSystemFolderOnly) {
  RestrictLibrarySearch();
  HMODULE system = LoadSystemLibrary("riched20.dll");
  ASSERT_NE(system, nullptr);
  EXPECT_FALSE(IsPlanted(system));
  char loaded[MAX_PATH];
  char folder[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(system, loaded, MAX_PATH), 0u);
  ASSERT_GT(GetSystemDirectoryA(folder, MAX_PATH), 0u);
  // Wine puts its own library in place of the planted code but still names
  // the planted file as the one loaded: the path shows the search.
  EXPECT_EQ(_strnicmp(loaded, folder, strlen(folder)), 0) << loaded << " is not in " << folder;
  // Any other load by bare name in the process (the system's own libraries
  // do that) skips the program's folder as well.
  HMODULE byName = LoadLibraryA("riched20.dll");
  EXPECT_FALSE(IsPlanted(byName));
  if (byName != nullptr) FreeLibrary(byName);
  FreeLibrary(system);
}

}  // namespace

#endif
