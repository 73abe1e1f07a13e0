// Installer assembly: the module image followed by an archive whose comment is
// the installer script (a "CMT" service block right after the main block,
// which the reader finds by looking; no main-block flag announces it). The module finds its archive by
// searching its own file for the signature from offset 7 on, so the module
// must not contain the signature and must be small enough for the archive to
// start within the searched range.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

namespace tav {

// The archive must start at an offset from 7 to this value, inclusive.
constexpr uint64_t kMaxSfxArchiveOffset = 7 + 524272 - 1;

// Empty when `module` can carry an archive; otherwise the reason, worded for
// the user.
std::string CheckSfxModule(const std::vector<uint8_t>& module);

// The translation block that goes between the module and the archive: the
// marker line "***messages***", the translation file's bytes as they are, and
// a zero byte that ends the block for the module. Empty when `translations`
// is; otherwise empty with the reason in `problem` when the block would not
// work: a zero byte or the archive signature in the file, more than 64 KiB
// in all, or a module too large for the block and the archive to be found.
std::vector<uint8_t> MessageBlock(const std::vector<uint8_t>& translations, size_t moduleSize,
                                  std::string& problem);

struct InstallerInput {
  std::vector<uint8_t> module;
  // The translation file's bytes (see MessageBlock); none when empty.
  std::vector<uint8_t> messages;
  // The script file's bytes, stored as the archive comment in the form
  // CommentFromFile gives; no comment when empty.
  std::vector<uint8_t> script;
  // 0 stores the script; 1-5 pack it at that level when that is smaller.
  int scriptLevel = 0;
  MainOptions main;
  // Non-empty: the files' data is encrypted with this narrow password, and
  // with `encryptHeaders` every block after the main block too.
  std::string password;
  bool encryptHeaders = false;
  // Non-zero: a volume set of parts of at most this many bytes (see
  // pack/volume_writer.h): BASE.part1.exe (or .sfx for a Linux module) with
  // the module, then BASE.part2.tav and so on, BASE being the output path
  // without ".exe", ".sfx" or ".tav".
  uint64_t volumeSize = 0;
  // Adds the entries; returns false with a message to abandon the build.
  std::function<bool(ArchiveWriter&, std::string& error)> addEntries;
};

// Writes module + archive to `outputPath` through a temporary file, renamed
// at the end and marked executable on POSIX. Nothing is left behind on
// failure; `error` then says why. `written` receives the names of the files
// written (the parts of a volume set, or the output path).
bool BuildInstaller(const InstallerInput& input, const std::string& outputPath, std::string& error,
                    std::vector<std::string>* written = nullptr);

}  // namespace tav
