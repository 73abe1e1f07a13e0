// Output files and folders of the extraction loop: creating them (with the
// replace prompt, renaming and the 8.3 short-name clash), pre-sizing, and
// finishing them with their time and attributes. Paths are relative to the
// current folder unless the options give a destination.
#pragma once

#include <cstdint>

#include "archive/archive_reader.h"
#include "platform/file_object.h"
#include "platform/fs.h"
#include "platform/win.h"

namespace tav {

struct ExtractOptions;

// Makes room for an output of this name and, with a FileObject, creates it.
// Without one (a folder entry) it only clears the way: a file in the way is
// deleted after the replace prompt. `path` and `widePath` are buffers of
// kMaxPath characters; a rename at the prompt changes them (the wide path is
// then emptied). `declined` tells whether the user answered "no". A cancel at
// the prompt ends the run with 255.
// Nothing is created through a link: a path whose folders below the
// destination hold a link fails (`folders` remembers the folders found good),
// and a link standing at the path itself is, once replacing is agreed,
// removed and a real file or folder made in its place.
bool CreateOutput(const ExtractOptions& options, LinkFreeFolders& folders, FileObject* file, char* path,
                  uint32_t dosTime, int64_t unpackedSize, WCHAR* widePath, bool* declined);

// Frees `path` when it equals only the 8.3 short name of an existing file with
// a different long name: that file gets a new short name and keeps its long
// name and contents. True when the path was freed.
bool ResolveShortNameClash(const char* path, const WCHAR* widePath);

// Creates the folder of a folder entry (or finds it already there) and sets
// its attributes and modification time. False (after "Cannot create folder
// %s" and exit code 9) when it could not be made.
bool CreateFolderEntry(const ExtractOptions& options, LinkFreeFolders& folders, char* path, WCHAR* widePath,
                       const EntryRecord& entry);

// Where the part of an output path below the options' destination begins
// (after the destination and its separator); 0 when the path does not begin
// with the destination (no destination, or a name typed at the replace
// prompt), so that the whole path counts as below it.
size_t BelowDestination(const ExtractOptions& options, const char* path);
size_t BelowDestination(const ExtractOptions& options, const WCHAR* widePath);

// Gives the output its final size before writing, within a sanity limit on the
// packing ratio.
void PresizeOutput(FileObject& file, const EntryRecord& entry, int64_t archiveSize);

// Sets the modification time, closes the file and applies the attributes.
void FinishOutputFile(FileObject& file, const EntryRecord& entry);

}  // namespace tav
