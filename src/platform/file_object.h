// FileObject: the thin wrapper around one operating-system file handle through
// which every byte of the system is read or written (module image, volumes,
// output files, stream targets). No buffering of its own; callers buffer.
//
// Besides the handle it keeps the file's names for messages, and membership in
// the process-wide table of open files, so that a fatal termination can close
// every open file and delete the output files that were still being written.
//
// Read, seek, tell, close and (after a declined retry) write failures end the
// process through ErrorState while ReportErrors is true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win.h"

struct StoredTime;

// Capacity of the name buffers, the terminator included.
constexpr int kFileNameCapacity = 1024;
constexpr int kOpenFileTableSize = 256;

// Major version of the NT family, or 0 on the older family (GetVersionExA is
// asked once; the answer is cached).
int WinNtVersion();
// GetVersionExA on a zeroed structure of the right size; false when it failed.
bool QuerySystemVersion(OSVERSIONINFOA& info);
// Test seam: forgets the cached version so that the next WinNtVersion asks again.
void ResetWinNtVersionCache();
// The wide-or-narrow rule of every call that names a file: the W variant when
// WinNtVersion is non-zero and the wide name is present and not empty.
bool UseWideName(const WCHAR* wideName);

class FileObject {
 public:
  FileObject();
  virtual ~FileObject();
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  HANDLE Handle;
  bool CreatedForWriting;
  bool ReportErrors;
  char FileName[kFileNameCapacity];
  WCHAR WideFileName[kFileNameCapacity];
  uint32_t CloseCount;

  // Opens an existing file for reading (and writing when forUpdate). Either name
  // may be null, not both. An object that is still open is closed first.
  // A name that does not fit the name buffers is refused (ERROR_FILENAME_EXCED_RANGE).
  bool Open(const char* name, const WCHAR* wideName, bool forUpdate = false, bool shareWrite = false);
  // Open; on failure logs "Cannot open %s" (the exit code is not changed).
  bool OpenOrReport(const char* name, const WCHAR* wideName);
  // Creates (or empties) a file for writing. The object owns the new file until
  // it is closed: destroying it while open deletes the file.
  bool Create(const char* name, const WCHAR* wideName);
  // Create; on failure records ExitCreate and logs "Cannot create %s".
  bool CreateOrReport(const char* name, const WCHAR* wideName);

  // False only when CloseHandle failed (and ReportErrors is false).
  bool Close();
  bool CloseAndDelete();

  // Bytes read, fewer than asked at the end of the file; -1 only when the read
  // failed and ReportErrors is false. Counts above 0x7FFFFFFF are cut to it.
  int Read(void* buffer, size_t count);
  // One byte, or 0 at the end of the file.
  uint8_t ReadByte();
  // Writes the whole buffer, offering Retry on failure. Returns false only when
  // the write failed and ReportErrors is false.
  bool Write(const void* buffer, size_t count);

  // method is FILE_BEGIN, FILE_CURRENT or FILE_END. A closed object succeeds.
  bool Seek(int64_t offset, int method);
  bool SeekOrFail(int64_t offset, int method);
  int64_t Tell();
  int64_t Length();
  bool Truncate();
  void Preallocate(int64_t size);

  // Each pointer is a StoredTime or null; times with Year 0 do not count.
  bool SetTimes(const StoredTime* modified, const StoredTime* created, const StoredTime* accessed);
  bool SetAttributes(DWORD attributes);
  bool IsDevice();

 private:
  void StoreNames(const char* name, const WCHAR* wideName);
  int RawRead(void* buffer, DWORD count);
};

// Restores the file position on release, unless the file was closed (and maybe
// reopened as another file) in between.
class SavedPosition {
 public:
  explicit SavedPosition(FileObject& file);
  ~SavedPosition();
  SavedPosition(const SavedPosition&) = delete;
  SavedPosition& operator=(const SavedPosition&) = delete;

 private:
  FileObject& File;
  int64_t Position;
  uint32_t CloseCount;
};

// Closes every file in the open-file table, deleting the ones created for
// writing. Used by Terminate only. False when some close or delete failed.
bool CloseAllFiles();

// The process-wide table (exposed for the terminate path and tests).
extern FileObject* OpenFileTable[kOpenFileTableSize];
extern int CloseAllDepth;
