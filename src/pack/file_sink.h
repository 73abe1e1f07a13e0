// Output files of the writer: an OutputSink over a file that is written under
// a temporary name beside its final path and renamed over it only by Commit.
// A FileSink destroyed without Commit removes its temporary file, so a failed
// run leaves nothing half-written behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pack/archive_writer.h"

namespace tav {

class FileSink : public OutputSink {
 public:
  FileSink() = default;
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Creates a fresh temporary file next to `finalPath` (UTF-8).
  bool Open(const std::string& finalPath);
  bool Write(const void* data, size_t size) override;
  // Positions are relative to `base`: the bytes written before SetBase (for
  // example a module image) are not part of the archive's positions.
  bool WriteAt(uint64_t position, const void* data, size_t size) override;
  void SetBase(uint64_t base) { base_ = base; }
  uint64_t Written() const { return written_; }

  // Closes, optionally marks the file executable (POSIX), and renames it to
  // the final path, replacing an existing file.
  bool Commit(bool executable = false);
  // Closes and deletes the temporary file.
  void Abort();
  // Closes the file but keeps the temporary file, whose path goes to
  // `tempPath`: the caller renames it (ReplaceFileUtf8) or removes it.
  bool Detach(std::string& tempPath);

  const std::string& TempPath() const { return tempPath_; }

 private:
  FILE* file_ = nullptr;
  std::string finalPath_;
  std::string tempPath_;
  uint64_t base_ = 0;
  uint64_t written_ = 0;
  bool failed_ = false;
};

// Whole files by UTF-8 path (wide calls on Windows). ReadWholeFile refuses
// files above `maxSize` (and then sets *tooLarge when given).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxSize = UINT64_MAX,
                   bool* tooLarge = nullptr);
FILE* OpenFileUtf8(const std::string& path, const char* mode);
bool RemoveFileUtf8(const std::string& path);
// Renames `from` to `to`, replacing an existing file; with `executable` the
// file is first marked executable (POSIX).
bool ReplaceFileUtf8(const std::string& from, const std::string& to, bool executable = false);

}  // namespace tav
