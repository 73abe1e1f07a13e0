#include "extract/extraction_run.h"

#include "extract/output_files.h"
#include "extract/service_blocks.h"
#include "platform/codepage.h"
#include "platform/error_state.h"
#include "platform/file_object.h"
#include "platform/fs.h"
#include "platform/strings.h"
#include "platform/texts.h"
#include "platform/ui_sink.h"

namespace tav {

namespace {

bool IsOpen(const FileObject& file) { return file.Handle != INVALID_HANDLE_VALUE; }

bool EndsWithSeparator(const char* path) {
  size_t n = StringLength(path);
  return n > 0 && IsPathSeparator(static_cast<unsigned char>(*LastCharOf(path)));
}

bool EndsWithSeparator(const WCHAR* path) {
  size_t n = WideLength(path);
  return n > 0 && IsPathSeparator(path[n - 1]);
}

}  // namespace

ExtractOptions::~ExtractOptions() { ZeroSecret(Password, sizeof Password); }

bool MatchEntry(ExtractOptions& options, const char* name) {
  // No mask at all is taken as "*", the mask of a plain extraction.
  bool selected = false;
  bool anyMask = false;
  const char* mask = nullptr;
  options.FileMasks.RestartReading();
  while (options.FileMasks.NextText(&mask, nullptr)) {
    anyMask = true;
    if (MatchMask(mask, name)) {
      selected = true;
      break;
    }
  }
  if (!anyMask) selected = MatchMask("*", name);
  if (!selected) return false;
  options.ExclusionMasks.RestartReading();
  while (options.ExclusionMasks.NextText(&mask, nullptr)) {
    if (MatchMask(mask, name)) return false;
  }
  return true;
}

ExtractionRun::ExtractionRun(ExtractOptions& options) : Decoder(*this), Options(options) {}

ExtractionRun::~ExtractionRun() { ZeroSecret(Password, sizeof Password); }

void ExtractionRun::RunExtraction(ExtractOptions& options) {
  PasswordRefused = false;
  CommandLetter = options.Command;
  Folders.Forget();
  options.ArchiveNames.RestartReading();
  while (options.ArchiveNames.CopyNextText(ArchiveName, WideArchiveName, kMaxPath)) ExtractOneArchive(options);
  // A run the user stopped before its first entry was finished ends as stopped
  // (255 at the end of the run), not as "nothing to extract".
  if (FilesExtracted == 0 && options.Command != 'I' && StopState == StopStateValue::Running) {
    // Text 835 is not in the string table: nothing is shown, only the code.
    if (!PasswordRefused) ReportError(LoadText(835));
    Errors.SetCode(ExitWarning);
  }
}

void ExtractionRun::ExtractOneArchive(ExtractOptions& options) {
  ArchiveReader reader;
  reader.UsePasswordBuffer(options.Password);
  const WCHAR* wideName = WideArchiveName[0] != 0 ? WideArchiveName : nullptr;
  if (!reader.OpenOrReport(ArchiveName, wideName)) {
    Errors.SetCode(ExitOpen);
    return;
  }
  if (!reader.OpenArchive(true)) {
    if (ExtensionIs(ArchiveName, "tav")) Errors.SetCode(ExitWarning);
    return;
  }
  // A wrong password for encrypted headers closes the archive inside OpenArchive.
  if (!IsOpen(reader)) return;

  VolumeSize = reader.Length();
  if (options.Password[0] != 0) CopyStringSafe(Password, options.Password, sizeof Password);
  ContinuesInNext = false;
  LastEntryReady = false;
  StopAtNextFile = false;
  while (ExtractEntry(options, reader, reader.ReadBlock())) {
  }
  // The pipe must not point at the reader once it is gone.
  Source = nullptr;
  Output = nullptr;
}

bool ExtractionRun::SwitchVolumeBetweenEntries(ArchiveReader& reader) {
  if (!reader.NextVolume(nullptr)) return false;
  VolumeSize = reader.Length();
  return true;
}

bool ExtractionRun::AskEntryPassword() { return AskPassword(Password, sizeof Password, DisplayName); }

bool ExtractionRun::ExtractEntry(ExtractOptions& options, ArchiveReader& reader, int headerSize) {
  if (headerSize == 0) {
    if (!ContinuesInNext) return false;
    if (!SwitchVolumeBetweenEntries(reader)) {
      Errors.SetCode(ExitWarning);
      return false;
    }
    StopAtNextFile = false;
  }
  switch (reader.LastBlockType) {
    case BlockFile:
      return ExtractFileBlock(options, reader);
    case 0x76:
    case 0x79:
      StopAtNextFile = true;
      reader.SeekToNextBlock();
      return true;
    case BlockService:
      if (CompareStrings(reader.ServiceRecord.NarrowName, "AV") == 0) StopAtNextFile = true;
      if (LastEntryReady) ApplyServiceBlock(options, reader, DestName, WideDestName[0] != 0 ? WideDestName : nullptr);
      reader.SeekToNextBlock();
      return true;
    case BlockEnd:
      if ((reader.EndRecord.BlockFlags & EndNextVolume) == 0) return false;
      if (!SwitchVolumeBetweenEntries(reader)) {
        Errors.SetCode(ExitWarning);
        return false;
      }
      StopAtNextFile = false;
      reader.SeekOrFail(reader.BlockStart, FILE_BEGIN);
      return true;
    default:
      reader.SeekToNextBlock();
      return true;
  }
}

bool ExtractionRun::BuildDestNames(const ExtractOptions& options, const WCHAR* cleanWide) {
  DestName[0] = 0;
  WideDestName[0] = 0;
  bool needSeparator = options.DestFolder[0] != 0 && !EndsWithSeparator(options.DestFolder);
  if (!CopyStringSafe(DestName, options.DestFolder, kMaxPath)) return false;
  if (needSeparator && !AppendStringSafe(DestName, "\\", kMaxPath)) return false;
  if (!AppendStringSafe(DestName, DisplayName, kMaxPath)) return false;
  if (cleanWide == nullptr || cleanWide[0] == 0) return true;

  if (options.WideDestFolder[0] != 0) {
    if (!WideCopySafe(WideDestName, options.WideDestFolder, kMaxPath)) return false;
  } else if (options.DestFolder[0] != 0 && !AnsiToWide(options.DestFolder, WideDestName, kMaxPath)) {
    return false;
  }
  if (WideDestName[0] != 0 && !EndsWithSeparator(WideDestName) && !WideAppendSafe(WideDestName, WTEXT("\\"), kMaxPath))
    return false;
  return WideAppendSafe(WideDestName, cleanWide, kMaxPath);
}

bool ExtractionRun::OutputNameValid(const ExtractOptions& options) const {
  if (UseWideName(WideDestName)) return IsValidFileName(WideDestName + BelowDestination(options, WideDestName));
  return IsValidFileName(DestName + BelowDestination(options, DestName));
}

// Only the part below the destination is repaired: the destination is the
// user's. Its first component never has a ':' second (CleanPath took any
// drive away), so FixFileName leaves no ':' in it.
bool ExtractionRun::RepairOutputName(const ExtractOptions& options) {
  const size_t below = BelowDestination(options, DestName);
  FixFileName(DestName + below, true);
  WideDestName[0] = 0;
  return !kDeviceNamesReserved || PrefixDeviceNames(DestName + below, int(kMaxPath - below));
}

bool ExtractionRun::FolderNameUsable(const ExtractOptions& options) {
  if (!kDeviceNamesReserved || OutputNameValid(options)) return true;
  ReportError(LoadText(111), DestName);
  Errors.SetCode(ExitCreate);
  return RepairOutputName(options);
}

bool ExtractionRun::ExtractFileBlock(ExtractOptions& options, ArchiveReader& reader) {
  LastEntryReady = false;
  if (StopAtNextFile) return false;
  EntryRecord& entry = reader.EntryRecord;

  OemToAnsi(entry.NarrowName, entry.NarrowName);
  CopyStringSafe(DisplayName, entry.NarrowName, kMaxPath);
  bool selected = MatchEntry(options, DisplayName);

  WCHAR cleanWide[kMaxPath];
  cleanWide[0] = 0;
  if (entry.HasFlag(FileUnicodeName) && entry.WideName[0] != 0) {
    CleanPath(entry.WideName, cleanWide, kMaxPath);
    char ansiName[kMaxPath];
    if (WideToAnsi(cleanWide, ansiName, kMaxPath) && IsValidFileName(ansiName))
      CopyStringSafe(DisplayName, ansiName, kMaxPath);
  }
  char cleaned[kMaxPath];
  CleanPath(DisplayName, cleaned, kMaxPath);
  CopyString(DisplayName, cleaned);

  // Labels and folders carry no data; moving to the next block (rather than
  // reading on from the end of the header) keeps a damaged size from making
  // the loop read data bytes as headers.
  if (entry.IsVolumeLabel()) {
    reader.SeekToNextBlock();
    return true;
  }
  // A name that cleans down to nothing would name the destination itself.
  if (entry.HasFlag(FileNeverExtract) || DisplayName[0] == 0) selected = false;
  if (entry.HostSystem > HostWin32) entry.Attributes = entry.IsDirectory() ? 0x10 : 0x20;
  ContinuesInNext = entry.HasFlag(FileContinuesInNext);
  VolumeSwitchFailed = false;
  // Unsigned arithmetic: a damaged size must not make the subtraction overflow.
  reader.SeekOrFail(static_cast<int64_t>(uint64_t(reader.NextBlock) - uint64_t(entry.PackedSize)), FILE_BEGIN);

  bool skip = false;
  if (!selected) {
    if (!reader.SolidArchive) {
      reader.SeekToNextBlock();
      return true;
    }
    skip = true;
  }
  if (!ReportEntry(DisplayName, skip)) return false;

  if (entry.HasFlag(FileEncrypted) && Password[0] == 0 && !AskEntryPassword()) {
    LogError(nullptr);
    LogError(LoadText(115), DisplayName);
    PasswordRefused = true;
    // The rest of the archive is left unread: even when folders before this
    // entry were made, the run did not do its work and must not end as a
    // success. A cancelled prompt ends as stopped (255) instead.
    if (StopState == StopStateValue::Running) Errors.SetCode(ExitWarning);
    return false;
  }

  bool write = !skip && !entry.HasFlag(FileContinuedFromPrevious);
  if (write && !BuildDestNames(options, cleanWide)) {
    // A path that does not fit is not cut: a cut path would name another file.
    Errors.ReportCreateError(DisplayName);
    Errors.SetCode(ExitCreate);
    write = false;
  }
  if (entry.UnpackVersion != 29 && entry.UnpackVersion != 36 && entry.PackMethod != MethodStore) {
    ReportError(LoadText(108), DisplayName);
    write = false;
    Errors.SetCode(ExitWarning);
  }

  if (entry.IsDirectory()) {
    if (write) {
      FilesExtracted++;
      if (!options.TestOnly && FolderNameUsable(options) &&
          CreateFolderEntry(options, Folders, DestName, WideDestName, entry))
        LastEntryReady = true;
    }
    reader.SeekToNextBlock();
    return true;
  }

  FileObject output;
  bool realOutput = write && !options.TestOnly;
  if (realOutput) {
    bool declined = false;
    // Where Windows would take a name for a device or a stream, the name is
    // repaired below before the file system ever sees it.
    bool created = (!kDeviceNamesReserved || OutputNameValid(options)) &&
                   CreateOutput(options, Folders, &output, DestName, entry.DosTime, entry.UnpackedSize, WideDestName,
                                &declined);
    if (!created && !declined) {
      Errors.ReportCreateError(DestName);
      Errors.SetCode(ExitCreate);
      // The narrow name is the one the retry uses.
      const size_t below = BelowDestination(options, DestName);
      const bool invalid = !OutputNameValid(options) || !IsValidFileName(DestName + below);
      if (invalid && RepairOutputName(options)) {
        created = CreateOutput(options, Folders, &output, DestName, entry.DosTime, entry.UnpackedSize, WideDestName,
                               &declined);
        if (!created && !declined) Errors.ReportCreateError(DestName);
      }
    }
    realOutput = created;
    write = realOutput;
  }

  bool processed = write || reader.SolidArchive;
  if (processed) {
    if (!write) skip = true;
    if (!skip) {
      if (realOutput && output.IsDevice()) Errors.WriteFailed(DestName);
      FilesExtracted++;
    }
    UnpackedBytes = 0;
    UnpackedCrc = 0xFFFFFFFFu;
    PackedCrc = 0xFFFFFFFFu;
    if (entry.HasFlag(FileEncrypted)) {
      SetDecryption(entry.UnpackVersion, Password, entry.UnpackVersion >= 36,
                    entry.HasFlag(FileHasSalt) ? entry.Salt : nullptr);
    } else {
      DecryptionVersion = 0;
    }
    PackedRemaining = entry.PackedSize;
    Source = &reader;
    Output = realOutput ? &output : nullptr;
    HeaderOverride = nullptr;
    NoOutput = !realOutput;
    SkipMode = skip;
    if (realOutput && !reader.BrokenHeader) PresizeOutput(output, entry, VolumeSize);

    if (!entry.HasFlag(FileContinuedFromPrevious)) {
      if (entry.PackMethod == MethodStore) {
        CopyStored(entry.UnpackedSize);
      } else {
        Decoder.TargetSize = static_cast<uint64_t>(entry.UnpackedSize);
        Decoder.Decode(entry.UnpackVersion, entry.HasFlag(FileSolidEntry));
      }
    }
    Output = nullptr;
    if (IsOpen(reader)) reader.SeekToNextBlock();

    if (!skip) {
      // Data that could not be read to its end (the next volume was missing
      // or was not this entry's) is never good, whatever its CRC says.
      bool good = !VolumeSwitchFailed && UnpackedCrc == ~entry.DataCrc;
      if (!good) {
        ReportError(LoadText(entry.HasFlag(FileEncrypted) ? 112 : 113), DisplayName);
        Errors.SetCode(ExitCrc);
      } else if (realOutput) {
        FinishOutputFile(output, entry);
        LastEntryReady = true;
      }
    }
  }
  // A created output that was not finished is deleted when `output` goes away.
  // An entry decoded only to keep a solid stream in step has no CRC check of
  // its own: a volume missing there still must not end the run as a success.
  if (VolumeSwitchFailed) Errors.SetCode(ExitWarning);
  if (VolumeSwitchFailed || !IsOpen(reader)) return false;
  if (!processed) reader.SeekToNextBlock();
  return true;
}

}  // namespace tav
