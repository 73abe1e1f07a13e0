// Files, searches and path calls of the stand-in: POSIX descriptors and
// directory streams behind a handle table, Win32 error codes from errno.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/shim_internal.h"

namespace {

// Each thread keeps its own last error code. GetLastError and SetLastError at the end of the file
// read and write only this copy, so an error set on one thread is never seen by another.
thread_local DWORD LastError = 0;

enum class HandleKind { File, Search };

// One entry per open handle. Fd is used only by File entries; Dir, Folder, Mask and the two flags
// are used only by Search entries. Dir stays null for an exact-name search, which reads no
// directory.
struct HandleEntry {
  explicit HandleEntry(HandleKind kind) : Kind(kind) {}
  HandleKind Kind;
  int Fd = -1;
  DIR* Dir = nullptr;
  std::string Folder;     // search: the folder listed, UTF-8
  std::u16string Mask;    // search: the last component of the mask
  bool ExactName = false; // search: the mask has no wildcard; one result
  // Set once the single result of an exact-name search has been handed out, so the next call
  // reports the end.
  bool ExactDone = false;
};

// Handles are small numbers in disguise, never pointers: a handle is checked
// against the table before use.
std::vector<HandleEntry*> Handles;
// Handle values start at this base and step by 4, so slot 2 becomes 0x10008. A null, small or
// misaligned value cannot hit the table.
constexpr uintptr_t kHandleBase = 0x10000;

// Reuses the first empty slot before growing the table, so a value freed by RemoveHandle can later
// name a different entry. The table owns each entry until RemoveHandle deletes it.
HANDLE AddHandle(HandleEntry* entry) {
  for (size_t i = 0; i < Handles.size(); i++) {
    if (Handles[i] == nullptr) {
      Handles[i] = entry;
      return reinterpret_cast<HANDLE>(kHandleBase + i * 4);
    }
  }
  Handles.push_back(entry);
  return reinterpret_cast<HANDLE>(kHandleBase + (Handles.size() - 1) * 4);
}

// Reverses AddHandle: 0x10008 gives index 2. A value such as 0x10006 (not a multiple of 4 past the
// base), a value past the table, or an emptied slot all give SIZE_MAX.
size_t HandleIndex(HANDLE handle) {
  uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  if (v < kHandleBase || (v - kHandleBase) % 4 != 0) return SIZE_MAX;
  size_t index = (v - kHandleBase) / 4;
  return index < Handles.size() && Handles[index] != nullptr ? index : SIZE_MAX;
}

// A handle of the wrong kind fails like an unknown one. Passing a file handle to FindNextFile
// therefore sets ERROR_INVALID_HANDLE and returns null.
HandleEntry* Lookup(HANDLE handle, HandleKind kind) {
  size_t index = HandleIndex(handle);
  if (index == SIZE_MAX || Handles[index]->Kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return Handles[index];
}

// Frees only the entry. Closing its descriptor or directory stream is left to the caller
// (CloseHandle, FindClose) and must happen before this call, while the entry is still reachable.
void RemoveHandle(HANDLE handle) {
  size_t index = HandleIndex(handle);
  if (index == SIZE_MAX) return;
  delete Handles[index];
  Handles[index] = nullptr;
}

// Reports whether the folder holding path exists, which is used to split ENOENT into
// file-not-found and path-not-found. A bare name ("a.txt") or a child of the root ("/a") counts as
// having a parent without any check.
bool ParentExists(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  if (slash == 0) return true;
  struct stat st;
  return stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasWildcard(const std::u16string& s) {
  for (char16_t c : s) {
    if (c == u'*' || c == u'?') return true;
  }
  return false;
}

// '*' any run of characters, '?' one character, case ignored.
bool MatchMask(const char16_t* mask, size_t maskLength, const char16_t* name, size_t nameLength) {
  // Greedy match with one backtrack point: on a mismatch after a '*', the star is retried one name
  // character further on. For "*.c" against "x.c.c", the first try matches ".c" at index 1 and
  // then runs out of mask at the second '.'. The star is then extended until it covers "x.c", and
  // the tail ".c" matches the end.
  size_t m = 0, n = 0, starMask = SIZE_MAX, starName = 0;
  while (n < nameLength) {
    if (m < maskLength && mask[m] == u'*') {
      starMask = ++m;
      starName = n;
    } else if (m < maskLength && (mask[m] == u'?' || shim::FoldCase(mask[m]) == shim::FoldCase(name[n]))) {
      m++;
      n++;
    } else if (starMask != SIZE_MAX) {
      m = starMask;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < maskLength && mask[m] == u'*') m++;
  return m == maskLength;
}

DWORD AttributesFromStat(const struct stat& st) {
  // Only the owner's write bit decides read-only; group and other bits are not looked at. Anything
  // that is not a folder is reported as an archive file.
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// A link reports its own attributes, as on Windows: a reparse point, and a
// folder when it points at one.
DWORD LinkAttributes(const std::string& path) {
  // stat follows the link, so a dangling link, or one to a file, is reported as archive plus
  // reparse point.
  struct stat target;
  bool folder = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  return (folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE) | FILE_ATTRIBUTE_REPARSE_POINT;
}

// Follows a link when it can. For a dangling link, stat fails and lstat gives the link's own data,
// so the entry is still listed.
bool StatFollowing(const std::string& path, struct stat* st) {
  return stat(path.c_str(), st) == 0 || lstat(path.c_str(), st) == 0;
}

struct FoundEntry {
  std::u16string Name;
  struct stat Info;
};

// Clears the whole structure first, so fields not set here read as zero. struct stat has no
// creation time, so the write time is used. A file of 5368709120 bytes gives high word 1 and low
// word 1073741824; folders keep size 0.
template <typename Data>
void FillFindData(const FoundEntry& found, Data* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesFromStat(found.Info);
  data->ftLastWriteTime = shim::FileTimeFromUnix(found.Info.st_mtim.tv_sec, found.Info.st_mtim.tv_nsec);
  data->ftLastAccessTime = shim::FileTimeFromUnix(found.Info.st_atim.tv_sec, found.Info.st_atim.tv_nsec);
  data->ftCreationTime = data->ftLastWriteTime;
  if (!S_ISDIR(found.Info.st_mode)) {
    uint64_t size = uint64_t(found.Info.st_size);
    data->nFileSizeHigh = DWORD(size >> 32);
    data->nFileSizeLow = DWORD(size);
  }
}

// Converts to the ANSI code page into at most MAX_PATH - 1 bytes, keeping room for the terminator.
// A failed or empty conversion leaves an empty name.
void StoreName(const std::u16string& name, WIN32_FIND_DATAA* data) {
  int n = WideCharToMultiByte(CP_ACP, 0, name.data(), int(name.size()), data->cFileName, MAX_PATH - 1, nullptr,
                              nullptr);
  data->cFileName[n > 0 ? n : 0] = 0;
}

// Copies at most MAX_PATH - 1 UTF-16 units, cutting longer names, and always terminates.
void StoreName(const std::u16string& name, WIN32_FIND_DATAW* data) {
  size_t n = name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1;
  std::memcpy(data->cFileName, name.data(), n * sizeof(char16_t));
  data->cFileName[n] = 0;
}

// The next entry of a search, or false (ERROR_NO_MORE_FILES) at its end.
bool NextFound(HandleEntry& search, FoundEntry* found) {
  // An exact-name search yields the mask itself as the name, as given rather than as stored on
  // disk, and only once. If the file does not exist, the search ends there with no result.
  if (search.ExactName) {
    if (search.ExactDone) return false;
    search.ExactDone = true;
    found->Name = search.Mask;
    std::string path = search.Folder + "/" + shim::Utf16ToUtf8(search.Mask.data(), search.Mask.size());
    return StatFollowing(path, &found->Info);
  }
  // readdir also returns "." and "..", which pass a "*" mask and are listed like any other entry.
  // Names that fail the mask, or vanish between readdir and stat, are skipped.
  while (struct dirent* entry = readdir(search.Dir)) {
    size_t length = std::strlen(entry->d_name);
    std::u16string name = shim::Utf8ToUtf16(entry->d_name, length);
    if (!MatchMask(search.Mask.data(), search.Mask.size(), name.data(), name.size())) continue;
    std::string path = search.Folder + "/" + entry->d_name;
    if (!StatFollowing(path, &found->Info)) continue;
    found->Name = std::move(name);
    return true;
  }
  return false;
}

template <typename Data>
HANDLE FindFirst(const std::string& native, Data* data) {
  size_t slash = native.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  std::string last = slash == std::string::npos ? native : native.substr(slash + 1);
  if (last.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto* search = new HandleEntry(HandleKind::Search);
  search->Folder = folder;
  search->Mask = shim::Utf8ToUtf16(last.data(), last.size());
  // On Windows "*.*" matches every name, including names without a dot. MatchMask would demand a
  // dot, so the mask becomes "*".
  if (search->Mask == u"*.*") search->Mask = u"*";
  search->ExactName = !HasWildcard(search->Mask);
  if (!search->ExactName) {
    search->Dir = opendir(folder.c_str());
    if (search->Dir == nullptr) {
      // errno is saved before delete, which may change it.
      int error = errno;
      delete search;
      SetLastError(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : shim::ErrorFromErrno(error));
      return INVALID_HANDLE_VALUE;
    }
  }
  FoundEntry found;
  // When nothing matches, the error says whether the folder itself is missing
  // (ERROR_PATH_NOT_FOUND) or only the name (ERROR_FILE_NOT_FOUND). For exact names, this is the
  // path that reports a missing file.
  if (!NextFound(*search, &found)) {
    if (search->Dir != nullptr) closedir(search->Dir);
    struct stat st;
    bool folderExists = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    delete search;
    SetLastError(folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  FillFindData(found, data);
  StoreName(found.Name, data);
  SetLastError(0);
  return AddHandle(search);
}

// Writes the next match into data. At the end the handle stays valid and must still be closed with
// FindClose.
template <typename Data>
BOOL FindNext(HANDLE handle, Data* data) {
  HandleEntry* search = Lookup(handle, HandleKind::Search);
  if (search == nullptr) return FALSE;
  FoundEntry found;
  if (!NextFound(*search, &found)) return shim::Fail(ERROR_NO_MORE_FILES);
  FillFindData(found, data);
  StoreName(found.Name, data);
  return TRUE;
}

// Maps a CreateFile request onto open(). The path is first checked with stat, or lstat when
// reparse points are not followed, so existence and type choose the open flags and the error
// before open runs.
HANDLE OpenNative(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The five Win32 dispositions are contiguous from CREATE_NEW through TRUNCATE_EXISTING, so
  // anything outside that range is rejected here.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool wantWrite = (access & GENERIC_WRITE) != 0;
  bool noFollow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  struct stat st;
  bool exists = (noFollow ? lstat(path.c_str(), &st) : stat(path.c_str(), &st)) == 0;
  int openFlags = O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only with backup semantics and only as they are, which is
    // what setting their times needs.
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || disposition == CREATE_ALWAYS ||
        disposition == TRUNCATE_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    // A folder is opened read-only with O_DIRECTORY; OPEN_EXISTING and OPEN_ALWAYS both just open
    // it.
    openFlags |= O_RDONLY | O_DIRECTORY;
  } else {
    if (exists && disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    // A read-only file is not written, whoever runs the process.
    if (exists && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0 && (wantWrite || truncates)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // An access mask with neither read nor write still opens the file, read-only.
    bool wantRead = (access & GENERIC_READ) != 0 || !wantWrite;
    openFlags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (disposition == CREATE_NEW) openFlags |= O_CREAT | O_EXCL;
    if (disposition == CREATE_ALWAYS) openFlags |= O_CREAT | O_TRUNC;
    if (disposition == OPEN_ALWAYS) openFlags |= O_CREAT;
    if (disposition == TRUNCATE_EXISTING) openFlags |= O_TRUNC;
    // POSIX leaves O_TRUNC with O_RDONLY unspecified, so a truncating open that asked only for
    // read gets read-write.
    if ((openFlags & O_TRUNC) != 0 && (openFlags & (O_WRONLY | O_RDWR)) == 0) openFlags |= O_RDWR;
  }
  // New files get 0666, reduced by the process umask.
  int fd = open(path.c_str(), openFlags, 0666);
  if (fd < 0) {
    int error = errno;
    // open can still report EEXIST when the file appears between the stat and an O_EXCL create.
    SetLastError(error == EEXIST ? ERROR_FILE_EXISTS : shim::ErrorFromErrno(error, path));
    return INVALID_HANDLE_VALUE;
  }
  if ((flags & FILE_FLAG_SEQUENTIAL_SCAN) != 0) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto* entry = new HandleEntry(HandleKind::File);
  entry->Fd = fd;
  HANDLE handle = AddHandle(entry);
  // As with CreateFile, a successful open of an existing file under CREATE_ALWAYS or OPEN_ALWAYS
  // leaves ERROR_ALREADY_EXISTS as the last error; other successes clear it.
  bool reportExisting = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : 0);
  return handle;
}

// Returns -1 for an unknown handle or a search handle, with ERROR_INVALID_HANDLE already set by
// Lookup, so callers can return FALSE without setting an error.
int FileFd(HANDLE handle) {
  HandleEntry* entry = Lookup(handle, HandleKind::File);
  return entry == nullptr ? -1 : entry->Fd;
}

// Builds an absolute path without touching the file system beyond getcwd: links are not resolved
// and the path need not exist. With working folder "/w", "a/../b/./c/" becomes "/w/b/c/". ".."
// above the root is dropped, so "/../.." gives "/". A trailing slash on the input is kept.
std::string NormalizeAbsolute(const std::string& native) {
  std::string full = native;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    // If getcwd fails, the relative path is taken from the root.
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = 0;
    full = std::string(cwd) + "/" + full;
  }
  bool trailing = full.size() > 1 && full.back() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= lets the component after the final slash be read. A trailing slash yields an empty
  // part, which is dropped.
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  if (result.empty()) return "/";
  if (trailing) result += "/";
  return result;
}

// Only the read-only attribute is applied. Setting it clears all three write bits (0644 becomes
// 0444); clearing it adds back only the owner's (0444 becomes 0644). chmod runs only when the mode
// changes.
BOOL SetAttributesNative(const std::string& path, DWORD attributes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return shim::FailFromErrno(path);
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (mode & ~mode_t(0222))
                                                              : ((mode & S_IWUSR) != 0 ? mode : mode | S_IWUSR);
  if (wanted != mode && chmod(path.c_str(), wanted) != 0) return shim::FailFromErrno(path);
  return TRUE;
}

DWORD GetAttributesNative(const std::string& path) {
  struct stat st;
  // lstat reports a link itself rather than what it points to.
  if (path.empty() || lstat(path.c_str(), &st) != 0) {
    SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : shim::ErrorFromErrno(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISLNK(st.st_mode) ? LinkAttributes(path) : AttributesFromStat(st);
}

// mode is further reduced by the umask; CreatePrivateDirectoryA passes 0700.
BOOL CreateDirectoryNative(const std::string& path, mode_t mode = 0777) {
  if (path.empty()) return shim::Fail(ERROR_PATH_NOT_FOUND);
  if (mkdir(path.c_str(), mode) == 0) return TRUE;
  if (errno == EEXIST) return shim::Fail(ERROR_ALREADY_EXISTS);
  return shim::FailFromErrno(path);
}

BOOL RemoveDirectoryNative(const std::string& path) {
  if (rmdir(path.c_str()) == 0) return TRUE;
  // ENOTDIR here means the path names a file, which Windows reports as ERROR_DIRECTORY.
  if (errno == ENOTDIR) return shim::Fail(ERROR_DIRECTORY);
  return shim::FailFromErrno(path);
}

BOOL DeleteFileNative(const std::string& path) {
  struct stat st;
  // lstat makes a link be removed itself, so a link to a folder is not taken for a folder. Real
  // folders are refused with ERROR_ACCESS_DENIED, as DeleteFile does.
  if (lstat(path.c_str(), &st) != 0) return shim::FailFromErrno(path);
  if (S_ISDIR(st.st_mode)) return shim::Fail(ERROR_ACCESS_DENIED);
  // As on Windows, a read-only file must lose its attribute before it can go.
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return shim::Fail(ERROR_ACCESS_DENIED);
  if (unlink(path.c_str()) != 0) return shim::FailFromErrno(path);
  return TRUE;
}

// Fails when the destination exists unless replace is set, and even then refuses to replace a
// folder. Errors from rename are mapped against the destination path.
BOOL MoveNative(const std::string& from, const std::string& to, bool replace) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return shim::FailFromErrno(from);
  if (lstat(to.c_str(), &st) == 0) {
    if (!replace || S_ISDIR(st.st_mode)) return shim::Fail(ERROR_ALREADY_EXISTS);
  }
  if (rename(from.c_str(), to.c_str()) != 0) return shim::FailFromErrno(to);
  return TRUE;
}

}  // namespace

namespace shim {

// Turns an errno value into the nearest Win32 code; values not listed become
// ERROR_INVALID_PARAMETER. ENOENT is refined with the path: a missing parent folder, as in
// "/no/such/f", gives ERROR_PATH_NOT_FOUND. Otherwise, and always when no path is given, it gives
// ERROR_FILE_NOT_FOUND.
DWORD ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return !path.empty() && !ParentExists(path) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // EISDIR arises when a folder is opened for writing, which Windows refuses with access denied.
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EILSEQ:
      return ERROR_INVALID_NAME;
    case ELOOP:
      return ERROR_BAD_PATHNAME;
    case ETXTBSY:
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case ESPIPE:
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_INVALID_FUNCTION;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// Reads errno itself, so it must be called before anything else that can change errno.
BOOL FailFromErrno(const std::string& path) {
  SetLastError(ErrorFromErrno(errno, path));
  return FALSE;
}

// Converts from the ANSI code page to UTF-8 and turns each backslash into a slash; nothing else is
// rewritten, so "C:\dir" becomes "C:/dir". A null name gives the empty string.
std::string NativePathA(const char* name) {
  if (name == nullptr) return std::string();
  std::string path = AnsiToUtf8(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Works as NativePathA does, for a null-terminated UTF-16 name whose length is counted here.
std::string NativePathW(const char16_t* name) {
  if (name == nullptr) return std::string();
  size_t n = 0;
  while (name[n] != 0) n++;
  std::string path = Utf16ToUtf8(name, n);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Follows the Win32 size rule. When buffer is null or size is too small, it writes nothing and
// returns the size needed, including the terminator. Otherwise it copies with the terminator and
// returns the length without it. For "abc", size 3 returns 4 and size 4 returns 3.
DWORD CopyOut(const std::string& text, DWORD size, char* buffer) {
  if (text.size() + 1 > size || buffer == nullptr) return DWORD(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return DWORD(text.size());
}

// Same rule, counted in UTF-16 units.
DWORD CopyOut(const std::u16string& text, DWORD size, char16_t* buffer) {
  if (text.size() + 1 > size || buffer == nullptr) return DWORD(text.size() + 1);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return DWORD(text.size());
}

}  // namespace shim

DWORD GetLastError() { return LastError; }
void SetLastError(DWORD code) { LastError = code; }

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
  // The name is recorded in its original form, before backslashes are converted, whether or not
  // the open succeeds.
  if (disposition == CREATE_ALWAYS && name != nullptr) shim::RecordCreatedFile(shim::AnsiToUtf8(name));
  return OpenNative(shim::NativePathA(name), access, disposition, flags);
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
  // As in CreateFileA, the name is recorded as UTF-8 before the open is tried.
  if (disposition == CREATE_ALWAYS && name != nullptr) {
    size_t n = 0;
    while (name[n] != 0) n++;
    shim::RecordCreatedFile(shim::Utf16ToUtf8(name, n));
  }
  return OpenNative(shim::NativePathW(name), access, disposition, flags);
}

// Keeps reading until count bytes arrive or read returns 0 at end of file, so a short read from a
// pipe does not end the call early. Interrupted reads are retried. On an error, *read still
// reports the bytes already read.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read != nullptr) *read = 0;
  int fd = FileFd(file);
  if (fd < 0) return FALSE;
  // A null buffer is accepted only with count 0, which reads nothing and succeeds.
  if (buffer == nullptr && count > 0) return shim::Fail(ERROR_INVALID_PARAMETER);
  char* p = static_cast<char*>(buffer);
  DWORD done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read != nullptr) *read = done;
      return shim::FailFromErrno();
    }
    if (n == 0) break;
    done += DWORD(n);
  }
  if (read != nullptr) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written != nullptr) *written = 0;
  int fd = FileFd(file);
  if (fd < 0) return FALSE;
  if (buffer == nullptr && count > 0) return shim::Fail(ERROR_INVALID_PARAMETER);
  const char* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = done;
      return shim::FailFromErrno();
    }
    // A write that makes no progress is reported as a full disk rather than looping forever.
    if (n == 0) {
      if (written != nullptr) *written = done;
      return shim::Fail(ERROR_DISK_FULL);
    }
    done += DWORD(n);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  int fd = FileFd(file);
  if (fd < 0) return INVALID_SET_FILE_POINTER;
  // Without distanceHigh, the distance is a signed 32-bit value. With it, the two words form a
  // signed 64-bit distance: high 1 and low 0 move by 4294967296. A resulting position of
  // 4294967301 returns 5 with high word 1.
  int64_t move = distanceHigh != nullptr ? int64_t((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance))
                                         : int64_t(distance);
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = lseek(fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    shim::FailFromErrno();
    return INVALID_SET_FILE_POINTER;
  }
  // Rejects a position before the start, and a sum that would overflow int64_t, both as
  // ERROR_NEGATIVE_SEEK.
  if ((move > 0 && base > INT64_MAX - move) || base + move < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target = base + move;
  // Without a high word the result must fit the low word alone.
  if (distanceHigh == nullptr && target > 0xFFFFFFFE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(fd, off_t(target), SEEK_SET) < 0) {
    shim::FailFromErrno();
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh != nullptr) *distanceHigh = LONG(uint64_t(target) >> 32);
  // Clearing the last error lets a caller with a high word tell a real low word of 0xFFFFFFFF from
  // failure.
  SetLastError(0);
  return DWORD(uint64_t(target));
}

// Sets the file size to the current position, growing or shrinking the file.
BOOL SetEndOfFile(HANDLE file) {
  int fd = FileFd(file);
  if (fd < 0) return FALSE;
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) return shim::FailFromErrno();
#ifdef __linux__
  // Growing a file reserves its blocks, as the call does on Windows: writing
  // into reserved blocks later costs the file system less than allocating
  // them piece by piece. Where that is refused (no space for it, a file
  // system without it), the file grows sparse instead.
  struct stat st;
  // fallocate with mode 0 also extends the file size up to position, so its success needs no
  // ftruncate. Shrinking, and files that are not regular, fall through to ftruncate.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && position > st.st_size &&
      fallocate(fd, 0, st.st_size, position - st.st_size) == 0)
    return TRUE;
#endif
  if (ftruncate(fd, position) != 0) return shim::FailFromErrno();
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* created, const FILETIME* accessed, const FILETIME* modified) {
  int fd = FileFd(file);
  if (fd < 0) return FALSE;
  // A null time, or the value 0, leaves that time as it is.
  auto convert = [](const FILETIME* t, struct timespec* out) {
    // Ticks are 100-nanosecond units, and UINT64_MAX also leaves a time as it is. A tick count 5
    // before the Unix epoch gives since1970 -5, seconds 0 and rest -5. The correction turns this
    // into seconds -1 and tv_nsec 999999500, since timespec needs a non-negative nanosecond field.
    uint64_t ticks = t != nullptr ? shim::Ticks(*t) : 0;
    if (ticks == 0 || ticks == UINT64_MAX) {
      out->tv_sec = 0;
      out->tv_nsec = UTIME_OMIT;
      return;
    }
    int64_t since1970 = int64_t(ticks) - int64_t(shim::kUnixEpochTicks);
    int64_t seconds = since1970 / 10000000;
    int64_t rest = since1970 % 10000000;
    if (rest < 0) {
      rest += 10000000;
      seconds--;
    }
    out->tv_sec = time_t(seconds);
    out->tv_nsec = long(rest * 100);
  };
  // futimens takes the access time first and the modification time second.
  struct timespec times[2];
  convert(accessed, &times[0]);
  convert(modified, &times[1]);
  if (futimens(fd, times) != 0) return shim::FailFromErrno();
  return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME created, LPFILETIME accessed, LPFILETIME modified) {
  int fd = FileFd(file);
  if (fd < 0) return FALSE;
  struct stat st;
  if (fstat(fd, &st) != 0) return shim::FailFromErrno();
  // POSIX stat has no creation time, so created gets the modification time, as FillFindData does.
  FILETIME written = shim::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (created != nullptr) *created = written;
  if (accessed != nullptr) *accessed = shim::FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  if (modified != nullptr) *modified = written;
  return TRUE;
}

// For an unknown handle, Lookup has already set ERROR_INVALID_HANDLE. Success clears the last
// error, so a real low word of 0xFFFFFFFF (INVALID_FILE_SIZE) can be told from failure when
// sizeHigh is used.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  int fd = FileFd(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) shim::FailFromErrno();
    return INVALID_FILE_SIZE;
  }
  uint64_t size = uint64_t(st.st_size);
  if (sizeHigh != nullptr) *sizeHigh = DWORD(size >> 32);
  SetLastError(0);
  return DWORD(size);
}

// Character devices such as a terminal are FILE_TYPE_CHAR, and pipes and sockets are
// FILE_TYPE_PIPE. Everything else, folders included, is FILE_TYPE_DISK.
DWORD GetFileType(HANDLE file) {
  int fd = FileFd(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return FILE_TYPE_UNKNOWN;
  SetLastError(0);
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_DISK;
}

// Process and token handles are checked first. Of this table's entries only files close here; a
// search handle fails with ERROR_INVALID_HANDLE and must go to FindClose.
BOOL CloseHandle(HANDLE handle) {
  if (shim::IsProcessHandle(handle)) return shim::CloseProcessHandle(handle);
  if (shim::IsTokenHandle(handle)) return TRUE;
  size_t index = HandleIndex(handle);
  if (index == SIZE_MAX) return shim::Fail(ERROR_INVALID_HANDLE);
  HandleEntry* entry = Handles[index];
  if (entry->Kind != HandleKind::File) return shim::Fail(ERROR_INVALID_HANDLE);
  int result = close(entry->Fd);
  // errno is saved before RemoveHandle, whose delete may change it.
  int error = errno;
  RemoveHandle(handle);
  // The descriptor is gone even when close reports an error (EIO on a late
  // write-back); the error is still passed on.
  if (result != 0 && error != EINTR) return shim::Fail(shim::ErrorFromErrno(error));
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) { return GetAttributesNative(shim::NativePathA(name)); }
DWORD GetFileAttributesW(LPCWSTR name) { return GetAttributesNative(shim::NativePathW(name)); }
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  return SetAttributesNative(shim::NativePathA(name), attributes);
}
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  return SetAttributesNative(shim::NativePathW(name), attributes);
}
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) { return CreateDirectoryNative(shim::NativePathA(name)); }
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) { return CreateDirectoryNative(shim::NativePathW(name)); }
BOOL CreatePrivateDirectoryA(LPCSTR name) { return CreateDirectoryNative(shim::NativePathA(name), 0700); }
BOOL RemoveDirectoryA(LPCSTR name) { return RemoveDirectoryNative(shim::NativePathA(name)); }
BOOL RemoveDirectoryW(LPCWSTR name) { return RemoveDirectoryNative(shim::NativePathW(name)); }
BOOL DeleteFileA(LPCSTR name) { return DeleteFileNative(shim::NativePathA(name)); }
BOOL DeleteFileW(LPCWSTR name) { return DeleteFileNative(shim::NativePathW(name)); }
BOOL MoveFileA(LPCSTR from, LPCSTR to) { return MoveNative(shim::NativePathA(from), shim::NativePathA(to), false); }

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  // Moves delayed until reboot, and deletion through a null destination, both fail with
  // ERROR_NOT_SUPPORTED.
  if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0 || to == nullptr) return shim::Fail(ERROR_NOT_SUPPORTED);
  return MoveNative(shim::NativePathA(from), shim::NativePathA(to), (flags & MOVEFILE_REPLACE_EXISTING) != 0);
}

HANDLE FindFirstFileA(LPCSTR mask, LPWIN32_FIND_DATAA data) { return FindFirst(shim::NativePathA(mask), data); }
HANDLE FindFirstFileW(LPCWSTR mask, LPWIN32_FIND_DATAW data) { return FindFirst(shim::NativePathW(mask), data); }
BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data) { return FindNext(search, data); }
BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data) { return FindNext(search, data); }

// Closes the directory stream, if the search had one, then frees the entry, so the handle value
// can be reused.
BOOL FindClose(HANDLE handle) {
  HandleEntry* search = Lookup(handle, HandleKind::Search);
  if (search == nullptr) return FALSE;
  if (search->Dir != nullptr) closedir(search->Dir);
  RemoveHandle(handle);
  return TRUE;
}

// filePart points into buffer just past the last slash, so "/a/b" gives "b". A result ending in a
// slash, or "/" itself, gives null. It is set only when the whole path was copied.
DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* filePart) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string full = shim::Utf8ToAnsi(NormalizeAbsolute(shim::NativePathA(name)));
  DWORD result = shim::CopyOut(full, size, buffer);
  if (filePart != nullptr && buffer != nullptr && result < size) {
    size_t slash = full.find_last_of('/');
    *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
  }
  return result;
}

DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  // Normalizes in UTF-8 and converts afterwards, so the returned length and filePart count UTF-16
  // units.
  std::string full8 = NormalizeAbsolute(shim::NativePathW(name));
  std::u16string full = shim::Utf8ToUtf16(full8.data(), full8.size());
  DWORD result = shim::CopyOut(full, size, buffer);
  if (filePart != nullptr && buffer != nullptr && result < size) {
    size_t slash = full.find_last_of(u'/');
    *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
  }
  return result;
}

// TMPDIR is used when set and non-empty, otherwise /tmp. A trailing slash is always added, giving
// for example "/tmp/".
DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && *folder != 0 ? folder : "/tmp";
  if (path.back() != '/') path += '/';
  return shim::CopyOut(shim::Utf8ToAnsi(path), size, buffer);
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char cwd[PATH_MAX];
  // Fails with the errno-derived error when getcwd does, for example for a working folder longer
  // than PATH_MAX.
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    shim::FailFromErrno();
    return 0;
  }
  return shim::CopyOut(shim::Utf8ToAnsi(cwd), size, buffer);
}

BOOL SetCurrentDirectoryA(LPCSTR name) {
  std::string path = shim::NativePathA(name);
  // A null or empty name fails with ERROR_INVALID_NAME before chdir is tried.
  if (path.empty() || chdir(path.c_str()) != 0) return path.empty() ? shim::Fail(ERROR_INVALID_NAME) : shim::FailFromErrno(path);
  return TRUE;
}
