// Volume sets through the tav tool: `create --volume-size` and `sfx
// --volume-size`, then test, list and extract from the first part, at several
// sizes, solid and not, encrypted; the size option's checks; a missing part.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tool_runner.h"

namespace fs = std::filesystem;
using tavtest::RunTool;
using tavtest::ToolResult;

namespace {

// Creating the parent folders first lets callers write deep paths such as src/top/d/s in one call;
// the temporary stream is closed at the end of the statement, so the file is complete before the
// tool reads it.
void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A linear congruential sequence: each step advances the state, and the byte is taken from the top
// bits (seed >> 23 gives nine bits, and the cast keeps the low eight), so the same seed always
// gives the same bytes.
std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 23);
  }
  return s;
}

// Splits on '\n'; getline fails at the end, so a trailing newline adds no empty last line and
// empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows console's line ends
    lines.push_back(line);
  }
  return lines;
}

// Each test gets its own root under the temp folder, named by the test and the steady clock's tick
// count, so repeated or parallel runs do not share files.
class VolumeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("tav_voltool_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Clears anything left under the same name before the folders are made.
    fs::remove_all(root);
    // scratch receives the captured stdout and stderr of every run; sets receives the parts.
    fs::create_directories(root / "scratch");
    fs::create_directories(root / "sets");
    // The tree: text, noise, an empty file and an empty folder.
    std::string text;
    for (int i = 0; text.size() < 300000; i++) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
    WriteFile(root / "src" / "top" / "text.txt", text);
    WriteFile(root / "src" / "top" / "noise.bin", Noise(200000, 1));
    WriteFile(root / "src" / "top" / "e", "");
    fs::create_directories(root / "src" / "top" / "d");
    WriteFile(root / "src" / "top" / "d" / "s", "small");
  }
  void TearDown() override { fs::remove_all(root); }

  // No working folder is passed, so the tool runs in the test's own current folder; this is why
  // every path handed over is absolute.
  ToolResult Tav(const std::vector<std::string>& args) { return RunTool(args, root / "scratch"); }
  std::string P(const fs::path& p) { return p.string(); }

  // Keys are relative generic paths with forward slashes, so trees compare the same on every
  // platform; one map comparison checks names, folders and file bytes together.
  std::map<std::string, std::string> Tree(const fs::path& top) {
    std::map<std::string, std::string> m;
    for (auto& e : fs::recursive_directory_iterator(top))
      m[fs::relative(e.path(), top).generic_string()] = e.is_directory() ? "<dir>" : tavtest::ReadText(e.path());
    return m;
  }
  // Lists only the top level of sets, sorted so it can be compared with a sorted expected list
  // regardless of directory order.
  std::vector<std::string> SetFiles() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root / "sets")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Creates the set, checks the names printed and the files, then test, list
  // and extract from the first part.
  void RoundTrip(const std::vector<std::string>& options, const fs::path& src, uint64_t volumeSize,
                 size_t leastParts) {
    // Starts each case from empty sets and out folders, so parts left by an earlier case are not
    // counted and extract writes into a fresh folder.
    fs::remove_all(root / "sets");
    fs::create_directories(root / "sets");
    fs::remove_all(root / "out");
    // With -q the test expects stdout to hold only the paths of the parts written, one per line.
    std::vector<std::string> args = {"create", "-q", "--volume-size", std::to_string(volumeSize)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(P(root / "sets" / "set.tav"));
    args.push_back(P(src));
    ToolResult c = Tav(args);
    ASSERT_EQ(c.code, 0) << c.err;
    const std::vector<std::string> printed = Lines(c.out);
    // leastParts is a lower bound; the ASSERT also stops the case before printed[0] is read from
    // an empty list.
    ASSERT_GE(printed.size(), leastParts);
    std::vector<std::string> expected;
    for (size_t i = 0; i < printed.size(); i++) {
      // Parts are numbered from 1 in printing order: set.tav becomes set.part1.tav, set.part2.tav
      // and so on.
      EXPECT_EQ(printed[i], P(root / "sets" / ("set.part" + std::to_string(i + 1) + ".tav")));
      expected.push_back("set.part" + std::to_string(i + 1) + ".tav");
      EXPECT_LE(fs::file_size(printed[i]), volumeSize) << printed[i];
    }
    // Sorted as strings like SetFiles, so set.part10.tav sorts before set.part2.tav in both lists.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SetFiles(), expected);

    std::vector<std::string> password;
    // Takes the value that follows --password, so the same password is passed to test, list and
    // extract.
    for (size_t i = 0; i < options.size(); i++)
      if (options[i] == "--password") password = {"--password", options[i + 1]};
    const std::string first = printed[0];
    // Inserts the password after the command word, e.g. {"test", first} becomes {"test",
    // "--password", "pw", first}; with no password it changes nothing.
    auto with = [&](std::vector<std::string> a) {
      a.insert(a.begin() + 1, password.begin(), password.end());
      return a;
    };
    ToolResult t = Tav(with({"test", first}));
    EXPECT_EQ(t.code, 0) << t.out << t.err;
    ToolResult l = Tav(with({"list", first}));
    EXPECT_EQ(l.code, 0) << l.err;
    EXPECT_NE(l.out.find("noise.bin"), std::string::npos) << l.out;
    ToolResult x = Tav(with({"extract", first, P(root / "out")}));
    ASSERT_EQ(x.code, 0) << x.out << x.err;
    // Extract recreates the top folder itself under out, so the tree of src's parent, which holds
    // only top, must equal out.
    EXPECT_TRUE(Tree(src.parent_path()) == Tree(root / "out"));
  }

  fs::path root;
};

}  // namespace

// 64 << 10 is 65536 bytes and 20 << 10 is 20480; 64 << 20 is 67108864, far above the roughly 500
// KB of input, so that case yields a single part.
TEST_F(VolumeToolTest, SetsRoundTripAtSeveralSizes) {
  const fs::path src = root / "src" / "top";
  struct {
    const char* label;
    std::vector<std::string> options;
    uint64_t size;
    size_t leastParts;
  } cases[] = {
      {"stored, 64 KiB", {}, 64 << 10, 8},
      {"packed, 20 KiB", {"--level", "3"}, 20 << 10, 4},
      {"packed solid, 20000 bytes", {"--level", "3", "--solid"}, 20000, 4},
      {"ppm solid", {"--method", "auto", "--solid"}, 30000, 2},
      {"encrypted data, odd size", {"--level", "1", "--password", "pw"}, 33333, 3},
      {"encrypted headers", {"--password", "pw", "--encrypt-headers"}, 50000, 10},
      {"larger than the archive", {"--level", "3"}, 64 << 20, 1},
  };
  for (const auto& c : cases) {
    // Labels any failure inside RoundTrip with the case it came from.
    SCOPED_TRACE(c.label);
    RoundTrip(c.options, src, c.size, c.leastParts);
    // An ASSERT inside RoundTrip only returns from RoundTrip, so the loop has to check for a fatal
    // failure itself to stop the later cases.
    if (HasFatalFailure()) return;
  }
}

TEST_F(VolumeToolTest, VolumesSmallerThanOneHeader) {
  // Headers of the tool's entries take some 50 bytes and more; at 90 bytes
  // most parts hold a header and a few bytes of data, some a header only.
  const fs::path src = root / "tiny" / "t";
  WriteFile(src / "a", "first file's bytes");
  WriteFile(src / "b", "");
  WriteFile(src / "a-name-longer-than-the-whole-volume-of-ninety-bytes.txt", "12345");
  // The output name has no extension; the parts still end in .partN.tav, as the check on the last
  // printed name shows.
  ToolResult c = Tav({"create", "-q", "--volume-size", "90", P(root / "sets" / "t"), P(src)});
  ASSERT_EQ(c.code, 0) << c.err;
  const std::vector<std::string> printed = Lines(c.out);
  EXPECT_GT(printed.size(), 5u);
  EXPECT_EQ(printed.back(), P(root / "sets" / ("t.part" + std::to_string(printed.size()) + ".tav")));
  ToolResult x = Tav({"extract", printed[0], P(root / "out")});
  ASSERT_EQ(x.code, 0) << x.out << x.err;
  // The source is tiny/t, so its parent tiny is compared with out.
  EXPECT_TRUE(Tree(root / "tiny") == Tree(root / "out"));
}

TEST_F(VolumeToolTest, SizeOptionIsChecked) {
  const std::string src = P(root / "src" / "top");
  struct {
    std::string value;
    const char* message;
  } cases[] = {
      {"0", "must not be 0"},
      {"12q", "Invalid volume size"},
      {"", "Invalid volume size"},
      {"1.5M", "Invalid volume size"},
      {"30", "too small: a part needs at least 63 bytes"},
      {"99999999999G", "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Uses the joined --volume-size=VALUE form; every rejected value must give exit code 2 and the
    // message in the table.
    ToolResult r = Tav({"create", "--volume-size=" + c.value, P(root / "sets" / "x.tav"), src});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The option as the last argument, with nothing after it.
  ToolResult missing = Tav({"create", P(root / "sets" / "x.tav"), src, "--volume-size"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("--volume-size needs a value"), std::string::npos) << missing.err;
  // Encrypted headers need more room.
  ToolResult sealed = Tav({"create", "--volume-size", "80", "--password", "p", "--encrypt-headers",
                           P(root / "sets" / "x.tav"), src});
  EXPECT_EQ(sealed.code, 2);
  EXPECT_NE(sealed.err.find("at least 102 bytes"), std::string::npos) << sealed.err;
  // A source that cannot be read: nothing of the set is left.
  ToolResult gone = Tav({"create", "--volume-size", "1k", P(root / "sets" / "x.tav"), P(root / "no such")});
  // An unreadable source gives exit code 6 and must leave no part in sets.
  EXPECT_EQ(gone.code, 6);
  EXPECT_TRUE(SetFiles().empty());
  ToolResult help = Tav({"create", "--help"});
  EXPECT_NE(help.out.find("k, M or G"), std::string::npos);
  ToolResult sfxHelp = Tav({"sfx", "--help"});
  EXPECT_NE(sfxHelp.out.find("NAME.part1.sfx"), std::string::npos);
}

TEST_F(VolumeToolTest, ANewSetReplacesAnOlderLongerOne) {
  const std::string src = P(root / "src" / "top");
  // At 100k the source yields at least five parts, more than the second set will have.
  ToolResult longer = Tav({"create", "-q", "--volume-size", "100k", P(root / "sets" / "s.tav"), src});
  ASSERT_EQ(longer.code, 0) << longer.err;
  ASSERT_GE(Lines(longer.out).size(), 5u);
  // Archiving the folder that holds the old parts does not take them in.
  WriteFile(root / "sets" / "keep.txt", "kept");
  // The second set is larger per part and packed, so it has fewer parts; its own sets folder is
  // also a source.
  ToolResult shorter = Tav({"create", "-q", "--level", "3", "--volume-size", "300k", P(root / "sets" / "s.tav"),
                            src, P(root / "sets")});
  ASSERT_EQ(shorter.code, 0) << shorter.err;
  const std::vector<std::string> printed = Lines(shorter.out);
  std::vector<std::string> expected = {"keep.txt"};
  for (size_t i = 0; i < printed.size(); i++) expected.push_back("s.part" + std::to_string(i + 1) + ".tav");
  std::sort(expected.begin(), expected.end());
  // Only keep.txt and the new parts remain, so higher-numbered parts of the older set must have
  // been removed.
  EXPECT_EQ(SetFiles(), expected);
  ToolResult l = Tav({"list", printed[0]});
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.out.find("keep.txt"), std::string::npos);
  // Neither the old parts nor the ones being written may appear in the archive.
  EXPECT_EQ(l.out.find(".part"), std::string::npos) << l.out;
}

TEST_F(VolumeToolTest, AMissingPartIsNamed) {
  const std::string src = P(root / "src" / "top");
  ToolResult c = Tav({"create", "-q", "--volume-size", "64k", P(root / "sets" / "m.tav"), src});
  ASSERT_EQ(c.code, 0) << c.err;
  const std::vector<std::string> printed = Lines(c.out);
  // At least four parts, so the third part exists and is not the last one.
  ASSERT_GE(printed.size(), 4u);
  // Deletes the third part; test must fail and name that exact path.
  fs::remove(printed[2]);
  ToolResult t = Tav({"test", printed[0]});
  EXPECT_NE(t.code, 0);
  EXPECT_NE(t.err.find("Cannot find the volume " + printed[2]), std::string::npos) << t.err;
  EXPECT_NE(t.err.find("The required volume is absent"), std::string::npos) << t.err;
}

TEST_F(VolumeToolTest, InstallerSetsNameTheirFirstPartByTheModule) {
  // A stand-in module: the tool only copies it. "MZ" marks a Windows module.
  const std::string src = P(root / "src" / "top");
  for (const char* kind : {"linux", "windows"}) {
    SCOPED_TRACE(kind);
    const bool windows = std::string(kind) == "windows";
    // The literal is split as "\x7F" "ELF" so the hex escape does not swallow the E; the 20000
    // filler bytes make the module large.
    WriteFile(root / "module.bin", (windows ? std::string("MZ") : std::string("\x7F" "ELF")) + std::string(20000, '\x90'));
    WriteFile(root / "script.txt", "Silent=1\n");
    fs::remove_all(root / "sets");
    fs::create_directories(root / "sets");
    ToolResult s = Tav({"sfx", "-q", "--module", P(root / "module.bin"), "--script", P(root / "script.txt"),
                        "--volume-size", "100k", P(root / "sets" / (windows ? "setup.exe" : "setup")), src});
    ASSERT_EQ(s.code, 0) << s.err;
    const std::vector<std::string> printed = Lines(s.out);
    ASSERT_GE(printed.size(), 3u);
    // The first part takes its extension from the module kind, .exe or .sfx; the later parts are
    // .tav.
    EXPECT_EQ(printed[0], P(root / "sets" / (windows ? "setup.part1.exe" : "setup.part1.sfx")));
    EXPECT_EQ(printed[1], P(root / "sets" / "setup.part2.tav"));
    // 100u << 10 is 102400 bytes, the volume size given.
    for (const std::string& p : printed) EXPECT_LE(fs::file_size(p), 100u << 10) << p;
    // The first part must start with the module's own bytes.
    EXPECT_EQ(tavtest::ReadText(printed[0]).compare(0, 2, windows ? "MZ" : "\x7F" "E"), 0);
    fs::remove_all(root / "out");
    ToolResult x = Tav({"extract", printed[0], P(root / "out")});
    ASSERT_EQ(x.code, 0) << x.out << x.err;
    EXPECT_TRUE(Tree(root / "src") == Tree(root / "out"));
  }
  // A module that leaves no room in the first part is refused.
  ToolResult small = Tav({"sfx", "--module", P(root / "module.bin"), "--volume-size", "20000",
                          P(root / "sets" / "x.exe"), src});
  EXPECT_EQ(small.code, 2);
  EXPECT_NE(small.err.find("the first part needs at least"), std::string::npos) << small.err;
}
