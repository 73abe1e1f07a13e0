/*
 * Carries out the path operations declared in fs.h, each choosing the wide or the narrow system
 * call by UseWideName. MakePath builds a path folder by folder through MakeDirectory, ignoring
 * each outcome. LinkFreeFolders::Check runs the FoldersAreReal template over the wide or narrow
 * path and caches the deepest real folder it found. DirectorySearch wraps
 * FindFirstFile/FindNextFile and turns each result into a FoundEntry through FillFromWide or
 * FillFromNarrow and FinishEntry, skipping "." and "..". LookUpOne fills a FoundEntry the same way
 * from a single search. Both choose the wide calls by WinNtVersion alone, not by UseWideName.
 */
#include "platform/fs.h"

#include <cstring>

#include "platform/codepage.h"
#include "platform/file_object.h"
#include "platform/strings.h"

DWORD GetAttributes(const char* name, const WCHAR* wideName) {
  return UseWideName(wideName) ? GetFileAttributesW(wideName) : GetFileAttributesA(name);
}

// Any failed attribute query counts as absent, whatever the reason for the failure.
bool FileExists(const char* name, const WCHAR* wideName) {
  return GetAttributes(name, wideName) != INVALID_FILE_ATTRIBUTES;
}

bool SetPathAttributes(const char* name, const WCHAR* wideName, DWORD attributes) {
  return (UseWideName(wideName) ? SetFileAttributesW(wideName, attributes) : SetFileAttributesA(name, attributes)) !=
         FALSE;
}

bool ClearAttributes(const char* name, const WCHAR* wideName) { return SetPathAttributes(name, wideName, 0); }

bool DeleteFileByName(const char* name, const WCHAR* wideName) {
  return (UseWideName(wideName) ? DeleteFileW(wideName) : DeleteFileA(name)) != FALSE;
}

bool IsLinkAttr(const char* name, const WCHAR* wideName, DWORD attributes) {
  if (!IsReparsePointAttr(attributes)) return false;
#ifdef _WIN32
  // The search reports the reparse tag; a name it cannot look up is taken
  // for a link.
  constexpr DWORD kNameSurrogateBit = 0x20000000;
  // Starting with the bit set means that a wildcard name, or one the search cannot find, is taken
  // for a link.
  DWORD tag = kNameSurrogateBit;
  if (UseWideName(wideName)) {
    WIN32_FIND_DATAW data;
    // A name with wildcards is not searched, since FindFirstFile would then report some other
    // matching entry.
    HANDLE search = HasWildcards(wideName) ? INVALID_HANDLE_VALUE : FindFirstFileW(wideName, &data);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      // For a reparse point, dwReserved0 of the search result holds its reparse tag.
      tag = data.dwReserved0;
    }
  } else {
    WIN32_FIND_DATAA data;
    HANDLE search = HasWildcards(name) ? INVALID_HANDLE_VALUE : FindFirstFileA(name, &data);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      tag = data.dwReserved0;
    }
  }
  return (tag & kNameSurrogateBit) != 0;
#else
  // The stand-in reports reparse points for symbolic links only.
  (void)name;
  (void)wideName;
  return true;
#endif
}

bool RemoveLink(const char* name, const WCHAR* wideName) {
  // A link to a folder is removed as a folder on Windows.
  if (DeleteFileByName(name, wideName)) return true;
  // Reached only when DeleteFile failed, whatever the reason, so a plain empty folder of that name
  // would be removed as well.
  return (UseWideName(wideName) ? RemoveDirectoryW(wideName) : RemoveDirectoryA(name)) != FALSE;
}

bool MakePrivateDirectory(const char* name) {
#ifdef _WIN32
  // The folders this is used for are made in the per-user temporary folder,
  // whose access rights the new folder inherits.
  return CreateDirectoryA(name, nullptr) != FALSE;
#else
  return CreatePrivateDirectoryA(name) != FALSE;
#endif
}

int MakeDirectory(const char* name, const WCHAR* wideName, DWORD attributes) {
  const BOOL created = UseWideName(wideName) ? CreateDirectoryW(wideName, nullptr) : CreateDirectoryA(name, nullptr);
  // The attributes are set only on a folder this call created. If setting them fails, the result
  // is still MakeDirOk.
  if (created) {
    SetPathAttributes(name, wideName, attributes);
    return MakeDirOk;
  }
  const DWORD error = GetLastError();
  // For example, creating "C:\x\y" where "C:\x" is missing fails with ERROR_PATH_NOT_FOUND and
  // yields MakeDirParentMissing.
  return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? MakeDirParentMissing : MakeDirFailed;
}

// Paths longer than the 1023 characters the system handles are walked over
// their first 1024 characters only, and never created whole.
void MakePath(const char* name, const WCHAR* wideName, bool skipLast) {
  if (UseWideName(wideName)) {
    WCHAR part[kMaxPath];
    char narrowPart[kMaxPath];
    const size_t wideLength = WideLength(wideName);
    const size_t narrowLength = name != nullptr ? std::strlen(name) : 0;
    for (size_t i = 0; i < wideLength && i < size_t(kMaxPath); i++) {
      // Each backslash after the first character ends a prefix. "C:\a\b" tries "C:" (its failure
      // is ignored), then "C:\a", and then the whole path at the end.
      if (wideName[i] != '\\' || i == 0) continue;
      std::memcpy(part, wideName, i * sizeof(WCHAR));
      part[i] = 0;
      // A narrow name at least as long as the wide one is cut at the same index. Otherwise the
      // narrow prefix is converted from the wide one. The wide prefix is non-empty, so
      // MakeDirectory uses the wide call either way.
      if (narrowLength >= wideLength) {
        std::memcpy(narrowPart, name, i);
        narrowPart[i] = 0;
      } else if (!WideToAnsi(part, narrowPart, kMaxPath)) {
        narrowPart[0] = 0;
      }
      MakeDirectory(narrowPart, part, 0);
    }
    // UseWideName guarantees a non-empty wide name here, so wideLength - 1 is a valid index.
    if (!skipLast && wideLength < size_t(kMaxPath) && !IsPathSeparator(wideName[wideLength - 1]))
      MakeDirectory(name, wideName, 0);
    return;
  }
  if (name == nullptr || *name == 0) return;
  char part[kMaxPath];
  const char* last = name;
  const char* p = name;
  // The walk steps with NextChar, so a trail byte equal to '\' is not taken for a separator.
  // `last` ends on the final character.
  for (; *p && p - name < kMaxPath; p = NextChar(p)) {
    last = p;
    if (*p != '\\' || p == name) continue;
    const size_t n = size_t(p - name);
    std::memcpy(part, name, n);
    part[n] = 0;
    MakeDirectory(part, nullptr, 0);
  }
  // The whole path is created only when the walk reached its terminator within kMaxPath
  // characters.
  if (!skipLast && *p == 0 && !IsPathSeparator(static_cast<uint8_t>(*last))) MakeDirectory(name, nullptr, 0);
}

namespace {

// The overload pairs let FoldersAreReal walk narrow and wide paths with the same code.
const char* NextOf(const char* p) { return NextChar(p); }
const WCHAR* NextOf(const WCHAR* p) { return p + 1; }
DWORD AttributesOf(const char* name) { return GetFileAttributesA(name); }
DWORD AttributesOf(const WCHAR* name) { return GetFileAttributesW(name); }
bool IsLinkAt(const char* name, DWORD attributes) { return IsLinkAttr(name, nullptr, attributes); }
bool IsLinkAt(const WCHAR* name, DWORD attributes) { return IsLinkAttr(nullptr, name, attributes); }

// The walk of LinkFreeFolders::Check for one width. `cached` / `cachedLength`
// is the folder remembered (updated to the deepest good folder found).
template <typename C>
bool FoldersAreReal(const C* path, size_t from, C* cached, size_t& cachedLength) {
  size_t start = from;
  if (cachedLength > 0) {
    bool below = true;
    for (size_t i = 0; i < cachedLength && below; i++) below = path[i] == cached[i];
    // The cached folder counts only when the path has a separator right after it. For cached
    // "D:\o\a" (length 6), "D:\o\a\b\f" starts at 7, so only "D:\o\a\b" is queried, while
    // "D:\o\ab\f" falls back to `from`.
    if (below && IsPathSeparator(path[cachedLength])) start = cachedLength + 1;
  }
  C folder[kMaxPath];
  // Whether the character before is a separator, told while walking (a
  // trail byte of the same value is none).
  bool afterSeparator = true;
  for (const C* p = path + start; *p != 0 && p - path < kMaxPath; p = NextOf(p)) {
    const size_t at = size_t(p - path);
    const bool separator = IsPathSeparator(*p);
    // Only the first separator of a run ends a folder, so "a\\b" checks "a" once. The final name
    // part has no separator after it and is never checked.
    const bool folderEnds = separator && !afterSeparator;
    afterSeparator = separator;
    if (!folderEnds) continue;
    std::memcpy(folder, path, at * sizeof(C));
    folder[at] = 0;
    const DWORD attributes = AttributesOf(folder);
    if (IsLinkAt(folder, attributes)) return false;
    // A missing folder, or a file where one should be: nothing below it
    // exists, and creating there fails by itself.
    if (!IsDirectoryAttr(attributes)) return true;
    // The copy takes the folder's terminator along. The cache grows only past folders proven to be
    // real folders, and a failed check leaves it unchanged.
    std::memcpy(cached, folder, (at + 1) * sizeof(C));
    cachedLength = at;
  }
  return true;
}

bool IsPlainAscii(const WCHAR* s) {
  for (; *s; s++)
    if (*s < 32 || *s > 127) return false;
  return true;
}

// Builds the entry from a wide search result; false when the full path would
// not fit the 1023 characters of the entry's buffers (such results are skipped).
bool FillFromWide(const WCHAR* mask, const WIN32_FIND_DATAW& data, FoundEntry& found) {
  // `folder` is the length of the mask up to its name part. For mask "C:\d\*.txt" it is 5, and the
  // found name "a.txt" gives "C:\d\a.txt".
  const size_t folder = size_t(NamePartOf(mask) - mask);
  const size_t nameLength = WideLength(data.cFileName);
  // The comparison is >= so that the terminator also fits in kMaxPath.
  if (folder + nameLength >= size_t(kMaxPath)) return false;
  std::memcpy(found.WideName, mask, folder * sizeof(WCHAR));
  std::memcpy(found.WideName + folder, data.cFileName, (nameLength + 1) * sizeof(WCHAR));
  // A name with no ANSI form makes the whole result fail, so NextMatch skips it.
  if (!WideToAnsi(found.WideName, found.Name, kMaxPath)) return false;
  WCHAR shortName[14];
  WideCopySafe(shortName, data.cAlternateFileName, 14);
  if (!WideToAnsi(shortName, found.ShortName, sizeof(found.ShortName))) found.ShortName[0] = 0;
  found.Size = (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  found.Attributes = data.dwFileAttributes;
  found.RawCreationTime = data.ftCreationTime;
  found.RawAccessTime = data.ftLastAccessTime;
  found.RawWriteTime = data.ftLastWriteTime;
  return true;
}

bool FillFromNarrow(const char* mask, const WIN32_FIND_DATAA& data, FoundEntry& found) {
  const size_t folder = size_t(NamePartOf(mask) - mask);
  const size_t nameLength = strnlen(data.cFileName, sizeof(data.cFileName));
  if (folder + nameLength >= size_t(kMaxPath)) return false;
  std::memcpy(found.Name, mask, folder);
  std::memcpy(found.Name + folder, data.cFileName, nameLength);
  found.Name[folder + nameLength] = 0;
  // Unlike the wide path, a failed conversion here keeps the entry and leaves its wide name empty.
  if (!AnsiToWide(found.Name, found.WideName, kMaxPath)) found.WideName[0] = 0;
  const size_t shortLength = strnlen(data.cAlternateFileName, sizeof(data.cAlternateFileName));
  // The short name is cut to 13 bytes so that the terminator always fits.
  const size_t shortKept = shortLength < sizeof(found.ShortName) ? shortLength : sizeof(found.ShortName) - 1;
  std::memcpy(found.ShortName, data.cAlternateFileName, shortKept);
  found.ShortName[shortKept] = 0;
  found.Size = (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  found.Attributes = data.dwFileAttributes;
  found.RawCreationTime = data.ftCreationTime;
  found.RawAccessTime = data.ftLastAccessTime;
  found.RawWriteTime = data.ftLastWriteTime;
  return true;
}

void FinishEntry(FoundEntry& found) {
  found.IsDirectory = (found.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Emptying the wide name of a plain ASCII name makes later UseWideName checks fall back to the
  // narrow name.
  if (IsPlainAscii(found.WideName)) found.WideName[0] = 0;
}

bool IsDotName(const char* path) {
  const char* name = NamePartOf(path);
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

void LinkFreeFolders::Forget() {
  Folder[0] = 0;
  WideFolder[0] = 0;
  Length = 0;
  From = 0;
  Wide = false;
}

bool LinkFreeFolders::Check(const char* name, const WCHAR* wideName, size_t from, size_t wideFrom) {
  const bool wide = UseWideName(wideName);
  const size_t start = wide ? wideFrom : from;
  // What is remembered was checked for another width or from another start:
  // folders above it may not have been looked at.
  if (wide != Wide || start != From) {
    Forget();
    Wide = wide;
    From = start;
  }
  if (wide) return FoldersAreReal(wideName, start, WideFolder, Length);
  // A narrow check without a narrow name fails rather than passing unchecked.
  return name != nullptr && FoldersAreReal(name, start, Folder, Length);
}

DirectorySearch::DirectorySearch() : FirstCall(true), SearchHandle(INVALID_HANDLE_VALUE) {
  Mask[0] = 0;
  WideMask[0] = 0;
}

DirectorySearch::~DirectorySearch() {
  if (SearchHandle != INVALID_HANDLE_VALUE) FindClose(SearchHandle);
}

void DirectorySearch::SetPattern(const char* mask) {
  // A search still open from an earlier pattern is closed, not leaked.
  if (SearchHandle != INVALID_HANDLE_VALUE) FindClose(SearchHandle);
  SearchHandle = INVALID_HANDLE_VALUE;
  FirstCall = true;
  // Clearing both masks on a failed copy or conversion makes NextMatch return false at once.
  if (!CopyStringSafe(Mask, mask, kMaxPath) || !AnsiToWide(Mask, WideMask, kMaxPath)) {
    Mask[0] = 0;
    WideMask[0] = 0;
  }
}

bool DirectorySearch::NextMatch(FoundEntry& found) {
  if (Mask[0] == 0) return false;
  const bool wide = WinNtVersion() != 0;
  for (;;) {
    bool filled;
    if (wide) {
      WIN32_FIND_DATAW data;
      if (FirstCall) {
        FirstCall = false;
        SearchHandle = FindFirstFileW(WideMask, &data);
        if (SearchHandle == INVALID_HANDLE_VALUE) return false;
      } else if (SearchHandle == INVALID_HANDLE_VALUE || !FindNextFileW(SearchHandle, &data)) {
        return false;
      }
      filled = FillFromWide(WideMask, data, found);
    } else {
      WIN32_FIND_DATAA data;
      if (FirstCall) {
        FirstCall = false;
        SearchHandle = FindFirstFileA(Mask, &data);
        if (SearchHandle == INVALID_HANDLE_VALUE) return false;
      } else if (SearchHandle == INVALID_HANDLE_VALUE || !FindNextFileA(SearchHandle, &data)) {
        return false;
      }
      filled = FillFromNarrow(Mask, data, found);
    }
    // Skipped results, including dot entries and over-long paths, loop on to the next match
    // instead of ending the search.
    if (!filled || IsDotName(found.Name)) continue;
    FinishEntry(found);
    return true;
  }
}

bool LookUpOne(const char* name, FoundEntry& found, const WCHAR* wideName) {
  // Wildcards are refused because FindFirstFile would return the first file they match, not the
  // named one.
  if (HasWildcards(name, wideName)) return false;
  bool filled;
  if (WinNtVersion() != 0) {
    WCHAR converted[kMaxPath];
    const WCHAR* mask = wideName;
    // Without a usable wide name, the narrow one is converted so the wide call can still be used.
    if (mask == nullptr || *mask == 0) {
      if (!AnsiToWide(name, converted, kMaxPath)) return false;
      mask = converted;
    }
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(mask, &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    // The folder part of the result comes from the name looked up, so the result keeps the
    // caller's own path.
    filled = FillFromWide(mask, data, found);
  } else {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(name, &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    filled = FillFromNarrow(name, data, found);
  }
  if (!filled) return false;
  FinishEntry(found);
  return true;
}
