// Shared fixture of the extraction tests: a temporary folder with an archive
// made by the writer, a destination below it, and a sink that records the log
// and answers the replace prompt from a script.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "extract/extraction_run.h"
#include "pack/archive_writer.h"
#include "platform/error_state.h"
#include "platform/fs.h"
#include "support/recording_sink.h"

namespace extracttest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes TestBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(size);
  for (auto& v : b) v = static_cast<uint8_t>(gen());
  return b;
}

// Answers the replace prompt in order ('N' once the script has run out) and
// remembers the names it was asked about.
class ReplySink : public RecordingSink {
 public:
  std::vector<std::pair<char, std::string>> Answers;
  std::vector<std::string> Asked;

  char AskReplace(char* name, int nameCapacity, uint32_t, uint32_t) override {
    Asked.push_back(name);
    if (Asked.size() > Answers.size()) return 'N';
    const auto& answer = Answers[Asked.size() - 1];
    if (answer.first == 'R') std::snprintf(name, size_t(nameCapacity), "%s", answer.second.c_str());
    return answer.first;
  }

  // The password prompt: answers PasswordAnswer (none when empty) and counts.
  std::string PasswordAnswer;
  int PasswordAsks = 0;
  bool AskPassword(char* password, int capacity, const char* name) override {
    PasswordAsks++;
    std::snprintf(password, size_t(capacity), "%s", PasswordAnswer.c_str());
    return !PasswordAnswer.empty();
  }

  // The next-volume prompt: answers from VolumeAnswers in order (an empty
  // answer, or none left, is Cancel) and remembers the names it was shown.
  std::vector<std::string> VolumeAnswers;
  std::vector<std::string> VolumeAsks;
  bool AskNextVolume(char* name, int capacity) override {
    VolumeAsks.push_back(name);
    if (VolumeAsks.size() > VolumeAnswers.size()) return false;
    const std::string& answer = VolumeAnswers[VolumeAsks.size() - 1];
    if (answer.empty()) return false;
    std::snprintf(name, size_t(capacity), "%s", answer.c_str());
    return true;
  }

  bool Logged(const std::string& text) const {
    for (const Line& l : Lines)
      if (l.text == text) return true;
    return false;
  }
};

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    Root = fs::temp_directory_path() / ("tav_extract_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(Root / "out");
    Dest = Root / "out";
    ArchivePath = Root / "a.tav";
  }

  void TearDown() override {
    std::error_code ec;
    // Read-only files cannot be removed on Windows: clear them first.
    for (auto it = fs::recursive_directory_iterator(Root, ec); it != fs::recursive_directory_iterator(); ++it)
      ClearAttributes(it->path().string().c_str());
    fs::remove_all(Root, ec);
  }

  // Writes the archive and extracts it into Dest; returns the exit code.
  int Extract(tav::ArchiveWriter& writer, bool testOnly = false) {
    writer.Finish();
    EXPECT_TRUE(writer.WriteToPath(ArchivePath.string())) << writer.Error();
    return ExtractFile(ArchivePath, testOnly);
  }

  int ExtractFile(const fs::path& archive, bool testOnly = false) {
    tav::ExtractOptions options;
    std::snprintf(options.Password, sizeof options.Password, "%s", Password.c_str());
    options.FileMasks.AppendText("*");
    options.ArchiveNames.AppendText(archive.string().c_str());
    std::snprintf(options.DestFolder, sizeof options.DestFolder, "%s", Dest.string().c_str());
    options.TestOnly = testOnly;
    tav::ExtractionRun run(options);
    run.Run();
    FilesExtracted = run.FilesExtracted;
    return Errors.ExitCode;
  }

  static Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static void WriteAll(const fs::path& p, const Bytes& data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }

  // Every file and folder below Root, relative to it, with '/' separators.
  std::vector<std::string> TreeBelowRoot() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(Root)) names.push_back(e.path().lexically_relative(Root).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ReplySink Sink;
  // The options' password for the next extraction (narrow).
  std::string Password;
  fs::path Root, Dest, ArchivePath;
  int64_t FilesExtracted = 0;
};

}  // namespace extracttest
