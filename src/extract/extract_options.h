// ExtractOptions: the settings of one extraction run. The installer builds
// them with command 'X', the single mask "*", its own module as the only
// archive and an empty destination (the window has already made the chosen
// folder the current one). The tav tool fills the destination and may ask for
// a test run.
#pragma once

#include "archive/archive_reader.h"
#include "platform/paths.h"
#include "platform/text_list.h"
#include "platform/win.h"

namespace tav {

struct ExtractOptions {
  // 'X': extract with the stored paths.
  char Command = 'X';
  // The first mask that MatchMask accepts selects an entry, unless an exclusion
  // mask accepts it too.
  TextList FileMasks;
  TextList ExclusionMasks;
  // The archives to extract, in order (narrow with an optional wide form).
  TextList ArchiveNames;
  // Prefix of every output path; empty means the current folder. A separator
  // is put between it and the entry's path when it does not end with one.
  char DestFolder[kMaxPath] = {};
  WCHAR WideDestFolder[kMaxPath] = {};
  // Lent to the archive reader, which asks into it for encrypted headers.
  char Password[kPasswordCapacity] = {};
  // Whether "ACL" service blocks are applied after an entry.
  bool RestoreSecurity = true;
  // Test run for the tav tool: every selected entry is decoded and its CRC
  // checked, but nothing is created or written on disk.
  bool TestOnly = false;

  ExtractOptions() = default;
  ~ExtractOptions();
  ExtractOptions(const ExtractOptions&) = delete;
  ExtractOptions& operator=(const ExtractOptions&) = delete;
};

}  // namespace tav
