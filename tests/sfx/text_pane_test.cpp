// The text pane: its conversions and composed document (pure, so the same on
// every system), the bounded wait for the browser, the pane over a placeholder
// when there is no browser, and on Windows the browser control's site.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sfx/html_text.h"
#include "sfx/text_pane.h"
#include "sfx/text_pane_browser.h"

namespace {

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const std::string kHead = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
const std::string kMark = "\xEF\xBB\xBF";

// --- IsHtml -------------------------------------------------------------------

struct IsHtmlCase {
  const char* text;
  bool html;
};

class IsHtmlTest : public ::testing::TestWithParam<IsHtmlCase> {};

TEST_P(IsHtmlTest, FindsAClosingTag) { EXPECT_EQ(IsHtml(GetParam().text), GetParam().html) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Texts, IsHtmlTest,
    ::testing::Values(IsHtmlCase{"Press <b>Install</b>.", true}, IsHtmlCase{"a </style> b", true},
                      // Only opening tags: plain text whose mark-up still takes effect.
                      IsHtmlCase{"one<br>two<p>three", false},
                      // The '>' may stand 2 to 19 characters after the '<'.
                      IsHtmlCase{"</>", true}, IsHtmlCase{"</abcdefghijklmnopq>", true},
                      IsHtmlCase{"</abcdefghijklmnopqr>", false}, IsHtmlCase{"< /b>", false},
                      // Unfinished at the end of the text.
                      IsHtmlCase{"</b", false}, IsHtmlCase{"</", false}, IsHtmlCase{"<", false},
                      IsHtmlCase{"", false}));

// --- TextToHtml ---------------------------------------------------------------

struct ConversionCase {
  const char* source;
  std::string result;
};

class TextToHtmlTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(TextToHtmlTest, Converts) {
  const ConversionCase& c = GetParam();
  size_t size = HtmlBufferSize(strlen(c.source));
  std::string buffer(size, '\x7F');
  memcpy(buffer.data(), c.source, strlen(c.source) + 1);
  TextToHtml(buffer.data(), size);
  EXPECT_EQ(std::string(buffer.c_str()), kStyle + c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextToHtmlTest,
    ::testing::Values(ConversionCase{"", ""},
                      // Runs of blanks keep their width: the first stays a blank.
                      ConversionCase{"a b", "a b"}, ConversionCase{"a  b", "a &nbsp;b"},
                      ConversionCase{"a   b ", "a &nbsp;&nbsp;b "},
                      // A single line break stays; n line breaks in a row give n - 1 "<br>".
                      ConversionCase{"one\r\ntwo", "one\r\ntwo"}, ConversionCase{"one\r\n\r\ntwo", "one<br>two"},
                      ConversionCase{"one\r\n\r\n\r\n\r\ntwo", "one<br><br><br>two"},
                      ConversionCase{"\r\n\r\n  x", "<br> &nbsp;x"},
                      // Mark-up is not escaped; unfinished line breaks are copied.
                      ConversionCase{"<b>x</b> & y", "<b>x</b> & y"},
                      ConversionCase{"end\r\n\r", "end\r\n\r"}, ConversionCase{"a\n\nb", "a\n\nb"}));

TEST(TextToHtmlTest, SmallBufferCutsAndTerminates) {
  char buffer[20] = "plain text";
  TextToHtml(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), kStyle.substr(0, sizeof buffer - 1));
}

// --- HtmlToText ---------------------------------------------------------------

class HtmlToTextTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(HtmlToTextTest, Renders) {
  const ConversionCase& c = GetParam();
  std::string out(strlen(c.source) + 1, '\x7F');
  HtmlToText(c.source, out.data(), out.size());
  EXPECT_EQ(std::string(out.c_str()), c.result) << c.source;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HtmlToTextTest,
    ::testing::Values(
        // Line breaks and paragraph ends, in any letter case.
        ConversionCase{"one<br>two</b>", "one\r\ntwo"}, ConversionCase{"<p>One</P><p>Two</p>", "One\r\n\r\nTwo\r\n\r\n"},
        ConversionCase{"a<BR>b<br/>c</b>", "a\r\nbc"},
        // Entities vanish; an '&' without a ';' within 19 characters stays.
        ConversionCase{"x&nbsp;y &amp; z</b>", "xy z"}, ConversionCase{"a & b</b>", "a & b"},
        ConversionCase{"a &abcdefghijklmnopqrs; b</b>", "a &abcdefghijklmnopqrs; b"},
        ConversionCase{"a &abcdefghijklmnopqr; b</b>", "a b"},
        // Line ends become one blank; blanks collapse; a leading line end goes.
        ConversionCase{"Line\r\nnext  word</b>", "Line next word"}, ConversionCase{"\r\nlead</b>", "lead"},
        // Style blocks are skipped whole, to the end when unclosed.
        ConversionCase{"<STYLE>b{x:1}</Style>Text</i>", "Text"}, ConversionCase{"Text<style>b{}", "Text"},
        ConversionCase{"text <b", "text "},
        // Outside HTML line breaks are kept, blanks still collapse.
        ConversionCase{"one\r\ntwo   three", "one\r\ntwo three"},
        ConversionCase{"a&nbsp;b", "a&nbsp;b"}));

// --- the fallback rendering --------------------------------------------------

TEST(PlainRenderingTest, FallbackShowsTheTextReadably) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Two<br>lines", "Two\r\nlines"},
      {"Paragraph</p>Next", "Paragraph\r\n\r\nNext"},
      {"Fish &amp; chips</b>", "Fish chips"},
      {"<style>p{}</style>Body</b>", "Body"},
      // Plain text: a blank line is a line break, a single one runs on, three
      // blanks are one.
      {"First\r\n\r\nSecond\r\nthird   word", "First\r\nSecond third word"},
      {"", ""},
  };
  for (const auto& c : cases) {
    DynArray<char> shown = PlainRendering(c.text);
    EXPECT_STREQ(shown.Data(), c.shown) << c.text;
    EXPECT_EQ(shown.GetSize(), static_cast<int32_t>(strlen(c.shown)));
  }
}

TEST(PlainRenderingTest, LicenseRenderingIsCutToItsBuffer) {
  char out[6];
  HtmlToPlainText("<b>abcdefgh</b>", out, sizeof out);
  EXPECT_STREQ(out, "abcde");
}

// --- the composed document ----------------------------------------------------

std::string Compose(const char* text, bool utf8, size_t capacity = 0) {
  if (capacity == 0) capacity = HtmlBufferSize(strlen(text));
  std::string memory(capacity, '\0');
  size_t length = ComposeHtmlDocument(text, utf8, memory.data(), capacity);
  EXPECT_EQ(length, strlen(memory.c_str()));
  // Nothing but zeros behind the document.
  EXPECT_EQ(memory.find_first_not_of('\0', length), std::string::npos);
  return memory.substr(0, length);
}

struct DocumentCase {
  const char* text;
  bool utf8;
  std::string document;
};

class ComposeDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ComposeDocumentTest, Composes) {
  EXPECT_EQ(Compose(GetParam().text, GetParam().utf8), GetParam().document) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ComposeDocumentTest,
    ::testing::Values(
        // Plain text: the style block stands in front of the whole document.
        DocumentCase{"Hello  world\r\n\r\nBye", true,
                     kMark + kStyle + "<html>" + kHead + "Hello &nbsp;world<br>Bye</html>"},
        DocumentCase{"Hello  world\r\n\r\nBye", false, kStyle + "<html>Hello &nbsp;world<br>Bye</html>"},
        DocumentCase{"a<br>b", true, kMark + kStyle + "<html>" + kHead + "a<br>b</html>"},
        // HTML is used as written.
        DocumentCase{"<b>Bold</b>  text", true, kMark + "<html>" + kHead + "<b>Bold</b>  text</html>"},
        DocumentCase{"<b>Bold</b>", false, "<html><b>Bold</b></html>"},
        // A whole document after blanks brings its own end.
        DocumentCase{"  \r\n<HTML><body>x</body></html>", true, kMark + "<html>" + kHead + "<body>x</body></html>"},
        DocumentCase{"<html>plain", false, kStyle + "<html>plain"},
        // ANSI (1252 by default) to UTF-8.
        DocumentCase{"<i>caf\xE9</i>", true, kMark + "<html>" + kHead + "<i>caf\xC3\xA9</i></html>"},
        DocumentCase{"<i>caf\xE9</i>", false, "<html><i>caf\xE9</i></html>"}));

TEST(ComposeDocumentTest, FailedConversionSpoilsTheCharset) {
  // Room for the ANSI document but not for its UTF-8 form behind the mark.
  std::string ansi = kStyle + "<html>" + kHead + "caf\xE9</html>";
  std::string spoiled = ansi;
  spoiled.replace(spoiled.find("utf-8"), 1, "_");
  EXPECT_EQ(Compose("caf\xE9", true, ansi.size() + 2), spoiled);
}

TEST(ComposeDocumentTest, BlankDocumentsFitTheirBuffer) {
  // Blanks grow most (six bytes each): the document still fits whole.
  std::string blanks(500, ' ');
  std::string document = Compose(blanks.c_str(), true);
  EXPECT_EQ(document.substr(document.size() - 7), "</html>");
}

struct Utf8Case {
  DWORD platform;
  DWORD build;
  bool utf8;
};

TEST(ComposeDocumentTest, Utf8UnlessTheOldFamilyBeforeBuild1998) {
  const Utf8Case cases[] = {{VER_PLATFORM_WIN32_NT, 1381, true},
                            {VER_PLATFORM_WIN32_NT, 19045, true},
                            {VER_PLATFORM_WIN32_WINDOWS, 1998, true},
                            {VER_PLATFORM_WIN32_WINDOWS, 1997, false},
                            {VER_PLATFORM_WIN32_WINDOWS, 0x040A0000 | 950, false},
                            {VER_PLATFORM_WIN32_WINDOWS, 0x040A0000 | 2222, true}};
  for (const Utf8Case& c : cases)
    EXPECT_EQ(DocumentUsesUtf8(c.platform, c.build), c.utf8) << c.platform << " " << c.build;
}

// --- the bounded wait -----------------------------------------------------------

struct FakeBrowser {
  int asks = 0;
  int readyAt = -1;  // the ask that says yes; -1: never
};

DWORD FakeClock = 0;
DWORD FakeStep = 0;
DWORD FakeTicks() {
  DWORD now = FakeClock;
  FakeClock += FakeStep;
  return now;
}

bool FakeReady(void* context) {
  auto* browser = static_cast<FakeBrowser*>(context);
  return ++browser->asks == browser->readyAt;
}

TEST(WaitForBrowserTest, AsksUntilReady) {
  FakeBrowser browser;
  browser.readyAt = 3;
  FakeClock = 0;
  FakeStep = 100;
  EXPECT_TRUE(WaitForBrowser(FakeReady, &browser, FakeTicks));
  EXPECT_EQ(browser.asks, 3);
}

TEST(WaitForBrowserTest, GivesUpAfterTenSecondsAcrossTheTickWrap) {
  for (DWORD start : {DWORD{0}, DWORD{0xFFFFF000u}}) {
    FakeBrowser browser;
    FakeClock = start;
    FakeStep = 1000;
    EXPECT_FALSE(WaitForBrowser(FakeReady, &browser, FakeTicks));
    // Start, then one tick per ask: asked until more than 10000 ms have passed.
    EXPECT_EQ(browser.asks, 11) << start;
  }
}

// --- the pane without a browser -------------------------------------------------

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

class PaneFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "TavPaneTestHost";
    RegisterClassA(&windowClass);
    host = CreateWindowExA(0, "TavPaneTestHost", "host", WS_OVERLAPPED, 0, 0, 400, 300, nullptr, nullptr,
                           instance, nullptr);
    ASSERT_NE(host, nullptr);
    placeholder = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 20, 200, 100, host,
                                  nullptr, instance, nullptr);
    ASSERT_NE(placeholder, nullptr);
  }
  void TearDown() override {
    if (host != nullptr) DestroyWindow(host);
    ReleasePane(pane);
  }
  bool PlaceholderShown() { return (GetWindowLongPtrA(placeholder, GWL_STYLE) & WS_VISIBLE) != 0; }
  std::string PlaceholderText() {
    char text[512];
    GetWindowTextA(placeholder, text, sizeof text);
    return text;
  }

  HINSTANCE instance = nullptr;
  HWND host = nullptr;
  HWND placeholder = nullptr;
  TextPane pane;
};

// Without a browser (the POSIX build, or a Windows without the control as
// under Wine with the browser engine disabled) the placeholder shows the
// plain rendering at once.
TEST_F(PaneFallbackTest, PlaceholderShowsThePlainRendering) {
  ShowText(pane, instance, placeholder, "Welcome to <b>Oxbow</b>.<br>Press Install.");
  if (pane.Loaded) GTEST_SKIP() << "a browser control is installed here";
  EXPECT_EQ(PlaceholderText(), "Welcome to Oxbow.\r\nPress Install.");
  EXPECT_TRUE(PlaceholderShown());
  EXPECT_EQ(pane.PaneWindow, nullptr);
  EXPECT_EQ(pane.Text, nullptr);
  EXPECT_EQ(pane.Instance, instance);

  // A second text replaces the first.
  ShowText(pane, instance, placeholder, "Second\r\n\r\ntext");
  EXPECT_EQ(PlaceholderText(), "Second\r\ntext");
  ClosePane(pane);
  EXPECT_EQ(pane.PaneWindow, nullptr);
  EXPECT_TRUE(PlaceholderShown());
}

TEST_F(PaneFallbackTest, NullArgumentsChangeNothing) {
  SetWindowTextA(placeholder, "kept");
  ShowText(pane, instance, nullptr, "text");
  ShowText(pane, instance, placeholder, nullptr);
  EXPECT_EQ(PlaceholderText(), "kept");
  EXPECT_TRUE(PlaceholderShown());
}

#ifdef _WIN32
// --- the browser control's site (Windows) ------------------------------------------

TEST(BrowserSiteTest, InterfacesShareOneCount) {
  BrowserSite* site = BrowserSite::Create(nullptr);
  ASSERT_NE(site, nullptr);
  const IID* known[] = {&IID_IUnknown, &IID_IOleClientSite, &IID_IOleInPlaceSite, &IID_IOleInPlaceFrame,
                        &IID_IDispatch};
  ULONG count = 1;
  for (const IID* iid : known) {
    void* object = nullptr;
    EXPECT_EQ(site->QueryInterface(*iid, &object), S_OK);
    EXPECT_NE(object, nullptr);
    EXPECT_EQ(site->RefCount, ++count);
    // Each interface leads back to the one object.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(object)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IOleClientSite*>(site));
    EXPECT_EQ(unknown->Release(), count);
  }
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(site->QueryInterface(IID_IOleObject, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(site->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(site->RefCount, count);
  for (; count > 1; count--) EXPECT_EQ(site->Release(), count - 1);
  EXPECT_EQ(site->Release(), 0u);
}

TEST(BrowserSiteTest, AnswersTheControl) {
  HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 120, 80, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  BrowserSite* site = BrowserSite::Create(window);
  ASSERT_NE(site, nullptr);

  HWND got = nullptr;
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(site)->GetWindow(&got), S_OK);
  EXPECT_EQ(got, window);

  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position, clip;
  OLEINPLACEFRAMEINFO info;
  memset(&info, 0xCC, sizeof info);
  EXPECT_EQ(site->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(site));
  EXPECT_EQ(document, nullptr);
  EXPECT_EQ(site->RefCount, 2u);
  RECT client;
  GetClientRect(window, &client);
  for (const RECT& r : {position, clip}) {
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, client.right);
    EXPECT_EQ(r.bottom, client.bottom);
  }
  EXPECT_EQ(info.cb, sizeof(OLEINPLACEFRAMEINFO));
  EXPECT_FALSE(info.fMDIApp);
  EXPECT_EQ(info.hwndFrame, window);
  EXPECT_EQ(info.haccel, nullptr);
  EXPECT_EQ(info.cAccelEntries, 0u);
  frame->Release();

  const struct {
    HRESULT got;
    HRESULT expected;
  } results[] = {
      {site->SaveObject(), E_NOTIMPL},
      {site->GetMoniker(0, 0, nullptr), E_NOTIMPL},
      {site->GetContainer(nullptr), E_NOINTERFACE},
      {site->ShowObject(), S_OK},
      {site->OnShowWindow(TRUE), S_OK},
      {site->CanInPlaceActivate(), S_OK},
      {site->OnInPlaceActivate(), S_OK},
      {site->OnUIActivate(), S_OK},
      {site->OnUIDeactivate(FALSE), E_NOTIMPL},
      {site->OnPosRectChange(&position), S_OK},
      {site->Scroll(SIZE{1, 1}), E_NOTIMPL},
      {site->GetBorder(nullptr), E_NOTIMPL},
      {site->SetStatusText(L"x"), S_OK},
      {site->TranslateAccelerator(nullptr, 0), S_OK},
      {site->EnableModeless(TRUE), E_NOTIMPL},
      {site->GetTypeInfoCount(nullptr), E_NOTIMPL},
      {site->Invoke(1, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND},
  };
  for (size_t i = 0; i < sizeof results / sizeof results[0]; i++)
    EXPECT_EQ(results[i].got, results[i].expected) << "method " << i;

  DISPID ids[2] = {7, 7};
  LPOLESTR names[2] = {const_cast<LPOLESTR>(L"a"), const_cast<LPOLESTR>(L"b")};
  EXPECT_EQ(site->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], -1);

  // A host window that is gone is not handed out.
  DestroyWindow(window);
  got = reinterpret_cast<HWND>(1);
  EXPECT_EQ(static_cast<IOleInPlaceFrame*>(site)->GetWindow(&got), S_FALSE);
  EXPECT_EQ(got, reinterpret_cast<HWND>(1));
  EXPECT_EQ(site->Release(), 0u);
}
#endif

}  // namespace
