#include "pack/sfx_builder.h"

#include "pack/file_sink.h"

namespace tav {

std::string CheckSfxModule(const std::vector<uint8_t>& module) {
  if (module.size() < kSignatureSize) return "is too small to be an installer module";
  if (module.size() > kMaxSfxArchiveOffset)
    return "is too large: the archive must start within the first 512 KiB of the installer";
  for (size_t i = 0; i + kSignatureSize <= module.size(); i++)
    if (module[i] == 'T' && IsSignatureAt(&module[i]))
      return "already contains an archive (or the archive signature)";
  return std::string();
}

bool BuildInstaller(const InstallerInput& input, const std::string& outputPath, std::string& error) {
  std::string problem = CheckSfxModule(input.module);
  if (!problem.empty()) {
    error = "The module " + problem;
    return false;
  }
  FileSink sink;
  if (!sink.Open(outputPath)) {
    error = "Cannot create " + outputPath;
    return false;
  }
  if (!sink.Write(input.module.data(), input.module.size())) {
    error = "Write error in the file " + outputPath;
    return false;
  }
  sink.SetBase(input.module.size());
  ArchiveWriter writer(&sink, input.main);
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
  if (input.addEntries && !input.addEntries(writer, error)) return false;
  if (!writer.Finish()) {
    error = "Write error in the file " + outputPath;
    return false;
  }
  if (!sink.Commit(true)) {
    error = "Cannot create " + outputPath;
    return false;
  }
  return true;
}

}  // namespace tav
