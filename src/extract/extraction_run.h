// A whole extraction: tav::ExtractionRun(options).Run(); the outcome is in Errors.ExitCode.
//
// ExtractionRun walks the blocks of every archive named by the options and
// decides per block what happens: which entries are written, skipped, or
// decoded without output to keep a solid stream in step, when the archive
// ends, and which messages and exit codes result. It is the packed-data pipe
// of the run, extended with the run's decoder and state.
#pragma once

#include <cstdint>

#include "archive/archive_reader.h"
#include "extract/extract_options.h"
#include "extract/packed_data_pipe.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/win.h"
#include "unpack/lz_decoder.h"

namespace tav {

class ExtractionRun : public PackedDataPipe {
 public:
  explicit ExtractionRun(ExtractOptions& options);
  ~ExtractionRun() override;
  ExtractionRun(const ExtractionRun&) = delete;
  ExtractionRun& operator=(const ExtractionRun&) = delete;

  // Extracts every archive of the options, in order.
  void Run() { RunExtraction(Options); }
  void RunExtraction(ExtractOptions& options);
  // One archive. (An archive is never extracted twice in this system, so
  // there is no repeat request.)
  void ExtractOneArchive(ExtractOptions& options);
  // Handles the block ReadBlock just read (`headerSize` 0: none could be
  // read). True to read the next header, false to end this archive.
  bool ExtractEntry(ExtractOptions& options, ArchiveReader& reader, int headerSize);

  LzDecoder Decoder;
  // Folders and files processed in this run; only grows.
  int64_t FilesExtracted = 0;
  // An encrypted entry got no password.
  bool PasswordRefused = false;
  char ArchiveName[kMaxPath] = {};
  WCHAR WideArchiveName[kMaxPath] = {};
  // Zeroed when the run is released.
  char Password[kPasswordCapacity] = {};
  // The last file or folder was finished on disk, so the service blocks that
  // follow it apply to it.
  bool LastEntryReady = false;
  // The next file block ends this archive.
  bool StopAtNextFile = false;
  // Output path of the current entry; the wide one is empty without a Unicode name.
  char DestName[kMaxPath] = {};
  WCHAR WideDestName[kMaxPath] = {};
  // The cleaned ANSI name of the current entry, shown by every message about it.
  char DisplayName[kMaxPath] = {};

 private:
  bool ExtractFileBlock(ExtractOptions& options, ArchiveReader& reader);
  bool SwitchVolumeBetweenEntries(ArchiveReader& reader);
  bool AskEntryPassword();
  bool BuildDestNames(const ExtractOptions& options, const WCHAR* cleanWide);
  // The output name the file calls use (the wide one when it is used, by the
  // rule of FileObject) passes IsValidFileName below the destination (on
  // Windows: no device name, no stream).
  bool OutputNameValid(const ExtractOptions& options) const;
  // Makes the output name one the file system takes as it is: FixFileName in
  // its strict form, and where device names are reserved a '_' before each
  // (NUL -> _NUL, con.txt -> _con.txt); the wide name is dropped. False when
  // the result does not fit.
  bool RepairOutputName(const ExtractOptions& options);
  // Before a folder entry is made: a name Windows would not take as it is is
  // reported ("Cannot create folder %s", exit code 9) and repaired. False
  // when it cannot be.
  bool FolderNameUsable(const ExtractOptions& options);

  ExtractOptions& Options;
  // The folders below the destination found free of links in this run.
  LinkFreeFolders Folders;
};

// Whether the options select an entry of this (ANSI) name: the first file mask
// that MatchMask accepts selects it, unless an exclusion mask accepts it too.
bool MatchEntry(ExtractOptions& options, const char* name);

}  // namespace tav
