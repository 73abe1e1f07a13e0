// A fresh folder under the system's temporary folder for each test, removed
// afterwards. Paths handed to the platform calls are joined with '\', which is
// what the logic writes on every platform.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/win.h"

// Gives each test a new folder under the system temporary folder and removes it afterwards. SetUp
// names the folder from two random_device values and creates it. Tests build paths with PathOf and
// write, read and probe files through the platform's Win32-style calls. TearDown first makes every
// entry writable so that read-only ones can be deleted, then removes the whole tree while ignoring
// errors.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random values are joined into the name, so tests that run at the same time are unlikely
    // to share a folder.
    Folder = std::filesystem::temp_directory_path() / ("tav_plat_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(Folder);
    Root = Folder.string();
  }
  void TearDown() override {
    std::error_code ignored;
    // Errors go to an error_code that is never checked, so a folder that is already gone or an
    // entry that cannot be changed does not fail the test during cleanup.
    for (auto& entry : std::filesystem::recursive_directory_iterator(Folder, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(Folder, ignored);
  }

  // Root + '\' + name.
  std::string PathOf(const std::string& name) const { return Root + "\\" + name; }

  void WriteFileBytes(const std::string& name, const std::string& bytes) {
    // CREATE_ALWAYS replaces any existing file, so each call leaves exactly the bytes given.
    HANDLE h = CreateFileA(PathOf(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A failed ASSERT returns from this helper only; the test goes on but is marked as failed.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
    CloseHandle(h);
  }

  std::string ReadFileBytes(const std::string& name) {
    HANDLE h = CreateFileA(PathOf(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // An unopenable file gives the text "<missing>", so a test can compare the result with
    // expected content without a separate existence check.
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    CloseHandle(h);
    return out;
  }

  // Any entry whose attributes can be read counts as existing, folders included.
  bool Exists(const std::string& name) const {
    return GetFileAttributesA(PathOf(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Folder is the filesystem path that SetUp creates and TearDown removes; Root is the same path
  // as a string, and PathOf joins names onto it with '\'.
  std::filesystem::path Folder;
  std::string Root;
};
