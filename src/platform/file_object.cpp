/*
 * Wraps a Windows file handle with its narrow and wide names, and keeps every open object in a
 * process-wide table. CloseAllFiles, which Errors.Terminate calls, works through that table: it
 * closes inputs and deletes outputs that were created for writing. While ReportErrors is set,
 * failed reads, writes, seeks and closes end the run through Errors; with it cleared, they return
 * failure instead. Names go to the wide API on NT when a wide name is given. SavedPosition
 * restores a file position unless the file was closed in between, which it detects through
 * CloseCount.
 */
#include "platform/file_object.h"

#include <cstring>

#include "platform/error_state.h"
#include "platform/stored_time.h"

// Fixed slots; null marks a free one. An object sits in at most one slot while its handle is open.
FileObject* OpenFileTable[kOpenFileTableSize];
// Above zero while CloseAllFiles runs; Close then keeps the slot of a file whose close failed.
int CloseAllDepth = 0;

namespace {

// -1 means not yet asked; 0 means not NT or the query failed; otherwise the NT major version.
int CachedNtVersion = -1;

void EnterTable(FileObject* file) {
  for (FileObject*& slot : OpenFileTable) {
    if (slot == nullptr) {
      slot = file;
      return;
    }
  }
  // A full table simply leaves the file out; it works normally otherwise.
}

void RemoveFromTable(FileObject* file) {
  for (FileObject*& slot : OpenFileTable) {
    if (slot == file) {
      slot = nullptr;
      return;
    }
  }
}

size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n] != 0) n++;
  return n;
}

// A name that does not fit the name buffers is refused: the object must be
// able to name (and, for an output file, delete) exactly the file it opened.
bool NamesFit(const char* name, const WCHAR* wideName) {
  // Both names null is refused. Each given name must be shorter than kFileNameCapacity so that it
  // fits its buffer with the terminator.
  if (name == nullptr && wideName == nullptr) return false;
  if (name != nullptr && std::strlen(name) >= size_t(kFileNameCapacity)) return false;
  if (wideName != nullptr && WideLength(wideName) >= size_t(kFileNameCapacity)) return false;
  return true;
}

// The narrow form of a wide name for the narrow API; false when the ANSI code
// page cannot hold it exactly (a lossy name could reach another file).
bool ExactNarrowName(const WCHAR* wideName, char* out, int capacity) {
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_ACP, 0, wideName, -1, out, capacity, nullptr, &usedDefault);
  return n > 0 && !usedDefault;
}

// Order: the wide name on NT; otherwise a non-empty narrow name; otherwise the wide name's narrow
// form, but only when that form is exact. Else the call fails with ERROR_INVALID_NAME.
HANDLE CreateByRule(const char* name, const WCHAR* wideName, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags) {
  if (UseWideName(wideName)) return CreateFileW(wideName, access, share, nullptr, disposition, flags, nullptr);
  if (name != nullptr && name[0] != 0) return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
  // Three bytes per unit leaves room for multi-byte ANSI forms of a name that fits the wide
  // buffer.
  char narrow[kFileNameCapacity * 3];
  if (wideName == nullptr || !ExactNarrowName(wideName, narrow, int(sizeof narrow))) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileA(narrow, access, share, nullptr, disposition, flags, nullptr);
}

}  // namespace

bool QuerySystemVersion(OSVERSIONINFOA& info) {
  std::memset(&info, 0, sizeof info);
  // GetVersionExA requires the size field to be set in a zeroed structure.
  info.dwOSVersionInfoSize = sizeof info;
#if defined(_WIN32) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  BOOL ok = GetVersionExA(&info);
#if defined(_WIN32) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  return ok != FALSE;
}

int WinNtVersion() {
  if (CachedNtVersion < 0) {
    OSVERSIONINFOA info;
    bool ok = QuerySystemVersion(info);
    // Asked once; later calls return the cached value until ResetWinNtVersionCache.
    CachedNtVersion = ok && info.dwPlatformId == VER_PLATFORM_WIN32_NT ? int(info.dwMajorVersion) : 0;
  }
  return CachedNtVersion;
}

void ResetWinNtVersionCache() { CachedNtVersion = -1; }

bool UseWideName(const WCHAR* wideName) { return WinNtVersion() != 0 && wideName != nullptr && wideName[0] != 0; }

FileObject::FileObject()
    : Handle(INVALID_HANDLE_VALUE), CreatedForWriting(false), ReportErrors(true), CloseCount(0) {
  FileName[0] = 0;
  WideFileName[0] = 0;
}

// An output still open when its object is destroyed is deleted, not kept.
FileObject::~FileObject() {
  if (Handle != INVALID_HANDLE_VALUE) {
    if (CreatedForWriting) {
      CloseAndDelete();
    } else {
      Close();
    }
  }
  // A close that failed during CloseAllFiles leaves the slot; never leave it
  // pointing at a destroyed object.
  RemoveFromTable(this);
}

void FileObject::StoreNames(const char* name, const WCHAR* wideName) {
  size_t wideLength = wideName != nullptr ? WideLength(wideName) : 0;
  // The lengths were already checked by NamesFit, so both copies fit their buffers.
  std::memcpy(WideFileName, wideName != nullptr ? wideName : WTEXT(""), wideLength * sizeof(WCHAR));
  WideFileName[wideLength] = 0;
  if (name != nullptr) {
    size_t length = std::strlen(name);
    std::memcpy(FileName, name, length + 1);
    return;
  }
  // Only the wide name is known: its narrow form serves messages. When it is
  // longer than the buffer it is cut at a whole character.
  FileName[0] = 0;
  if (wideLength == 0) return;
  char narrow[kFileNameCapacity * 3];
  int n = WideCharToMultiByte(CP_ACP, 0, wideName, int(wideLength), narrow, int(sizeof narrow), nullptr, nullptr);
  // n below the capacity leaves room for the terminator, so the whole narrow form is kept.
  if (n > 0 && n < kFileNameCapacity) {
    std::memcpy(FileName, narrow, size_t(n));
    FileName[n] = 0;
    return;
  }
  size_t used = 0;
  for (size_t i = 0; i < wideLength;) {
    // A high surrogate is converted together with the unit after it, so the cut never splits a
    // pair. Each piece is added only while a byte remains for the terminator.
    int units = (wideName[i] >= 0xD800 && wideName[i] <= 0xDBFF && i + 1 < wideLength) ? 2 : 1;
    char piece[8];
    int m = WideCharToMultiByte(CP_ACP, 0, wideName + i, units, piece, int(sizeof piece), nullptr, nullptr);
    if (m <= 0 || used + size_t(m) >= size_t(kFileNameCapacity)) break;
    std::memcpy(FileName + used, piece, size_t(m));
    used += size_t(m);
    i += size_t(units);
  }
  FileName[used] = 0;
}

bool FileObject::Open(const char* name, const WCHAR* wideName, bool forUpdate, bool shareWrite) {
  // Reopening an open object closes it first, so that its handle is not lost
  // and the object is not entered twice into the table.
  if (Handle != INVALID_HANDLE_VALUE) Close();
  CreatedForWriting = false;
  if (!NamesFit(name, wideName)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // Read access always; write access only for update. Other processes may read, and may write only
  // when `shareWrite` is set.
  DWORD access = GENERIC_READ | (forUpdate ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  HANDLE handle = CreateByRule(name, wideName, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) return false;
  Handle = handle;
  StoreNames(name, wideName);
  EnterTable(this);
  return true;
}

bool FileObject::OpenOrReport(const char* name, const WCHAR* wideName) {
  if (Open(name, wideName, false, false)) return true;
  // Unlike CreateOrReport, this records no exit code.
  Errors.ReportOpenError(name != nullptr ? name : FileName);
  return false;
}

bool FileObject::Create(const char* name, const WCHAR* wideName) {
  if (Handle != INVALID_HANDLE_VALUE) Close();
  // Set before any check, so the destructor and CloseAllFiles treat a created file as an output.
  CreatedForWriting = true;
  if (!NamesFit(name, wideName)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // A link that appeared at the name since it was looked at is not followed:
  // output never goes through one.
  Handle = CreateByRule(name, wideName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                        FILE_FLAG_OPEN_REPARSE_POINT);
  // Stored before the handle check, so CreateOrReport can name a file given only by its wide name
  // even when creation failed.
  StoreNames(name, wideName);
  if (Handle == INVALID_HANDLE_VALUE) return false;
  EnterTable(this);
  return true;
}

bool FileObject::CreateOrReport(const char* name, const WCHAR* wideName) {
  if (Create(name, wideName)) return true;
  Errors.SetCode(ExitCreate);
  Errors.ReportCreateError(name != nullptr ? name : FileName);
  return false;
}

bool FileObject::Close() {
  bool ok = true;
  if (Handle != INVALID_HANDLE_VALUE) {
    ok = CloseHandle(Handle) != FALSE;
    // Outside CloseAllFiles the slot is always freed; inside it, a failed close keeps the slot so
    // that CloseAllFiles can report the failure.
    if (ok || CloseAllDepth == 0) RemoveFromTable(this);
    // The handle is dropped even when CloseHandle failed; it is never closed twice.
    Handle = INVALID_HANDLE_VALUE;
    if (!ok && ReportErrors) {
      CloseCount++;
      Errors.CloseFailed(FileName);
    }
  }
  // Counted on every call, even with no handle, so a SavedPosition taken earlier skips its seek.
  CloseCount++;
  return ok;
}

bool FileObject::CloseAndDelete() {
  if (Handle != INVALID_HANDLE_VALUE) Close();
  // Deletes by the same rule the name was opened with: the wide name on NT, else the narrow one.
  // An empty narrow name yields false.
  if (UseWideName(WideFileName)) return DeleteFileW(WideFileName) != FALSE;
  if (FileName[0] == 0) return false;
  return DeleteFileA(FileName) != FALSE;
}

int FileObject::RawRead(void* buffer, DWORD count) {
  DWORD done = 0;
  if (ReadFile(Handle, buffer, count, &done, nullptr)) return int(done);
  // Some devices refuse large reads; one smaller attempt is made.
  constexpr DWORD kDeviceReadLimit = 20000;
  if (count > kDeviceReadLimit && IsDevice()) {
    done = 0;
    if (ReadFile(Handle, buffer, kDeviceReadLimit, &done, nullptr)) return int(done);
  }
  return -1;
}

int FileObject::Read(void* buffer, size_t count) {
  // Clamped so that the byte count fits the int result. A short count is no error: 0 means nothing
  // more was read.
  if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
  int result = RawRead(buffer, DWORD(count));
  if (result != -1) return result;
  if (!ReportErrors) return -1;
  // Does not return; it ends the run.
  Errors.ReadFailed(FileName);
}

uint8_t FileObject::ReadByte() {
  uint8_t byte = 0;
  // End of file, a failed read and a zero byte all yield 0.
  return Read(&byte, 1) == 1 ? byte : 0;
}

bool FileObject::Write(const void* buffer, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  // Larger buffers than one WriteFile call can take go in pieces, each with the
  // same retry rule.
  constexpr size_t kMaxPiece = 0x40000000;
  while (count > 0) {
    DWORD piece = DWORD(count < kMaxPiece ? count : kMaxPiece);
    for (;;) {
      DWORD written = 0;
      if (WriteFile(Handle, p, piece, &written, nullptr)) break;
      if (!ReportErrors) return false;
      // When the user declines, WriteFailed ends the run with ExitWrite. Without ReportErrors,
      // failure returns false at once.
      if (!Errors.AskRetryWrite(FileName)) Errors.WriteFailed(FileName);
      // The retry writes the whole piece again at the same place.
      if (written > 0 && written < piece) SeekOrFail(Tell() - int64_t(written), FILE_BEGIN);
    }
    p += piece;
    count -= piece;
  }
  return true;
}

bool FileObject::Seek(int64_t offset, int method) {
  if (Handle == INVALID_HANDLE_VALUE) return true;
  // A negative relative offset is made absolute first: with length 100, -10 from FILE_END becomes
  // 90. A position that cannot be read fails the seek.
  if (offset < 0 && method != FILE_BEGIN) {
    int64_t base = method == FILE_CURRENT ? Tell() : method == FILE_END ? Length() : -1;
    if (base < 0) return false;
    offset += base;
    method = FILE_BEGIN;
  }
  LONG high = LONG(uint64_t(offset) >> 32);
  // INVALID_SET_FILE_POINTER is also a valid low half of a position, so only a nonzero last error
  // marks failure.
  SetLastError(0);
  DWORD low = SetFilePointer(Handle, LONG(uint32_t(uint64_t(offset))), &high, DWORD(method));
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != 0);
}

bool FileObject::SeekOrFail(int64_t offset, int method) {
  if (Seek(offset, method)) return true;
  if (ReportErrors) Errors.SeekFailed(FileName);
  return false;
}

int64_t FileObject::Tell() {
  LONG high = 0;
  SetLastError(0);
  DWORD low = SetFilePointer(Handle, 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
    if (ReportErrors) Errors.SeekFailed(FileName);
    return -1;
  }
  // Combines the halves: high 1 and low 5 give 4294967301.
  return int64_t(high) * 4294967296LL + int64_t(low);
}

int64_t FileObject::Length() {
  // Restores the caller's position once the end has been measured.
  SavedPosition saved(*this);
  if (!SeekOrFail(0, FILE_END)) return -1;
  return Tell();
}

bool FileObject::Truncate() { return SetEndOfFile(Handle) != FALSE; }

// Sets the length by moving to `size` and truncating there, then returns to the start. A failed
// first seek leaves the file unchanged.
void FileObject::Preallocate(int64_t size) {
  if (!Seek(size, FILE_BEGIN)) return;
  Truncate();
  SeekOrFail(0, FILE_BEGIN);
}

bool FileObject::SetTimes(const StoredTime* modified, const StoredTime* created, const StoredTime* accessed) {
  FILETIME times[3];
  const FILETIME* use[3] = {nullptr, nullptr, nullptr};
  const StoredTime* given[3] = {modified, created, accessed};
  for (int i = 0; i < 3; i++) {
    // A missing time, a year of 0 or a failed conversion passes null, which leaves that time of
    // the file as it is.
    if (given[i] != nullptr && given[i]->Year != 0 && StoredTimeToFileTime(*given[i], &times[i])) use[i] = &times[i];
  }
  // SetFileTime takes creation, last access and last write, in that order; hence created,
  // accessed, modified.
  return SetFileTime(Handle, use[1], use[2], use[0]) != FALSE;
}

bool FileObject::SetAttributes(DWORD attributes) {
  // Works by the stored name, not by the handle.
  if (UseWideName(WideFileName)) return SetFileAttributesW(WideFileName, attributes) != FALSE;
  return SetFileAttributesA(FileName, attributes) != FALSE;
}

bool FileObject::IsDevice() {
  if (Handle == INVALID_HANDLE_VALUE) return false;
  DWORD type = GetFileType(Handle);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

SavedPosition::SavedPosition(FileObject& file) : File(file), Position(file.Tell()), CloseCount(file.CloseCount) {}

SavedPosition::~SavedPosition() {
  // Skipped when Close ran in between or when the position could not be read.
  if (File.CloseCount == CloseCount && Position >= 0) File.SeekOrFail(Position, FILE_BEGIN);
}

bool CloseAllFiles() {
  CloseAllDepth++;
  bool result = true;
  for (FileObject*& slot : OpenFileTable) {
    FileObject* file = slot;
    if (file == nullptr) continue;
    // Cleared first: with it set, a failed close would call CloseFailed, which calls Terminate,
    // which calls this function again.
    file->ReportErrors = false;
    // Outputs are deleted, inputs only closed. The slot is freed only on success, and the result
    // reports whether every close succeeded.
    bool ok = file->CreatedForWriting ? file->CloseAndDelete() : file->Close();
    if (ok) {
      slot = nullptr;
    } else {
      result = false;
    }
  }
  CloseAllDepth--;
  return result;
}
