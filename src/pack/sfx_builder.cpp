/*
 * Builds a self-extracting installer as a module image, an optional translation block and an
 * archive, in that order, written either to one FileSink or to a VolumeSet. CheckSfxModule and
 * MessageBlock first vet the module and the translation file and report a problem as a user-facing
 * phrase that BuildInstaller prefixes with the file it concerns. The module and the translation
 * block are written as a prefix before the ArchiveWriter is created, and the sink's base is moved
 * past them. Every failing step returns false with `error` set.
 */
#include "pack/sfx_builder.h"

#include <memory>

#include "pack/file_sink.h"
#include "pack/volume_writer.h"

namespace tav {

// The scan tries every offset where a whole signature fits and tests the cheap first byte before
// IsSignatureAt; a signature inside the module would stop the installer's own search there, before
// the real archive.
std::string CheckSfxModule(const std::vector<uint8_t>& module) {
  if (module.size() < kSignatureSize) return "is too small to be an installer module";
  // The archive starts no earlier than module.size(), so a larger module leaves no valid archive
  // offset.
  if (module.size() > kMaxSfxArchiveOffset)
    return "is too large: the archive must start within the first 512 KiB of the installer";
  for (size_t i = 0; i + kSignatureSize <= module.size(); i++)
    if (module[i] == 'T' && IsSignatureAt(&module[i]))
      return "already contains an archive (or the archive signature)";
  return std::string();
}

namespace {

const char kMessageMarker[] = "***messages***\r\n";
// The module reads the block from its marker on, this many bytes at most.
constexpr size_t kMaxMessageBlock = 65536;
// The module looks for the marker in 64 chunks of 8192 bytes, each read 16
// bytes before the end of the previous one; a marker must start by here.
constexpr size_t kLastMessageBlockStart = 64 * (8192 - 16);

}  // namespace

std::vector<uint8_t> MessageBlock(const std::vector<uint8_t>& translations, size_t moduleSize,
                                  std::string& problem) {
  std::vector<uint8_t> block;
  // No translations: an empty block with `problem` untouched, so nothing is written between module
  // and archive.
  if (translations.empty()) return block;
  for (size_t i = 0; i < translations.size(); i++) {
    if (translations[i] == 0) {
      problem = "contains a zero byte, which would end the translations there";
      return block;
    }
    // The module stops looking for translations at the first six bytes of
    // the signature, so those must not be in the block either.
    if (i + 6 <= translations.size() && translations[i] == 'T' && translations[i + 1] == 'a' &&
        translations[i + 2] == 'v' && translations[i + 3] == '!' && translations[i + 4] == 0x1A &&
        translations[i + 5] == 0x07) {
      problem = "contains the archive signature";
      return block;
    }
  }
  // sizeof counts the literal's terminating zero, hence the 1 taken off: the marker line is 16
  // bytes.
  size_t markerSize = sizeof kMessageMarker - 1;
  // The trailing zero byte is not counted here, so the translations may hold at most 65520 bytes.
  if (markerSize + translations.size() > kMaxMessageBlock) {
    problem = "is too large: translations hold at most 65536 bytes with their marker line";
    return block;
  }
  // Two limits apply. The module must end where the module's marker search still reaches, and
  // module plus block must leave the archive within its offset range. For example, a 500000-byte
  // module and 24000 bytes of translations give 500000 + 16 + 24000 + 1 = 524017, which is within
  // kMaxSfxArchiveOffset (524278).
  if (moduleSize > kLastMessageBlockStart ||
      moduleSize + markerSize + translations.size() + 1 > kMaxSfxArchiveOffset) {
    problem = "does not fit: the archive must start within the first 512 KiB of the installer";
    return block;
  }
  block.assign(kMessageMarker, kMessageMarker + markerSize);
  block.insert(block.end(), translations.begin(), translations.end());
  block.push_back(0);
  return block;
}

bool BuildInstaller(const InstallerInput& input, const std::string& outputPath, std::string& error,
                    std::vector<std::string>* written) {
  std::string problem = CheckSfxModule(input.module);
  if (!problem.empty()) {
    error = "The module " + problem;
    return false;
  }
  // `problem` is still empty here, and MessageBlock writes to it only on failure, so a non-empty
  // `problem` means the block was refused.
  std::vector<uint8_t> messages = MessageBlock(input.messages, input.module.size(), problem);
  if (!problem.empty()) {
    error = "The translation file " + problem;
    return false;
  }
  // One file, or the parts of a volume set; either way nothing is left
  // behind unless committed.
  FileSink file;
  std::unique_ptr<VolumeSet> volumes;
  OutputSink* sink = &file;
  std::string firstName = outputPath;
  bool prefixWritten = false;
  if (input.volumeSize != 0) {
    // With `true`, a trailing .exe, .sfx or .tav is stripped from the output path. The first
    // part's extension follows the module: exe for an MZ image, sfx otherwise.
    volumes = std::make_unique<VolumeSet>(VolumeSetBase(outputPath, true), input.volumeSize,
                                          InstallerPartExtension(input.module));
    sink = volumes.get();
    firstName = volumes->PartName(0);
    if (!volumes->Open()) {
      error = "Cannot create " + firstName;
      return false;
    }
    // WritePrefix accepts data only while nothing but prefix is on the first part, so this has to
    // come before the ArchiveWriter exists. The && skips the messages once the module fails.
    prefixWritten = volumes->WritePrefix(input.module.data(), input.module.size()) &&
                    volumes->WritePrefix(messages.data(), messages.size());
  } else {
    if (!file.Open(outputPath)) {
      error = "Cannot create " + outputPath;
      return false;
    }
    prefixWritten = file.Write(input.module.data(), input.module.size()) && file.Write(messages.data(), messages.size());
    // As WritePrefix does for a set, the file's base is moved past module and messages.
    file.SetBase(input.module.size() + messages.size());
  }
  if (!prefixWritten) {
    error = "Write error in the file " + firstName;
    return false;
  }
  // The writer keeps only the raw sink pointer; `volumes` and `file` outlive it to the end of this
  // function.
  ArchiveWriter writer(sink, input.main);
  if (!input.password.empty() && !writer.SetEncryption(input.password, input.encryptHeaders)) {
    error = writer.Error();
    return false;
  }
  if (!input.script.empty()) {
    CommentText text = CommentFromFile(input.script);
    CommentOptions options;
    options.utf16 = text.utf16;
    options.level = input.scriptLevel;
    if (!writer.AddComment(text.bytes, options)) {
      error = writer.Error();
      return false;
    }
  }
  // The callback is optional and sets `error` itself when it abandons the build.
  if (input.addEntries && !input.addEntries(writer, error)) return false;
  if (!writer.Finish()) {
    error = "Write error in the file " + firstName;
    return false;
  }
  if (volumes) {
    std::vector<std::string> names;
    if (!volumes->Commit(true, &names)) {
      error = "Cannot create " + firstName;
      return false;
    }
    // The set reports every part it renamed, in part order.
    if (written) *written = names;
    return true;
  }
  if (!file.Commit(true)) {
    error = "Cannot create " + outputPath;
    return false;
  }
  if (written) *written = {outputPath};
  return true;
}

}  // namespace tav
