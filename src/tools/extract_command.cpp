// `tav list`, `tav test` and `tav extract`: the engine's reader and extraction
// run, reporting through the console sink.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "crypt/key_derivation.h"
#include "extract/archive_comment.h"
#include "extract/extract_options.h"
#include "extract/extraction_run.h"
#include "extract/service_blocks.h"
#include "platform/codepage.h"
#include "platform/error_state.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/texts.h"
#include "platform/utf.h"
#include "tools/console_sink.h"
#include "tools/password_source.h"
#include "tools/tool_common.h"

namespace tav {

namespace {

const char kListHelp[] =
    "Usage: tav list [PASSWORD OPTIONS] ARCHIVE\n"
    "\n"
    "Lists the entries of ARCHIVE (also an installer with an archive inside):\n"
    "size, modification time, attributes and name. The archive comment (an\n"
    "installer's script) is shown first, between two rules. An entry's NTFS\n"
    "properties follow it on lines of their own: \"+ security descriptor\" and\n"
    "\"+ stream :NAME\" with their sizes (a stream name that extraction would\n"
    "refuse is marked so). Only Windows restores them.\n";

const char kTestHelp[] =
    "Usage: tav test [-q] [PASSWORD OPTIONS] ARCHIVE\n"
    "\n"
    "Reads every entry of ARCHIVE and checks its CRC without writing anything.\n"
    "\n"
    "  -q, --quiet  no progress line\n"
    "  --help       shows this text\n"
    "\n"
    "On a terminal, a line on stderr shows the progress: the bytes of the\n"
    "archive read, the percentage, the rate and the time left.\n";

const char kPasswordHelpTail[] =
    "\n"
    "Password options, for encrypted archives (without one, the password is\n"
    "asked for without echo when the input is a terminal):\n";

const char kExtractHelp[] =
    "Usage: tav extract [-q] [--overwrite | --skip-existing] [PASSWORD OPTIONS] ARCHIVE [DEST]\n"
    "\n"
    "Extracts ARCHIVE into DEST (default: the current folder), which is created\n"
    "when missing. Stored paths never leave DEST.\n"
    "\n"
    "  --overwrite      replaces existing files without asking\n"
    "  --skip-existing  keeps existing files without asking\n"
    "  -q, --quiet      no progress line\n"
    "  --help           shows this text\n"
    "\n"
    "Without either option an existing file is asked about when the input is a\n"
    "terminal, and otherwise kept, with a message and exit code 1.\n"
    "\n"
    "On a terminal, a line on stderr shows the progress: the bytes of the\n"
    "archive read, the percentage, the rate and the time left.\n";

// Narrow (ANSI) and wide forms of a UTF-8 path, as the engine takes them.
struct EnginePath {
  char narrow[kMaxPath] = {};
  WCHAR wide[kMaxPath] = {};
  // Converts the UTF-8 text to wide and copies it with its terminating zero, then fills the ANSI
  // form from it. It returns false if the wide text has kMaxPath characters or more (no room for
  // the zero), if the ANSI conversion fails, or if the ANSI result is empty; the arrays may then
  // hold partial data.
  bool Set(const std::string& utf8) {
    WString w = ToWide(utf8);
    if (w.size() >= size_t(kMaxPath)) return false;
    // This copies w.size() + 1 slots, the last one being the zero; for "ab", wide gets 'a', 'b',
    // 0.
    for (size_t i = 0; i <= w.size(); i++) wide[i] = i < w.size() ? w[i] : 0;
    return WideToAnsi(wide, narrow, kMaxPath) && narrow[0] != 0;
  }
};

// Opens the archive with the engine's reader first, so that a missing file or
// a file that is not an archive gets its message and code before any work.
int CheckArchive(const std::string& path, EnginePath& name, char* password) {
  // A path that cannot take both forms gets the same message and code as a file that will not
  // open.
  if (!name.Set(path)) {
    PrintError("Cannot open " + path);
    return ExitOpen;
  }
  ArchiveReader reader;
  // With ReportErrors off, each failure below prints its own single message with its own exit
  // code.
  reader.ReportErrors = false;
  reader.UsePasswordBuffer(password);
  if (!reader.Open(name.narrow, name.wide)) {
    PrintError("Cannot open " + path);
    return ExitOpen;
  }
  // Open succeeds for any readable file; OpenArchive(true) is the step that tells an archive from
  // another file, and that failure exits with ExitFatal rather than ExitOpen.
  if (!reader.OpenArchive(true)) {
    PrintError(std::string(LoadText(120)) + ": " + path);
    return ExitFatal;
  }
  // The reader is closed on return, so the callers open the archive again themselves.
  return ExitSuccess;
}

// The narrow password of the options, or an error exit code.
int PreparePassword(PasswordChoice& choice, char* narrow, size_t capacity, ConsoleSink& sink) {
  // Without a password option this succeeds and leaves both the buffer and the sink untouched.
  if (!choice.Given) return ExitSuccess;
  const bool ok = PasswordToNarrow(choice.Password.Text(), narrow, capacity);
  // The option's text is cleared whether or not the conversion worked, so afterwards the password
  // exists only in the narrow buffer.
  choice.Password.Clear();
  if (!ok) {
    PrintError("The password does not fit 127 bytes of the ANSI code page");
    return ExitFatal;
  }
  // The sink learns of the narrow buffer only after a successful conversion.
  sink.UseNarrowPassword(narrow);
  return ExitSuccess;
}

// Shared by test and extract. The order is: prepare the password, check the archive with the sink
// installed, prepare DEST, then run the engine over every entry with the sink installed again. It
// returns the exit code that the error state holds at the end.
int RunEngine(const std::string& archive, const std::string& dest, bool testOnly, ReplacePolicy policy,
              PasswordChoice& password, bool progress) {
  ExtractOptions options;
  ConsoleSink sink(policy, testOnly, progress);
  if (int code = PreparePassword(password, options.Password, sizeof options.Password, sink); code != ExitSuccess)
    return code;
  // The check may already need the password (encrypted headers).
  SetUiSink(&sink);
  EnginePath name;
  int code = CheckArchive(archive, name, options.Password);
  // The sink is removed between the check and the run, and the error state is reset, so nothing
  // left by the check counts toward the final exit code.
  SetUiSink(nullptr);
  if (code != ExitSuccess) return code;
  Errors.Reset();

  options.Command = 'X';
  options.TestOnly = testOnly;
  // The mask "*" selects every entry of the one archive.
  options.FileMasks.AppendText("*");
  options.ArchiveNames.AppendText(name.narrow, name.wide);
  if (!dest.empty()) {
    // "out/" names the folder "out": the folder maker leaves a name that ends
    // in a separator alone. A root ("/", "C:\\") keeps its separator.
    std::string folder = dest;
    // Trailing separators are stripped, except for a one-character name or a separator that
    // follows ':'. For example, "out//" becomes "out", "/" stays as it is, and "C:\\\\" loses its
    // last '\\' and stops at "C:\\".
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\') && folder[folder.size() - 2] != ':')
      folder.pop_back();
    EnginePath destPath;
    if (!destPath.Set(folder)) {
      PrintError("Cannot create " + dest);
      return ExitCreate;
    }
    // The result of MakePath is not checked. The attribute test below decides instead: the path
    // must end up as a folder, whether it was just made or already existed, so an existing file
    // with that name fails.
    MakePath(destPath.narrow, destPath.wide, false);
    if (!IsDirectoryAttr(GetAttributes(destPath.narrow, destPath.wide))) {
      PrintError("Cannot create " + dest);
      return ExitCreate;
    }
    std::snprintf(options.DestFolder, kMaxPath, "%s", destPath.narrow);
    // The whole wide array is copied, its terminating zero included.
    for (int i = 0; i < kMaxPath; i++) options.WideDestFolder[i] = destPath.wide[i];
  }

  SetUiSink(&sink);
  {
    // The braces end the run's lifetime while the sink is still installed.
    ExtractionRun run(options);
    run.Run();
  }
  SetUiSink(nullptr);
  ClearKeyCache();
  sink.EndProgress();
  // "All OK" is printed only by test, and only when the error state still holds success.
  if (testOnly && Errors.ExitCode == ExitSuccess) std::printf("All OK\n");
  return Errors.ExitCode;
}

bool IsQuiet(const std::string& item) { return item == "-q" || item == "--quiet"; }

// Help is looked for among all items before the password options are taken, so "--help" or "-h"
// anywhere wins over every other argument.
bool WantsHelp(Arguments& args) {
  for (const std::string& a : args.items)
    if (a == "--help" || a == "-h") return true;
  return false;
}

// Each command's help text is followed by the shared password section.
void PrintHelp(const char* help) {
  std::fputs(help, stdout);
  std::fputs(kPasswordHelpTail, stdout);
  std::fputs(kPasswordOptionsHelp, stdout);
}


// A flagged, non-empty Unicode name is used as it is. Otherwise the OEM name goes to ANSI, then to
// wide, then to UTF-8. If the ANSI-to-wide step fails, the ANSI bytes are returned unconverted.
std::string EntryName(const EntryRecord& e) {
  if (e.HasFlag(FileUnicodeName) && e.WideName[0]) return ToUtf8(e.WideName);
  char ansi[kNameCapacity];
  OemToAnsi(e.NarrowName, ansi);
  // ANSI to UTF-8 for the console.
  WCHAR wide[kNameCapacity];
  if (!AnsiToWide(ansi, wide, kNameCapacity)) return ansi;
  return ToUtf8(wide);
}

// The comment as the console shows it: ANSI to UTF-8, line ends as "\n",
// ending with one.
std::string CommentForConsole(const DynArray<uint8_t>& ansi) {
  const char* text = reinterpret_cast<const char*>(ansi.Data());
  // The first call only measures the wide length. A zero or failing count returns an empty string,
  // without even the final "\n".
  const int need = MultiByteToWideChar(CP_ACP, 0, text, ansi.GetSize(), nullptr, 0);
  if (need <= 0) return std::string();
  WString wide(size_t(need), WCHAR(0));
  const int got = MultiByteToWideChar(CP_ACP, 0, text, ansi.GetSize(), wide.data(), need);
  wide.resize(got > 0 ? size_t(got) : 0);
  std::string utf8 = ToUtf8(wide.c_str());
  std::string out;
  out.reserve(utf8.size() + 1);
  for (size_t i = 0; i < utf8.size(); i++)
    if (utf8[i] != '\r' || i + 1 >= utf8.size() || utf8[i + 1] != '\n') out.push_back(utf8[i]);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

// The sizes are declared by the archive: their sum stops at the largest
// 64-bit value instead of wrapping.
uint64_t AddSaturating(uint64_t total, uint64_t size) { return size > UINT64_MAX - total ? UINT64_MAX : total + size; }

// The line of an "ACL" or "STM" block that follows an entry; other service
// blocks get none. A stream's name keeps every character (a NUL too, which
// Printable then shows).
void PrintServiceBlock(const ServiceRecord& block) {
  std::string what;
  if (CompareStrings(block.NarrowName, "ACL") == 0) {
    what = "security descriptor";
  } else if (CompareStrings(block.NarrowName, "STM") == 0) {
    // The first call, with no buffer, gives the length. The second call fills a buffer one longer
    // than that. The name is then built from exactly length units, so embedded NULs survive.
    const size_t length = StreamNameOf(block, nullptr, 0);
    std::vector<WCHAR> wide(length + 1);
    StreamNameOf(block, wide.data(), wide.size());
    what = "stream " + Printable(Utf16ToUtf8(std::u16string(wide.begin(), wide.begin() + std::ptrdiff_t(length))));
    if (!IsSafeStreamName(wide.data(), length)) what += " (not a stream name: refused)";
  } else {
    return;
  }
  // The time and attribute columns are left blank at their widths, so the "+" falls in the name
  // column of the entry lines.
  std::printf("%14lld  %-19s  %-5s + %s\n", static_cast<long long>(block.UnpackedSize), "", "", what.c_str());
}

const char kCommentRule[] = "--------------------------------------------------------------------------\n";

void PrintComment(ArchiveReader& reader) {
  DynArray<uint8_t> comment;
  // An archive without a comment prints nothing here, not even the rules.
  if (!ReadComment(reader, comment)) return;
  std::printf("Comment:\n%s%s%s\n", kCommentRule, Printable(CommentForConsole(comment), true).c_str(), kCommentRule);
}

}  // namespace

// Every return after PreparePassword clears the UI sink and zeros the password buffer. The archive
// is checked with the sink installed, then opened again with OpenArchiveFile and read block by
// block.
int RunList(Arguments& args) {
  if (WantsHelp(args)) {
    PrintHelp(kListHelp);
    return ExitSuccess;
  }
  PasswordChoice choice;
  if (std::string error = TakePasswordOptions(args, choice); !error.empty()) return UsageError("list", error);
  // After the password options are taken, exactly one item must remain: the archive.
  if (args.items.size() != 1) return UsageError("list", "One archive name is needed");
  ConsoleSink sink(ReplacePolicy::Skip, false);
  char password[kPasswordCapacity] = {};
  if (int code = PreparePassword(choice, password, sizeof password, sink); code != ExitSuccess) return code;
  SetUiSink(&sink);
  EnginePath name;
  int code = CheckArchive(args.items[0], name, password);
  if (code != ExitSuccess) {
    SetUiSink(nullptr);
    ZeroSecret(password, sizeof password);
    return code;
  }
  Errors.Reset();

  ArchiveReader reader;
  reader.UsePasswordBuffer(password);
  if (!reader.OpenArchiveFile(name.narrow, name.wide)) {
    SetUiSink(nullptr);
    ZeroSecret(password, sizeof password);
    // A failed open that left no error code still exits with ExitFatal, never with success.
    return Errors.ExitCode == ExitSuccess ? ExitFatal : Errors.ExitCode;
  }
  PrintComment(reader);
  std::printf("%14s  %-19s  %-5s %s\n", "Size", "Modified", "Attr", "Name");
  int64_t files = 0;
  uint64_t total = 0;
  // Service blocks are printed only after the first file entry, so blocks that come before any
  // entry produce no line.
  bool entrySeen = false;
  // The loop stops when ReadBlock returns zero or less, or on an end block.
  while (reader.ReadBlock() > 0) {
    if (reader.LastBlockType == BlockFile) {
      entrySeen = true;
      const EntryRecord& e = reader.EntryRecord;
      const StoredTime& t = e.ModifiedTime;
      // The letters come from the directory test and from attribute bits 0x01, 0x02, 0x04 and
      // 0x20; a file with attributes 0x21 shows "-R--A".
      char attr[6] = "-----";
      if (e.IsDirectory()) attr[0] = 'D';
      if (e.Attributes & 0x01) attr[1] = 'R';
      if (e.Attributes & 0x02) attr[2] = 'H';
      if (e.Attributes & 0x04) attr[3] = 'S';
      if (e.Attributes & 0x20) attr[4] = 'A';
      char size[24];
      // This one stored size is shown as "?" instead of a number.
      if (e.UnpackedSize == int64_t(0x7FFFFFFF00000000LL))
        std::snprintf(size, sizeof size, "%s", "?");
      else
        std::snprintf(size, sizeof size, "%lld", static_cast<long long>(e.UnpackedSize));
      // Stored names keep '\\'; the listing shows this system's separator.
      std::string name = EntryName(e);
      ShowSeparatorsLocally(name.data());
      std::printf("%14s  %04d-%02d-%02d %02d:%02d:%02d  %s %s\n", size, t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second, attr, Printable(name).c_str());
      // Directories are listed but are neither counted nor added to the total.
      if (!e.IsDirectory()) {
        files++;
        total = AddSaturating(total, uint64_t(e.UnpackedSize));
      }
    } else if (reader.LastBlockType == BlockService && entrySeen) {
      PrintServiceBlock(reader.ServiceRecord);
    } else if (reader.LastBlockType == BlockEnd) {
      // The end block stops the loop before SeekToNextBlock is called.
      break;
    }
    reader.SeekToNextBlock();
  }
  // The total goes in the size column, followed by the count of non-directory entries.
  std::printf("%14llu  %lld file(s)\n", static_cast<unsigned long long>(total), static_cast<long long>(files));
  SetUiSink(nullptr);
  ZeroSecret(password, sizeof password);
  ClearKeyCache();
  return Errors.ExitCode;
}

// After the password options, "-q" or "--quiet" turns off progress, any other item of two or more
// characters that starts with '-' is a usage error, and "-" on its own counts as a name. It tests
// through RunEngine with an empty DEST, so no folder is made.
int RunTest(Arguments& args) {
  if (WantsHelp(args)) {
    PrintHelp(kTestHelp);
    return ExitSuccess;
  }
  PasswordChoice choice;
  if (std::string error = TakePasswordOptions(args, choice); !error.empty()) return UsageError("test", error);
  bool quiet = false;
  std::vector<std::string> positional;
  for (const std::string& item : args.items) {
    if (IsQuiet(item))
      quiet = true;
    else if (item.size() > 1 && item[0] == '-')
      return UsageError("test", "Unknown option " + item);
    else
      positional.push_back(item);
  }
  if (positional.size() != 1) return UsageError("test", "One archive name is needed");
  return RunEngine(positional[0], std::string(), true, ReplacePolicy::Overwrite, choice, !quiet);
}

int RunExtract(Arguments& args) {
  ReplacePolicy policy = ReplacePolicy::Ask;
  if (WantsHelp(args)) {
    PrintHelp(kExtractHelp);
    return ExitSuccess;
  }
  PasswordChoice choice;
  if (std::string error = TakePasswordOptions(args, choice); !error.empty()) return UsageError("extract", error);
  std::vector<std::string> positional;
  bool overwrite = false, skip = false, quiet = false;
  for (const std::string& item : args.items) {
    if (item == "--help" || item == "-h") {
      std::fputs(kExtractHelp, stdout);
      return ExitSuccess;
    }
    if (IsQuiet(item)) {
      quiet = true;
    } else if (item == "--overwrite") {
      overwrite = true;
    } else if (item == "--skip-existing") {
      skip = true;
    } else if (item.size() > 1 && item[0] == '-') {
      return UsageError("extract", "Unknown option " + item);
    } else {
      positional.push_back(item);
    }
  }
  // Both options together are a usage error; with neither, the policy stays Ask.
  if (overwrite && skip) return UsageError("extract", "--overwrite and --skip-existing exclude each other");
  if (overwrite) policy = ReplacePolicy::Overwrite;
  if (skip) policy = ReplacePolicy::Skip;
  // One or two names are accepted: the archive, then DEST if it is given.
  if (positional.empty() || positional.size() > 2) return UsageError("extract", "An archive name is needed");
  return RunEngine(positional[0], positional.size() == 2 ? positional[1] : std::string(), false, policy, choice,
                   !quiet);
}

}  // namespace tav
