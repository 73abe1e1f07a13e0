// Volume sets: an archive written as a series of files of at most a given
// size, NAME.part1.tav, NAME.part2.tav, ... (main-block flag NumberedVolumes).
//
// The splitting itself is the ArchiveWriter's (its volume members live in
// volume_writer.cpp): every part starts with the signature and a main block;
// a file's packed data is cut where a part is full, and each piece gets a
// header of its own with ContinuesInNext / ContinuedFromPrevious, the piece's
// packed size and, for a piece that continues, the CRC-32 of its packed
// bytes (the last piece carries the CRC of the whole unpacked file). Every
// part but the last ends with an end block that announces the next part;
// every end block carries the part's number (0 = first; the low 16 bits).
//
// Sizes: a part holds at most the volume size in bytes, the installer module
// included for the first part of an installer. A part always makes progress:
// a header that does not fit goes to the next part, and a part that holds no
// more than its main block takes the next header (and a byte of the file's
// data, or a whole block that is never split, such as the comment) even when
// that goes beyond the size. Only then is a part larger than asked.
//
// VolumeSet is the OutputSink for such a set: each part is written under a
// temporary name and all are renamed to their final names by Commit, so a
// failed run leaves none of them behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/file_sink.h"

namespace tav {

// SIZE of --volume-size: digits with an optional suffix k, M or G (1024,
// 1024^2, 1024^3; either case); plain bytes without. False with a message for
// 0, anything else, or a size beyond 2^62.
bool ParseVolumeSize(const std::string& text, uint64_t& size, std::string& error);

// The smallest volume size with which every part can hold its main block, a
// file header (one-letter name) and a byte of data, and the end block:
// `prefix` bytes (an installer module) come first in the first part.
// `encryptedData` adds a salt to file headers, `encryptedHeaders` seals them.
uint64_t MinimumVolumeSize(uint64_t prefix, bool encryptedData, bool encryptedHeaders);

// The NAME of a set from the path the user gave: a final ".tav" (or, when
// `installer`, ".exe" or ".sfx") is dropped, and then a ".partN" before it,
// so "setup.exe", "setup" and "setup.part1.exe" all give "setup".
std::string VolumeSetBase(const std::string& path, bool installer);

// The name of part `index` (0 = first): BASE.partN.EXT with N = index + 1,
// EXT `firstExtension` for the first part and "tav" for the others.
std::string VolumePartName(const std::string& base, uint32_t index, const std::string& firstExtension = "tav");

// The first part's extension for an installer made from `module`: "exe" for
// a Windows module (it starts with "MZ"), else "sfx". Readers name the part
// after BASE.part1.exe or BASE.part1.sfx as BASE.part2.tav.
std::string InstallerPartExtension(const std::vector<uint8_t>& module);

class VolumeSet : public OutputSink {
 public:
  // `volumeSize` bytes per part at most (see the rules above).
  VolumeSet(std::string base, uint64_t volumeSize, std::string firstExtension = "tav");
  ~VolumeSet() override;  // removes the temporary files unless committed
  VolumeSet(const VolumeSet&) = delete;
  VolumeSet& operator=(const VolumeSet&) = delete;

  // Creates the first part's temporary file.
  bool Open();
  // Bytes that precede the archive in the first part (the installer module);
  // only before the archive's first byte.
  bool WritePrefix(const void* data, size_t size);

  bool Write(const void* data, size_t size) override;
  bool WriteAt(uint64_t position, const void* data, size_t size) override;
  uint64_t PartLimit() const override;
  bool StartNextPart() override;

  // Renames every part to its final name (the first marked executable when
  // asked), then removes the parts NAME.partK.tav that an earlier, longer set
  // left after the last one (those that start with the archive signature;
  // the search stops at the first that is missing or is not one), so the new
  // set never continues into an old one. On failure nothing of the new set is
  // left. `names` receives the final names in order.
  bool Commit(bool executableFirst, std::vector<std::string>* names = nullptr);
  void Abort();

  uint32_t Parts() const { return uint32_t(temps_.size()) + (current_ ? 1u : 0u); }
  std::string PartName(uint32_t index) const { return VolumePartName(base_, index, firstExtension_); }
  // The temporary file of the part being written.
  std::string CurrentTempPath() const { return current_ ? current_->TempPath() : std::string(); }

 private:
  std::string base_;
  std::string firstExtension_;
  uint64_t volumeSize_;
  uint64_t prefix_ = 0;
  std::unique_ptr<FileSink> current_;
  std::vector<std::string> temps_;  // finished parts, still under temporary names
};

}  // namespace tav
