/*
 * Tests the file system helpers, namely folder creation, attributes, deletion, directory searches,
 * single-name lookup and, on POSIX, the link check, inside a fresh folder under the system
 * temporary folder. Paths are written with backslashes even on POSIX; only the link test builds
 * native '/' paths for its symlink calls. SetUp fills the lead-byte table before any path call and
 * creates the folder with MakeDirectory. TearDown removes the folder with RemoveTree, which itself
 * relies on DirectorySearch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_object.h"
#include "platform/fs.h"
#include "platform/strings.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Collects every entry first and deletes only after the search object is gone, so the folder does
// not change while it is being listed. NextMatch yields full paths, so the names are used
// directly. Attributes are cleared before each delete because read-only files cannot be deleted,
// then subfolders recurse and the emptied folder is removed last.
void RemoveTree(const std::string& folder) {
  std::vector<std::string> files, folders;
  {
    DirectorySearch search;
    search.SetPattern((folder + "\\*").c_str());
    FoundEntry found;
    while (search.NextMatch(found)) (found.IsDirectory ? folders : files).push_back(found.Name);
  }
  for (const std::string& f : files) {
    ClearAttributes(f.c_str());
    DeleteFileByName(f.c_str());
  }
  for (const std::string& f : folders) RemoveTree(f);
  RemoveDirectoryA(folder.c_str());
}

// A fresh folder under the system's temporary folder for each test.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Path parsing consults the process-wide lead-byte table to tell trail bytes from separators,
    // so it is filled before the first path call.
    BuildLeadByteTable(LeadByteTable);
    char temp[kMaxPath];
    ASSERT_NE(GetTempPathA(kMaxPath, temp), 0u);
    std::string base = temp;
    // A separator is added only when the temporary path lacks one, so the root never has a doubled
    // separator.
    if (!base.empty() && !IsPathSeparator(static_cast<uint8_t>(base.back()))) base += "\\";
    std::random_device seed;
    // A random value and the tick count make the folder name unique per run; if the name already
    // existed, MakeDirectory would not return MakeDirOk and SetUp fails.
    Root = base + "tav_fs_" + std::to_string(seed()) + std::to_string(GetTickCount());
    ASSERT_EQ(MakeDirectory(Root.c_str(), nullptr, 0), MakeDirOk) << Root;
  }
  void TearDown() override { RemoveTree(Root); }

  std::string Path(const std::string& relative) const { return Root + "\\" + relative; }

  // Writes test data with the raw Win32 calls and CREATE_ALWAYS, so the setup does not go through
  // the file code under test.
  void WriteFile(const std::string& relative, const std::string& content) {
    HANDLE h = CreateFileA(Path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << relative;
    DWORD written = 0;
    ::WriteFile(h, content.data(), DWORD(content.size()), &written, nullptr);
    CloseHandle(h);
  }

  // The order in which entries come back is not fixed, so only the names are sorted; entries, when
  // asked for, keep the order in which they were found.
  std::vector<std::string> Search(const std::string& mask, std::vector<FoundEntry>* entries = nullptr) {
    DirectorySearch search;
    search.SetPattern(mask.c_str());
    std::vector<std::string> names;
    FoundEntry found;
    while (search.NextMatch(found)) {
      names.push_back(found.Name);
      if (entries != nullptr) entries->push_back(found);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Root;
};

}  // namespace

// An existing target gives MakeDirFailed, while a missing parent gives the separate
// MakeDirParentMissing, and the parent is not created.
TEST_F(FsTest, MakeDirectoryTellsAMissingParentApart) {
  EXPECT_EQ(MakeDirectory(Path("new").c_str(), nullptr, 0), MakeDirOk);
  EXPECT_TRUE(IsDirectoryAttr(GetAttributes(Path("new").c_str())));
  EXPECT_EQ(MakeDirectory(Path("new").c_str(), nullptr, 0), MakeDirFailed);
  EXPECT_EQ(MakeDirectory(Path("missing\\child").c_str(), nullptr, 0), MakeDirParentMissing);
  EXPECT_FALSE(FileExists(Path("missing").c_str()));
}

// With true, the last component is a file name and only the folders above it are made; with false,
// every component becomes a folder. The wide call adds a component with U+00E9 to test the path
// given only in wide form.
TEST_F(FsTest, MakePathCreatesEveryMissingFolder) {
  MakePath(Path("a\\b\\c\\file.txt").c_str(), nullptr, true);
  EXPECT_TRUE(IsDirectoryAttr(GetAttributes(Path("a\\b\\c").c_str())));
  EXPECT_FALSE(FileExists(Path("a\\b\\c\\file.txt").c_str()));

  MakePath(Path("x\\y").c_str(), nullptr, false);
  EXPECT_TRUE(IsDirectoryAttr(GetAttributes(Path("x\\y").c_str())));

  const WCHAR suffix[] = {'\\', 'w', 0x00e9, '\\', 'z', 0};
  WCHAR wide[kMaxPath];
  ASSERT_TRUE(AnsiToWide(Root.c_str(), wide, kMaxPath));
  WideAppend(wide, suffix);
  MakePath(nullptr, wide, false);
  EXPECT_TRUE(IsDirectoryAttr(GetAttributes(nullptr, wide)));
}

TEST_F(FsTest, AttributesExistenceAndDeletion) {
  WriteFile("f.txt", "hello");
  const std::string f = Path("f.txt");
  EXPECT_TRUE(FileExists(f.c_str()));
  EXPECT_FALSE(IsDirectoryAttr(GetAttributes(f.c_str())));
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so IsDirectoryAttr must
  // treat it as not a directory.
  EXPECT_FALSE(IsDirectoryAttr(INVALID_FILE_ATTRIBUTES));
  ASSERT_TRUE(SetPathAttributes(f.c_str(), nullptr, FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetAttributes(f.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(DeleteFileByName(f.c_str()));  // read-only files stay
  ASSERT_TRUE(ClearAttributes(f.c_str()));
  EXPECT_TRUE(DeleteFileByName(f.c_str()));
  EXPECT_FALSE(FileExists(f.c_str()));
  EXPECT_EQ(GetAttributes(f.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Entries carry full paths, leave out the dot entries, and report size and the directory flag.
// WideName is filled only for the name with a byte above 0x7F. A missing folder, an empty mask and
// a 2000-character mask all give an empty result.
TEST_F(FsTest, DirectorySearchYieldsFullPathsWithoutDotEntries) {
  WriteFile("a.txt", "12345");
  WriteFile("b.dat", "");
  WriteFile("caf\xE9.txt", "x");
  ASSERT_EQ(MakeDirectory(Path("sub").c_str(), nullptr, 0), MakeDirOk);

  std::vector<FoundEntry> entries;
  EXPECT_EQ(Search(Path("*"), &entries),
            (std::vector<std::string>{Path("a.txt"), Path("b.dat"), Path("caf\xE9.txt"), Path("sub")}));
  for (const FoundEntry& e : entries) {
    // Reduces each full path to its last component so the per-name checks below can compare short
    // names.
    const std::string name = NamePartOf(e.Name);
    EXPECT_EQ(e.IsDirectory, name == "sub") << name;
    if (name == "a.txt") {
      EXPECT_EQ(e.Size, 5);
    }
    // Only names outside plain ASCII carry a wide form.
    if (name == "caf\xE9.txt") {
      EXPECT_NE(WideFindChar(e.WideName, WCHAR(0x00e9)), nullptr);
    } else {
      EXPECT_EQ(e.WideName[0], 0) << name;
    }
  }
  EXPECT_EQ(Search(Path("*.txt")), (std::vector<std::string>{Path("a.txt"), Path("caf\xE9.txt")}));
  EXPECT_TRUE(Search(Path("nothing\\*")).empty());
  EXPECT_TRUE(Search("").empty());
  EXPECT_TRUE(Search(std::string(2000, 'm')).empty());  // a mask that does not fit finds nothing
}

#ifndef _WIN32
// The older family has no wide calls; the POSIX stand-in can report it.
TEST_F(FsTest, DirectorySearchOnTheOlderFamilyUsesNarrowCalls) {
  WriteFile("caf\xE9.txt", "x");
  // The family answer is cached, so the cache is reset after setting TAV_WINVER and again after
  // removing it; otherwise later tests would see the wrong family. Even through the narrow calls,
  // WideName must hold the converted name.
  setenv("TAV_WINVER", "0", 1);
  ResetWinNtVersionCache();
  std::vector<FoundEntry> entries;
  const auto names = Search(Path("*"), &entries);
  unsetenv("TAV_WINVER");
  ResetWinNtVersionCache();
  ASSERT_EQ(names, (std::vector<std::string>{Path("caf\xE9.txt")}));
  EXPECT_NE(WideFindChar(entries[0].WideName, WCHAR(0x00e9)), nullptr);
}
#endif

// LookUpOne succeeds only for one existing name: a wildcard mask fails even though one.txt would
// match it, and so does a missing name.
TEST_F(FsTest, LookUpOneFindsExactlyOneName) {
  WriteFile("one.txt", "abc");
  FoundEntry found;
  ASSERT_TRUE(LookUpOne(Path("one.txt").c_str(), found));
  EXPECT_EQ(std::string(found.Name), Path("one.txt"));
  EXPECT_EQ(found.Size, 3);
  EXPECT_FALSE(found.IsDirectory);
  EXPECT_FALSE(LookUpOne(Path("*.txt").c_str(), found));
  EXPECT_FALSE(LookUpOne(Path("two.txt").c_str(), found));
}

#ifndef _WIN32
// Links below the destination: found in any folder of the path, also below a
// folder already found good; the destination itself and folders not made
// yet pass.
TEST_F(FsTest, LinkFreeFoldersFindsLinksBelowTheDestinationOnly) {
  // The trailing separator makes b a folder too; l is a link to a, and linked is a link to dest
  // itself.
  MakePath(Path("dest\\a\\b\\").c_str(), nullptr, false);
  std::string native = Root + "/";
  std::replace(native.begin(), native.end(), '\\', '/');
  ASSERT_EQ(symlink((native + "dest/a").c_str(), (native + "dest/l").c_str()), 0);
  ASSERT_EQ(symlink((native + "dest").c_str(), (native + "linked").c_str()), 0);
  // below is the length of the destination prefix, so Check looks only at the folders after it.
  const size_t below = Path("dest\\").size();

  LinkFreeFolders folders;
  // f need not exist; only the folders before the last component are checked.
  EXPECT_TRUE(folders.Check(Path("dest\\a\\b\\f").c_str(), nullptr, below, 0));
  EXPECT_TRUE(folders.Check(Path("dest\\a\\b\\new\\deeper\\f").c_str(), nullptr, below, 0));
  EXPECT_FALSE(folders.Check(Path("dest\\l\\f").c_str(), nullptr, below, 0));
  EXPECT_FALSE(folders.Check(Path("dest\\l\\b\\f").c_str(), nullptr, below, 0));
  // A link made below a folder that was found good is still found.
  ASSERT_EQ(symlink((native + "dest/a").c_str(), (native + "dest/a/b/inner").c_str()), 0);
  EXPECT_FALSE(folders.Check(Path("dest\\a\\b\\inner\\f").c_str(), nullptr, below, 0));
  // The link at the name itself is the caller's matter.
  EXPECT_TRUE(folders.Check(Path("dest\\l").c_str(), nullptr, below, 0));
  // The destination is the user's: a link there is used.
  EXPECT_TRUE(folders.Check(Path("linked\\a\\f").c_str(), nullptr, Path("linked\\").size(), 0));
  // Checked from the start, every folder counts.
  folders.Forget();
  // With a prefix length of 0, linked is itself a folder below the start and is found as a link.
  EXPECT_FALSE(folders.Check(Path("linked\\a\\f").c_str(), nullptr, 0, 0));

  // unlink removes the links themselves, not the folders they point to.
  for (const char* link : {"dest/l", "linked", "dest/a/b/inner"}) unlink((native + link).c_str());
}
#endif
