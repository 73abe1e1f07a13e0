#include "extract/output_files.h"

#include "extract/extract_options.h"
#include "platform/codepage.h"
#include "platform/error_state.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/stored_time.h"
#include "platform/strings.h"
#include "platform/texts.h"
#include "platform/ui_sink.h"

namespace tav {

namespace {

// Applies the prompt's rename answer to `path`: a bare name replaces only the
// name part, a name with a folder part replaces the whole path. False (path
// unchanged) when the result would not fit.
bool ApplyRename(char* path, const char* newName) {
  if (NamePartOf(newName) != newName) return CopyStringSafe(path, newName, kMaxPath);
  char renamed[kMaxPath];
  FolderPartOf(path, renamed, kMaxPath);
  if (!AppendStringSafe(renamed, newName, kMaxPath)) return false;
  CopyString(path, renamed);
  return true;
}

// Length of `folder` with its separator when `path` begins with it, else 0.
template <typename C>
size_t PrefixLength(const C* folder, const C* path) {
  size_t n = 0;
  for (; folder[n] != 0; n++)
    if (path[n] != folder[n]) return 0;
  if (n == 0) return 0;
  if (IsPathSeparator(path[n])) return n + 1;
  return IsPathSeparator(folder[n - 1]) ? n : 0;
}

bool FoldersAreLinkFree(const ExtractOptions& options, LinkFreeFolders& folders, const char* path,
                        const WCHAR* widePath) {
  const size_t wideFrom = UseWideName(widePath) ? BelowDestination(options, widePath) : 0;
  return folders.Check(path, widePath, BelowDestination(options, path), wideFrom);
}

}  // namespace

size_t BelowDestination(const ExtractOptions& options, const char* path) {
  return PrefixLength(options.DestFolder, path);
}

size_t BelowDestination(const ExtractOptions& options, const WCHAR* widePath) {
  if (options.WideDestFolder[0] != 0) return PrefixLength(options.WideDestFolder, widePath);
  // The wide destination is the narrow one converted, as the output names
  // are built.
  WCHAR folder[kMaxPath];
  if (options.DestFolder[0] == 0 || !AnsiToWide(options.DestFolder, folder, kMaxPath)) return 0;
  return PrefixLength(folder, widePath);
}

bool CreateOutput(const ExtractOptions& options, LinkFreeFolders& folders, FileObject* file, char* path,
                  uint32_t dosTime, int64_t unpackedSize, WCHAR* widePath, bool* declined) {
  *declined = false;
  bool shortNameChecked = false;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  // Every path tried, also one typed at the prompt, is checked before
  // anything is looked up or made along it.
  for (;;) {
    if (!FoldersAreLinkFree(options, folders, path, widePath)) return false;
    attributes = GetAttributes(path, widePath);
    if (attributes == INVALID_FILE_ATTRIBUTES) break;
    if (!shortNameChecked) {
      shortNameChecked = true;
      if (ResolveShortNameClash(path, widePath)) continue;
    }
    char answerName[kMaxPath];
    CopyString(answerName, path);
    char answer = AskReplace(answerName, kMaxPath, static_cast<uint32_t>(unpackedSize), dosTime);
    if (answer == 'Y') break;
    if (answer == 'R') {
      // An empty answer or one that does not fit leaves the path as it was,
      // and the prompt comes back for it.
      if (answerName[0] != 0 && ApplyRename(path, answerName) && widePath != nullptr) widePath[0] = 0;
      continue;
    }
    if (answer == 'C') Errors.Terminate(ExitUserBreak);
    // 'N', and any letter the prompt should never give, keep the existing file.
    *declined = true;
    return false;
  }
  // A link in the way is replaced by the new file or folder, never written
  // through (the file is created without following one either).
  if (IsLinkAttr(path, widePath, attributes) && !RemoveLink(path, widePath)) return false;
  if (file != nullptr && file->Create(path, widePath)) return true;
  // A read-only file in the way, or missing parent folders: clear the one,
  // make the others, and try once more.
  ClearAttributes(path, widePath);
  MakePath(path, widePath, true);
  if (file != nullptr) return file->Create(path, widePath);
  return DeleteFileByName(path, widePath);
}

bool ResolveShortNameClash(const char* path, const WCHAR* widePath) {
  FoundEntry found;
  if (!LookUpOne(path, found, widePath)) return false;
  if (found.Name[0] == 0 || found.ShortName[0] == 0) return false;
  const char* longName = NamePartOf(found.Name);
  if (CompareNoCase(longName, found.ShortName) == 0) return false;
  if (CompareNoCase(NamePartOf(path), found.ShortName) != 0) return false;

  char folder[kMaxPath];
  FolderPartOf(path, folder, kMaxPath);
  char tempName[kMaxPath];
  bool haveTemp = false;
  for (int n = 0; n < 10000; n += 123) {
    char number[16];
    FormatString(number, sizeof number, "rtmp%d", n);
    CopyString(tempName, folder);
    if (!AppendStringSafe(tempName, number, kMaxPath)) return false;
    if (!FileExists(tempName)) {
      haveTemp = true;
      break;
    }
  }
  if (!haveTemp) return false;
  if (!MoveFileA(found.Name, tempName)) return false;

  // A placeholder takes the short name while the file is renamed back, so the
  // file system gives the existing file a new short name.
  FileObject placeholder;
  bool placed = !FileExists(path) && placeholder.Create(path, nullptr);
  MoveFileA(tempName, found.Name);
  if (placed) placeholder.CloseAndDelete();
  return true;
}

bool CreateFolderEntry(const ExtractOptions& options, LinkFreeFolders& folders, char* path, WCHAR* widePath,
                       const EntryRecord& entry) {
  bool created = false;
  bool folderExisted = false;
  if (FoldersAreLinkFree(options, folders, path, widePath)) {
    created = MakeDirectory(path, widePath, entry.Attributes) == MakeDirOk;
    if (!created) {
      const DWORD attributes = GetAttributes(path, widePath);
      folderExisted = attributes != INVALID_FILE_ATTRIBUTES;
      if (folderExisted && (!IsDirectoryAttr(attributes) || IsLinkAttr(path, widePath, attributes))) {
        // A file or a link stands where the folder goes: the replace prompt
        // decides. A link to a folder is no folder of this destination.
        bool declined = false;
        CreateOutput(options, folders, nullptr, path, entry.DosTime, entry.UnpackedSize, widePath, &declined);
        folderExisted = false;
      }
      MakePath(path, widePath, true);
      created = MakeDirectory(path, widePath, entry.Attributes) == MakeDirOk;
    }
  }
  if (!created) {
    if (!folderExisted) {
      ReportError(LoadText(111), path);
      Errors.SetCode(ExitCreate);
      return false;
    }
    SetPathAttributes(path, widePath, entry.Attributes);
  }
  SetTimesByName(path, &entry.ModifiedTime, nullptr, nullptr);
  return true;
}

void PresizeOutput(FileObject& file, const EntryRecord& entry, int64_t archiveSize) {
  // Sizes come from the header and may be damaged: negative values and a
  // packed size whose product would overflow are left alone.
  int64_t packed = entry.PackedSize;
  int64_t unpacked = entry.UnpackedSize;
  if (packed <= 0 || unpacked <= 0 || packed > INT64_MAX / 2048) return;
  if (packed * 2048 <= unpacked) return;
  if (unpacked < 100000000 || archiveSize > packed) file.Preallocate(unpacked);
}

void FinishOutputFile(FileObject& file, const EntryRecord& entry) {
  // The file was pre-sized to the size the header claims; a stored entry whose
  // data area is shorter (and whose CRC matches those bytes) must not keep a
  // zero-filled tail, so the file ends where the written data ends.
  file.Truncate();
  file.SetTimes(&entry.ModifiedTime, nullptr, nullptr);
  file.Close();
  file.SetAttributes(entry.Attributes);
}

}  // namespace tav
