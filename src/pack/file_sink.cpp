/*
 * Gives file functions UTF-8 paths, converted to UTF-16 on Windows, and implements FileSink.
 * FileSink writes into a newly created temporary file beside the target and can rewrite bytes
 * already written. Commit flushes the file, closes it and moves it over the final path. Detach
 * closes it and hands the temporary path to the caller, and Abort or the destructor deletes it. A
 * write error sets failed_, and every later Write or WriteAt then fails.
 */
#include "pack/file_sink.h"

#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tav {

namespace {

#ifdef _WIN32
// The first call measures the length including the terminator. The resize then cuts the string at
// its first zero, and a failed conversion yields an empty string.
std::wstring Wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? size_t(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
  w.resize(wcslen(w.c_str()));
  return w;
}
#endif

bool Seek(FILE* f, uint64_t position) {
#ifdef _WIN32
  return _fseeki64(f, int64_t(position), SEEK_SET) == 0;
#else
  return fseeko(f, off_t(position), SEEK_SET) == 0;
#endif
}

bool SeekEnd(FILE* f) {
#ifdef _WIN32
  return _fseeki64(f, 0, SEEK_END) == 0;
#else
  return fseeko(f, 0, SEEK_END) == 0;
#endif
}

unsigned long ProcessNumber() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

FILE* OpenFileUtf8(const std::string& path, const char* mode) {
#ifdef _WIN32
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

bool RemoveFileUtf8(const std::string& path) {
#ifdef _WIN32
  return _wremove(Wide(path).c_str()) == 0;
#else
  return std::remove(path.c_str()) == 0;
#endif
}

// Reads in 64 KiB chunks. On failure `out` keeps whatever was read before the stop.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxSize, bool* tooLarge) {
  out.clear();
  if (tooLarge) *tooLarge = false;
  FILE* f = OpenFileUtf8(path, "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  bool ok = true;
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    // fread returns 0 both at the end of the file and on an error; ferror tells the two apart.
    if (n == 0) {
      ok = !std::ferror(f);
      break;
    }
    // With maxSize 100000, a second full chunk would bring the total to 131072, so the read stops
    // and reports tooLarge.
    if (out.size() + n > maxSize) {
      if (tooLarge) *tooLarge = true;
      ok = false;
      break;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  std::fclose(f);
  return ok;
}

bool ReplaceFileUtf8(const std::string& from, const std::string& to, bool executable) {
#ifdef _WIN32
  (void)executable;
  // MOVEFILE_COPY_ALLOWED lets the move work across volumes by copying.
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
#else
  // rwx for the owner, r-x for others, as a compiler would leave it.
  if (executable && chmod(from.c_str(), 0755) != 0) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

FileSink::~FileSink() { Abort(); }

bool FileSink::Open(const std::string& finalPath) {
  // Any earlier temporary file is closed and deleted first.
  Abort();
  finalPath_ = finalPath;
  // "x" refuses an existing file, so a name in use by someone else is never
  // overwritten; try a few numbers.
  for (int attempt = 0; attempt < 100; attempt++) {
    char suffix[64];
    // The process number and attempt give names such as ".1234-0.tmp".
    std::snprintf(suffix, sizeof suffix, ".%lu-%d.tmp", ProcessNumber(), attempt);
    std::string candidate = finalPath + suffix;
    FILE* f = OpenFileUtf8(candidate, "wbx");
    if (f) {
      file_ = f;
      tempPath_ = candidate;
      written_ = 0;
      failed_ = false;
      return true;
    }
  }
  return false;
}

bool FileSink::Write(const void* data, size_t size) {
  if (!file_ || failed_) return false;
  if (size && std::fwrite(data, 1, size, file_) != size) failed_ = true;
  written_ += size;
  return !failed_;
}

bool FileSink::WriteAt(uint64_t position, const void* data, size_t size) {
  if (!file_ || failed_) return false;
  // The buffer is flushed before seeking so that buffered bytes land in place. Afterwards the file
  // is positioned at its end again so the next Write appends.
  if (std::fflush(file_) != 0 || !Seek(file_, base_ + position) || std::fwrite(data, 1, size, file_) != size ||
      std::fflush(file_) != 0 || !SeekEnd(file_))
    failed_ = true;
  return !failed_;
}

bool FileSink::Commit(bool executable) {
  if (!file_) return false;
  bool ok = !failed_ && std::fflush(file_) == 0;
  // The file is closed even when the flush failed, and the close is evaluated before `ok` so it
  // always runs.
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  ok = ok && ReplaceFileUtf8(tempPath_, finalPath_, executable);
  // On any failure the temporary file is deleted rather than left behind.
  if (!ok) RemoveFileUtf8(tempPath_);
  tempPath_.clear();
  return ok;
}

bool FileSink::Detach(std::string& tempPath) {
  tempPath.clear();
  if (!file_) return false;
  bool ok = !failed_ && std::fflush(file_) == 0;
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (!ok) {
    RemoveFileUtf8(tempPath_);
  } else {
    // On success the caller owns the temporary file; nothing is renamed.
    tempPath = tempPath_;
  }
  tempPath_.clear();
  return ok;
}

void FileSink::Abort() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!tempPath_.empty()) {
    RemoveFileUtf8(tempPath_);
    tempPath_.clear();
  }
}

}  // namespace tav
