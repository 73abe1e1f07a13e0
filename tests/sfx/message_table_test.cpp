// The message table: keys, finding the block in a module file, decoding,
// lookups, the conversion check of LoadText, its rotating buffers, and the
// scaling arithmetic; on POSIX also a dialog run through the hook.
#include "sfx/message_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/texts.h"
#include "platform/win.h"
#include "sfx/dialog_hook.h"

#ifndef _WIN32
#include "support/scripted_presenter_helpers.h"
#endif

namespace {

// Formats MessageKey's 32-bit result as eight lower-case hex digits with leading zeros, the form
// every table entry starts with; the 16-byte buffer holds those eight and the terminator. For
// StringTag with no prefix and "Close" this gives "28968711", the key kCloseEntry uses.
std::string Key(char tag, const char* prefix, const char* text) {
  char key[16];
  std::snprintf(key, sizeof key, "%08x", static_cast<unsigned>(MessageKey(tag, prefix, text)));
  return key;
}

// Sets the text straight into a table, with no module file and no marker search, so decoding and
// lookup tests can hand over a bare block; the last TranslateTest cases show a block without the
// marker still answers lookups.
MessageTable TableOf(const std::string& text) {
  MessageTable table;
  SetMessageTableText(table, text.data(), text.size());
  return table;
}

// Translate writes into the 1024-byte buffer; on a miss the buffer holds the text unchanged, which
// is why so many cases expect the English text back.
std::string Translated(const MessageTable& table, const char* text, const char* prefix = nullptr,
                       char tag = StringTag) {
  char out[1024];
  Translate(table, text, out, sizeof out, prefix, tag);
  return out;
}

// A module file made of filler with pieces placed at given offsets.
class ModuleFile {
 public:
  // Filler of 'x' keeps any offset from holding a marker or signature by chance; the counter,
  // bumped on each construction, keeps the paths of one process apart.
  explicit ModuleFile(size_t size) : bytes_(size, 'x') {
    static int counter = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("tav_messages_" + std::to_string(counter++) + "_" + std::to_string(std::rand()) + ".bin"))
                .string();
  }
  // Errors are ignored because Load may never have been called and the file may not exist.
  ~ModuleFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // Grows the filler when a piece reaches past the end, so ModuleFile(0) can be built from pieces
  // alone; a later piece overwrites whatever bytes of earlier ones it overlaps.
  void Put(size_t offset, const std::string& piece) {
    if (bytes_.size() < offset + piece.size()) bytes_.resize(offset + piece.size(), 'x');
    std::memcpy(&bytes_[offset], piece.data(), piece.size());
  }
  // Rewrites the whole file from the byte vector on each call, so pieces put after one Load count
  // for the next.
  MessageTable Load() {
    std::ofstream(path_, std::ios::binary).write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    MessageTable table;
    LoadMessageTable(table, path_.c_str());
    return table;
  }

 private:
  std::vector<char> bytes_;
  std::string path_;
};

// Fourteen characters long; the loaded text is checked to begin with exactly these fourteen, so
// the block kept starts at the marker itself.
const std::string kMarker = "***messages***";
// The first six bytes of the archive signature, and all seven.
const std::string kSignatureStart("Tav!\x1a\x07", 6);
// Built with an explicit length so the final zero byte belongs to the string; a plain literal
// would end before it.
const std::string kSignature("Tav!\x1a\x07\x00", 7);
// CR LF on both sides puts the entry on a line of its own right after the marker.
const std::string kCloseEntry = "\r\n28968711=\"Fermer\"\r\n";

TEST(MessageKeyTest, KeysAreTheCrcOfTagPrefixAndText) {
  struct Case {
    char tag;
    const char* prefix;
    const char* text;
    const char* key;
  } cases[] = {
      {StringTag, nullptr, "Close", "28968711"},
      {DialogTag, "STARTDLG", "Install", "077e53df"},
      {DialogTag, "STARTDLG", "", "3478d231"},
      {DialogTag, "LTR", "LTR", "50a17ae8"},
  };
  // Each case pins a key: a string with no prefix, a dialog text with its dialog's name, the empty
  // text of a dialog (the key DialogScale reads) and the direction entry read by DetectDirection.
  for (const Case& c : cases) EXPECT_EQ(Key(c.tag, c.prefix, c.text), c.key) << c.text;
  // Ampersands are part of the text.
  EXPECT_NE(Key(DialogTag, "STARTDLG", "Bro&wse..."), Key(DialogTag, "STARTDLG", "Browse..."));
}

TEST(LoadMessageTableTest, FindsTheMarkerWhereverItStartsBeforeTheArchive) {
  // 8176 is where the second chunk starts; 8180 and 8190 straddle the first
  // chunk's end, 16352 is the third chunk's start.
  for (size_t offset : {size_t{0}, size_t{8170}, size_t{8180}, size_t{8190}, size_t{16352}, size_t{300000}}) {
    // Size offset+4096 leaves room for the marker, the entry and, 1024 bytes later, the signature.
    ModuleFile file(offset + 4096);
    file.Put(offset, kMarker + kCloseEntry);
    // The signature after the marker keeps the marker before the archive; with the order reversed
    // no table is found.
    file.Put(offset + 1024, kSignature + "archive");
    MessageTable table = file.Load();
    ASSERT_TRUE(table.TableText) << offset;
    // The table text begins at the marker, not at the entry after it.
    EXPECT_EQ(std::string(table.TableText.get(), 14), kMarker) << offset;
    EXPECT_EQ(Translated(table, "Close"), "Fermer") << offset;
  }
}

TEST(LoadMessageTableTest, NoTableWithoutMarkerOrAfterTheSignature) {
  struct Case {
    const char* what;
    size_t signatureAt;  // 0: none
    size_t markerAt;     // 0: none
    std::string signature;
  } cases[] = {
      {"no marker", 4000, 0, kSignature},
      {"signature first", 100, 9000, kSignature},
      {"six signature bytes are enough", 100, 9000, kSignatureStart + "?"},
      {"signature straddling a chunk end", 8188, 9000, kSignature},
  };
  // A 20000-byte file puts every marker and signature inside the filler; an offset of 0 stands for
  // "absent", so no case can place anything at offset 0.
  for (const Case& c : cases) {
    ModuleFile file(20000);
    if (c.markerAt != 0) file.Put(c.markerAt, kMarker + kCloseEntry);
    if (c.signatureAt != 0) file.Put(c.signatureAt, c.signature);
    MessageTable table = file.Load();
    EXPECT_FALSE(table.TableText) << c.what;
    // Without a table Translate returns the text as given.
    EXPECT_EQ(Translated(table, "Close"), "Close") << c.what;
  }
  // A marker missing one asterisk on its left is no marker.
  ModuleFile file(4000);
  // The left run of asterisks must be complete: two asterisks followed by "messages***" do not
  // count.
  file.Put(10, "**messages***" + kCloseEntry);
  EXPECT_FALSE(file.Load().TableText);
  // A file that does not exist.
  MessageTable table;
  // A missing file leaves the table empty, just as a file without a marker does.
  LoadMessageTable(table, "/no/such/folder/module.bin");
  EXPECT_FALSE(table.TableText);
}

TEST(LoadMessageTableTest, BlockEndsAtZeroByteAndIsCutAt64KiB) {
  ModuleFile file(0);
  // The zero byte ends the block, so the Error entry after it is never looked up.
  file.Put(0, kMarker + kCloseEntry + std::string(1, '\0') + "\r\n664abaa4=\"Erreur\"\r\n");
  MessageTable table = file.Load();
  EXPECT_EQ(Translated(table, "Close"), "Fermer");
  EXPECT_EQ(Translated(table, "Error"), "Error");

  ModuleFile longFile(0);
  // Marker (14), CR LF (2) and 65536 filler bytes already make 65552 bytes, so the Close entry
  // starts past the 65536-byte cut and is lost.
  std::string block = kMarker + "\r\n" + std::string(65536, 'y') + "\r\n28968711=\"Fermer\"\r\n";
  longFile.Put(0, block);
  table = longFile.Load();
  EXPECT_EQ(table.TableLength, 65536u);
  EXPECT_EQ(Translated(table, "Close"), "Close");
}

TEST(DecodeTest, EscapesAndLineBreaks) {
  struct Case {
    const char* what;
    std::string block;
    std::string closeAs;
  } cases[] = {
      {"escaped line break stays inside", "28968711=\"Fer\\nmer\"", "Fer\nmer"},
      {"other escapes", "28968711=\"a\\tb\\rc\\\"d\\\\e\"", "a\tb\rc\"d\\e"},
      {"unknown escape is kept", "28968711=\"a\\xb\\\"", "a\\xb"},
      {"raw line break ends the entry", "28968711=\"Fer\r\nmer\"", "Close"},
      {"double quotes inside", "28968711=\"say \"hi\" now\" trailing", "say \"hi\" now"},
      {"empty translation", "28968711=\"\"", ""},
      {"indented line is no entry", " 28968711=\"Fermer\"", "Close"},
      {"no quote after =", "28968711=Fermer\"", "Close"},
  };
  // Each block is the marker line and one entry; a case whose entry does not parse answers
  // "Close". In the "double quotes" case the value runs to the last quote on its line, so the text
  // after it is dropped.
  for (const Case& c : cases) {
    MessageTable table = TableOf(kMarker + "\r\n" + c.block + "\r\n");
    EXPECT_EQ(Translated(table, "Close"), c.closeAs) << c.what;
  }
}

TEST(DecodeTest, RawLineBreaksBecomeFormFeeds) {
  // CR and LF become one form feed each, so CR LF gives two; the escaped "\n" (two characters)
  // becomes one newline. Nine bytes in, eight out: "a\fb\fc\f\f\n", and TableLength counts the
  // decoded bytes.
  MessageTable table = TableOf("a\rb\nc\r\n\\n");
  EXPECT_EQ(std::string(table.TableText.get()), "a\fb\fc\f\f\n");
  EXPECT_EQ(table.TableLength, 8u);
  // Every mix of separators, blank lines and form feeds of its own.
  for (const char* separator : {"\r", "\n", "\r\n", "\n\r", "\r\n\r\n\n", "\f", "\n\f\n"}) {
    // Any run of form feeds separates entries, so every separator must give both lookups.
    std::string block = kMarker + separator + "077e53df=\"&Installer\"" + separator + "28968711=\"Fermer\"";
    MessageTable t = TableOf(block);
    EXPECT_EQ(Translated(t, "Close"), "Fermer");
    EXPECT_EQ(Translated(t, "Install", "STARTDLG", DialogTag), "&Installer");
  }
}

TEST(TranslateTest, LookupsByTagPrefixAndText) {
  // The same text gets a different key under each dialog's name; "Cancel" as a plain string has no
  // entry and comes back as is.
  std::string block = kMarker + "\n" + Key(DialogTag, "STARTDLG", "Cancel") + "=\"Annuler\"\n" +
                      Key(DialogTag, "LICENSEDLG", "Cancel") + "=\"Refuser\"\n" + Key(StringTag, nullptr, "bytes") +
                      "=\"bytes\"\n";
  MessageTable table = TableOf(block);
  EXPECT_EQ(Translated(table, "Cancel", "STARTDLG", DialogTag), "Annuler");
  EXPECT_EQ(Translated(table, "Cancel", "LICENSEDLG", DialogTag), "Refuser");
  EXPECT_EQ(Translated(table, "Cancel"), "Cancel");
  EXPECT_EQ(Translated(table, "bytes"), "bytes");

  // In place, and into a buffer too small for the translation (the text stays).
  char buffer[16] = "Cancel";
  // Source and destination may be the same buffer.
  Translate(table, buffer, buffer, sizeof buffer, "STARTDLG", DialogTag);
  EXPECT_STREQ(buffer, "Annuler");
  char small[6];
  // "Annuler" needs eight bytes and the buffer has six, so the original text is written instead,
  // cut to five characters and a terminator.
  Translate(table, "Cancel", small, sizeof small, "STARTDLG", DialogTag);
  EXPECT_STREQ(small, "Cance");
  // Keys are lower case.
  EXPECT_EQ(Translated(TableOf("077E53DF=\"x\""), "Install", "STARTDLG", DialogTag), "Install");
  EXPECT_EQ(Translated(TableOf("077e53df=\"x\""), "Install", "STARTDLG", DialogTag), "x");
  // The table is the last thing in memory: the last entry without a line end.
  MessageTable last = TableOf("28968711=\"Fermer\"");
  EXPECT_EQ(Translated(last, "Close"), "Fermer");
}

TEST(DirectionTest, RightToLeftOnlyFromTheDirectionEntry) {
  struct Case {
    const char* entry;
    bool rtl;
  } cases[] = {{"50a17ae8=\"RTL\"", true}, {"50a17ae8=\"rtl\"", false}, {"50a17ae8=\"LTR\"", false}, {"", false}};
  for (const Case& c : cases) {
    MessageTable table = TableOf(kMarker + "\n" + c.entry + "\n");
    // Reads the entry whose key is DialogTag, "LTR", "LTR"; only the exact value "RTL" turns
    // right-to-left on, and an absent entry leaves it off.
    DetectDirection(table);
    EXPECT_EQ(table.RightToLeft, c.rtl) << c.entry;
  }
}

TEST(DialogScaleTest, PercentagesFromTheScaleEntry) {
  struct Case {
    const char* value;
    bool scaled;
    int wp, hp;
  } cases[] = {
      {"120*110", true, 120, 110}, {"120*100", true, 120, 100}, {"100*100", false, 100, 100},
      {"150", false, 100, 100},    {"*50", true, 0, 50},        {"x*y", true, 0, 0},
      {"99999999999999999999*80", true, kMaxDialogScale, 80},
  };
  for (const Case& c : cases) {
    // 3478d231 is the key of STARTDLG's empty text. "W*H" gives two percentages; without '*' the
    // answer is false with 100 and 100 written; a part that is not a number reads as 0; a number
    // too large is clamped to kMaxDialogScale.
    MessageTable table = TableOf("3478d231=\"" + std::string(c.value) + "\"");
    int wp = -1, hp = -1;
    EXPECT_EQ(DialogScale(table, "STARTDLG", wp, hp), c.scaled) << c.value;
    EXPECT_EQ(wp, c.wp) << c.value;
    EXPECT_EQ(hp, c.hp) << c.value;
    // LICENSEDLG has no scale entry in this block, so the call answers false.
    EXPECT_FALSE(DialogScale(table, "LICENSEDLG", wp, hp)) << c.value;
  }
}

TEST(DialogScaleTest, PlacesOfDialogAndControls) {
  struct Case {
    RECT window, client, control;
    int frame, wp, hp;
    DialogPlace dialog, place;
  } cases[] = {
      // Frame 7 by 26 (3-pixel border, 19-pixel caption, one more pixel each).
      {{100, 50, 406, 325}, {0, 0, 300, 250}, {110, 80, 170, 101}, 3, 120, 100,
       {100, 50, 367, 276}, {(110 - 100 - 3) * 120 / 100, 80 - 50 - 23, 61 * 120 / 100, 22}},
      {{100, 50, 406, 325}, {0, 0, 300, 250}, {110, 80, 170, 101}, 3, 100, 100,
       {100, 50, 307, 276}, {7, 7, 61, 22}},
      {{100, 50, 406, 325}, {0, 0, 300, 250}, {110, 80, 170, 101}, 3, 50, 200,
       {100, 50, 157, 526}, {3, 14, 30, 44}},
      // A client wider than the window: frame width -5, halved toward zero to -2.
      {{0, 0, 100, 100}, {0, 0, 106, 90}, {10, 30, 20, 40}, 0, 100, 100, {0, 0, 101, 101}, {12, 19, 11, 11}},
      // Controls left of and above the dialog's origin: negative products truncate toward zero.
      {{0, 0, 100, 100}, {0, 0, 100, 100}, {-7, -7, 0, 0}, 0, 50, 50, {0, 0, 51, 51}, {-3, -4, 4, 4}},
      {{0, 0, 100, 100}, {0, 0, 100, 100}, {10, 10, 20, 20}, 0, 0, 0, {0, 0, 1, 1}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Third case: width 300*50/100+7 = 157, height 250*200/100+26 = 526. The control's x is
    // 7*50/100 = 3, its y is 7*200/100 = 14, its width is 61*50/100 = 30 and its height is
    // 22*200/100 = 44.
    DialogPlace dialog = ScaledDialogPlace(c.window, c.client, c.wp, c.hp);
    // Fifth case: the frame is 1 high and frame is 0, so y is (-7-1)*50/100 = -4 and x is
    // -7*50/100 = -3. The width 0-(-7)+1 = 8 halves to 4.
    DialogPlace place = ScaledControlPlace(c.window, c.client, c.frame, c.control, c.wp, c.hp);
    EXPECT_EQ((std::vector<int>{dialog.X, dialog.Y, dialog.Width, dialog.Height}),
              (std::vector<int>{c.dialog.X, c.dialog.Y, c.dialog.Width, c.dialog.Height}))
        << c.wp << "*" << c.hp;
    EXPECT_EQ((std::vector<int>{place.X, place.Y, place.Width, place.Height}),
              (std::vector<int>{c.place.X, c.place.Y, c.place.Width, c.place.Height}))
        << c.wp << "*" << c.hp;
  }
  // Huge rectangles and the largest percentage give clamped numbers, not overflow.
  RECT huge{-2000000000, -2000000000, 2000000000, 2000000000};
  // The huge rectangle is 4000000001 wide, which exceeds any int, so the width comes back as
  // INT32_MAX.
  DialogPlace clamped = ScaledControlPlace(huge, RECT{0, 0, 10, 10}, 0, huge, kMaxDialogScale, kMaxDialogScale);
  EXPECT_EQ(clamped.Width, INT32_MAX);
}

// LoadText goes through the module's table; the process-wide state is put
// back afterwards.
class LoadTextTest : public testing::Test {
 protected:
  // The translator and ModuleMessages are process-wide; clearing them keeps later tests on the
  // English texts.
  void TearDown() override {
    SetTextTranslator(nullptr);
    ModuleMessages.TableText.reset();
    ModuleMessages.TableLength = 0;
    ModuleMessages.RightToLeft = false;
  }
  // Removes the translator first so LoadText yields the English text, whose key a translation
  // entry must carry.
  static std::string EnglishKey(int id) {
    SetTextTranslator(nullptr);
    return Key(StringTag, nullptr, LoadText(id));
  }
  // The lambda captures nothing and reaches the table only through the global ModuleMessages; it
  // translates in place within the buffer's capacity.
  void UseBlock(const std::string& block) {
    SetMessageTableText(ModuleMessages, block.data(), block.size());
    SetTextTranslator([](char* text, size_t capacity) {
      Translate(ModuleMessages, text, text, capacity, nullptr, StringTag);
    });
  }
};

// Eight calls return eight distinct buffers and the ninth reuses the first. So results[0] ends up
// holding the text for id 128, not for id 100.
TEST_F(LoadTextTest, NineCallsReuseTheFirstBuffer) {
  const char* results[9];
  int ids[9] = {100, 101, 102, 103, 107, 109, 125, 126, 128};
  for (int i = 0; i < 9; i++) results[i] = LoadText(ids[i]);
  for (int i = 0; i < 8; i++)
    for (int j = i + 1; j < 8; j++) EXPECT_NE(results[i], results[j]);
  EXPECT_EQ(results[8], results[0]);
  EXPECT_STREQ(results[0], "bytes");
  EXPECT_STREQ(results[7], "Error");
  // Id 134 yields an empty text.
  EXPECT_STREQ(LoadText(134), "");
}

TEST_F(LoadTextTest, TranslationMustKeepTheConversions) {
  struct Case {
    int id;
    const char* translation;
    const char* shown;
  } cases[] = {
      {101, "Extraction de %s", "Extraction de %s"},
      {101, "Extraction de %n", "Extracting %s"},
      {101, "Extraction de %s%s", "Extracting %s"},
      {101, "Extraction", "Extracting %s"},
      {101, "Extraction de %-20s", "Extracting %s"},
      {101, "100%% : %s", "100%% : %s"},
      {125, "Fermer", "Fermer"},
      {125, "Fermer %s", "Close"},
      {125, "Fermer 100%", "Close"},
      {104, "Le fichier \\\"%s\\\" est abime", "Le fichier \"%s\" est abime"},
  };
  for (const Case& c : cases) {
    // Each case replaces the block; the English text for 101 is "Extracting %s" and for 125 is
    // "Close". A translation is shown only when its conversions match. "%%" counts as no
    // conversion, and a width or flag makes a conversion differ.
    UseBlock(kMarker + "\n" + EnglishKey(c.id) + "=\"" + c.translation + "\"\n");
    EXPECT_STREQ(LoadText(c.id), c.shown) << c.translation;
  }
}

TEST(SameConversionsTest, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"%s", "x %s y", true},  {"%s %d", "%s %d", true},  {"%s %d", "%d %s", false}, {"%s", "%5s", false},
      {"%%", "", true},        {"%s", "%%s", false},      {"", "%", false},          {"a%", "b%", true},
      {"%ls", "%s", false},    {"%*d", "%d", false},      {"", "", true},
  };
  // Order, flags, widths and length letters all count; "%%" is skipped; a lone '%' at the very end
  // must appear in both texts or in neither.
  for (const Case& c : cases) EXPECT_EQ(SameConversions(c.a, c.b), c.same) << c.a << " | " << c.b;
}

#ifndef _WIN32

// A dialog of the window model run through the hook, as every dialog
// procedure of the installer runs.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// The third button's text keeps its ampersand, so its key differs from that of "Browse...".
const DialogControlTemplate kControls[] = {
    {"Install", IDOK, "BUTTON", BS_DEFPUSHBUTTON | kChild, 10, 20, 60, 14},
    {"Cancel", IDCANCEL, "BUTTON", BS_PUSHBUTTON | kChild, 80, 20, 60, 14},
    {"Bro&wse...", 102, "BUTTON", BS_PUSHBUTTON | kChild, 150, 20, 60, 14},
};

// Every message goes through the hook under the template's name; returning TRUE only for
// WM_INITDIALOG follows the usual dialog procedure rule.
INT_PTR CALLBACK HookedDialog(HWND dialog, UINT message, WPARAM, LPARAM) {
  DialogHook(dialog, message, "MSGTESTDLG");
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

class HookedDialogTest : public LoadTextTest {
 protected:
  void SetUp() override {
    // Registered before each test because Run loads the dialog by this name.
    RegisterDialogTemplate({"MSGTESTDLG", "Test window", WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER, 0, 0,
                            220, 50, "MS Sans Serif", 8, kControls, 3});
  }
  // Runs the dialog (closed by nobody) and returns the record.
  std::vector<std::string> Run() {
    PresenterScope user("");
    DialogBoxParamA(GetModuleHandleA(nullptr), "MSGTESTDLG", nullptr, HookedDialog, 0);
    return user.Record();
  }
  // Returns the first line that begins with the prefix, or "" when none does, so a missing line
  // shows up as an empty string in the comparison.
  static std::string Find(const std::vector<std::string>& record, const std::string& prefix) {
    for (const std::string& line : record)
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return "";
  }
};

TEST_F(HookedDialogTest, WithoutTableNothingChanges) {
  std::vector<std::string> plain = Run();
  EXPECT_EQ(Find(plain, "dialog "), "dialog MSGTESTDLG \"Test window\"");
  EXPECT_EQ(Find(plain, "control MSGTESTDLG 1 "), "control MSGTESTDLG 1 Button \"Install\"");
  // Without a table the dialog keeps its template size and runs left to right.
  EXPECT_EQ(Find(plain, "layout "), "layout MSGTESTDLG 336 106 ltr");
}

TEST_F(HookedDialogTest, TitleControlsScaleAndDirection) {
  std::string block = kMarker + "\n" + Key(DialogTag, "MSGTESTDLG", "") + "=\"120*100\"\n" +
                      Key(DialogTag, "MSGTESTDLG", "Test window") + "=\"Fenetre\"\n" +
                      Key(DialogTag, "MSGTESTDLG", "Install") + "=\"&Installer\"\n" +
                      Key(DialogTag, "MSGTESTDLG", "Browse...") + "=\"Parcourir\"\n" + "50a17ae8=\"RTL\"\n";
  // No translator is set here, so only the hook's own lookups in ModuleMessages change the dialog.
  SetMessageTableText(ModuleMessages, block.data(), block.size());
  // Must run after the text is set, since the direction is read from the table only at this call.
  DetectDirection(ModuleMessages);
  std::vector<std::string> record = Run();
  EXPECT_EQ(Find(record, "dialog "), "dialog MSGTESTDLG \"Fenetre\"");
  EXPECT_EQ(Find(record, "control MSGTESTDLG 1 "), "control MSGTESTDLG 1 Button \"&Installer\"");
  EXPECT_EQ(Find(record, "control MSGTESTDLG 2 "), "control MSGTESTDLG 2 Button \"Cancel\"");
  // The key holds the ampersand: "Browse..." is another text.
  EXPECT_EQ(Find(record, "control MSGTESTDLG 102 "), "control MSGTESTDLG 102 Button \"Bro&wse...\"");
  // Client 330 by 81 becomes 396 by 81; the frame (7 by 26, one pixel more than
  // the border and caption) is added back.
  EXPECT_EQ(Find(record, "layout "), "layout MSGTESTDLG 403 107 rtl");
}

#endif  // _WIN32

}  // namespace
