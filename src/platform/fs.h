// File-system operations on paths. Each takes a narrow (ANSI) name and an
// optional wide one; the wide call is used on the NT family when the wide name
// is given and not empty, else the narrow call (the same rule as FileObject).
#pragma once

#include <cstdint>

#include "platform/paths.h"
#include "platform/win.h"

bool FileExists(const char* name, const WCHAR* wideName = nullptr);
DWORD GetAttributes(const char* name, const WCHAR* wideName = nullptr);
bool SetPathAttributes(const char* name, const WCHAR* wideName, DWORD attributes);
bool ClearAttributes(const char* name, const WCHAR* wideName = nullptr);
inline bool IsDirectoryAttr(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
bool DeleteFileByName(const char* name, const WCHAR* wideName = nullptr);
// GetFileAttributes does not follow a link or other reparse point: its own
// attributes carry this bit.
inline bool IsReparsePointAttr(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
// Whether the object at the name, whose attributes are given, is a link that
// stands for another name (a symbolic link, a junction, a mount point).
// Other reparse points, such as the placeholders of folders synchronised
// with a cloud store, are the files and folders themselves. One directory
// look-up, and only for a reparse point.
bool IsLinkAttr(const char* name, const WCHAR* wideName, DWORD attributes);
// Removes a link (to a file or to a folder) itself, never what it points at.
bool RemoveLink(const char* name, const WCHAR* wideName = nullptr);
// Creates a folder that only the current user may enter; fails when anything
// of that name exists already (also a link), so a folder somebody else made
// in its place is never taken for one's own.
bool MakePrivateDirectory(const char* name);

// Outcomes of MakeDirectory.
enum MakeDirectoryResult : int { MakeDirOk = 0, MakeDirFailed = 1, MakeDirParentMissing = 2 };
// CreateDirectory; on success sets `attributes` and returns 0. On failure 2
// when a parent folder is missing, else 1.
int MakeDirectory(const char* name, const WCHAR* wideName, DWORD attributes);
// Creates every missing folder of a path (at each '\'); the whole path too
// unless `skipLast` is set or the path ends with a separator. Outcomes of the
// single folders are ignored.
void MakePath(const char* name, const WCHAR* wideName, bool skipLast);

// Tells whether the folders of output paths below their destination are real
// folders, not links or other reparse points that would take output
// elsewhere. The deepest folder found good is remembered, so the files of one
// folder cost no file-system call after the first; one object serves one
// extraction run.
class LinkFreeFolders {
 public:
  LinkFreeFolders() { Forget(); }
  // True when no existing folder of the path, from the character `from` on
  // (the part below the destination) up to its name part, is a link. Folders
  // that do not exist yet pass: they are made as real ones. The wide path is
  // checked when the wide calls use it (the rule of FileObject), else the
  // narrow one, with `wideFrom` or `from`.
  bool Check(const char* name, const WCHAR* wideName, size_t from, size_t wideFrom);
  void Forget();

 private:
  char Folder[kMaxPath];
  WCHAR WideFolder[kMaxPath];
  size_t Length;      // of the folder remembered, 0 for none
  size_t From;        // where its checked part began
  bool Wide;          // the folder is the wide one
};

// One result of a directory search.
struct FoundEntry {
  char Name[kMaxPath] = {};        // mask's folder part + found name
  WCHAR WideName[kMaxPath] = {};   // the same, wide; empty for plain ASCII names
  int64_t Size = 0;
  DWORD Attributes = 0;
  bool IsDirectory = false;
  char ShortName[14] = {};         // the alternate 8.3 name, narrow
  FILETIME RawCreationTime = {};
  FILETIME RawAccessTime = {};
  FILETIME RawWriteTime = {};
};

class DirectorySearch {
 public:
  DirectorySearch();
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Stores the mask (and its wide form) for a new search. A mask that does not
  // fit 1023 characters is refused: the search then finds nothing.
  void SetPattern(const char* mask);
  // The next match other than "." and ".."; false when the search has ended.
  // A result whose full path (mask folder + name) would not fit 1023
  // characters is skipped rather than cut into the name of another file.
  bool NextMatch(FoundEntry& found);

 private:
  char Mask[kMaxPath];
  WCHAR WideMask[kMaxPath];
  bool FirstCall;
  HANDLE SearchHandle;
};

// One lookup of a name without wildcards (false for a name with wildcards or
// one that does not exist).
bool LookUpOne(const char* name, FoundEntry& found, const WCHAR* wideName = nullptr);
