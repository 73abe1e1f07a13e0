#include "sfx/text_pane_browser.h"

#ifdef _WIN32

#include <commctrl.h>
#include <ocidl.h>

#include <cstring>
#include <new>

#include "platform/dyn_array.h"
#include "platform/file_object.h"
#include "sfx/html_text.h"

// --- BrowserSite ------------------------------------------------------------

BrowserSite::BrowserSite(HWND hostWindow) : RefCount(1), HostWindow(hostWindow), Control(nullptr), PositionRect{} {}

BrowserSite* BrowserSite::Create(HWND hostWindow) {
  // The memory comes from HeapAllocate and is built in place, so Release must run the destructor
  // and HeapRelease rather than delete.
  void* memory = HeapAllocate(sizeof(BrowserSite));
  return memory != nullptr ? new (memory) BrowserSite(hostWindow) : nullptr;
}

STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown is answered with the IOleClientSite base, so every query for IUnknown yields the same
  // pointer.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
    *object = static_cast<IOleClientSite*>(this);
  else if (IsEqualIID(iid, IID_IOleInPlaceSite))
    *object = static_cast<IOleInPlaceSite*>(this);
  else if (IsEqualIID(iid, IID_IOleInPlaceFrame))
    *object = static_cast<IOleInPlaceFrame*>(this);
  else if (IsEqualIID(iid, IID_IDispatch))
    *object = static_cast<IDispatch*>(this);
  else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // A successful query hands out a new reference, as COM requires; failures leave the count
  // unchanged.
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() { return ++RefCount; }

STDMETHODIMP_(ULONG) BrowserSite::Release() {
  // Returns the remaining count; only the last release tears the object down.
  if (--RefCount != 0) return RefCount;
  // A control still held here is released here. DestroyBrowser clears Control first, so it is
  // never released twice.
  if (Control != nullptr) Control->Release();
  Control = nullptr;
  this->~BrowserSite();
  HeapRelease(this);
  return 0;
}

STDMETHODIMP BrowserSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetContainer(IOleContainer**) { return E_NOINTERFACE; }
STDMETHODIMP BrowserSite::ShowObject() { return S_OK; }
STDMETHODIMP BrowserSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::RequestNewObjectLayout() { return E_NOTIMPL; }

STDMETHODIMP BrowserSite::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  // A host window that is gone is reported as S_FALSE without writing to the out-parameter.
  if (HostWindow == nullptr || !IsWindow(HostWindow)) return S_FALSE;
  *window = HostWindow;
  return S_OK;
}

STDMETHODIMP BrowserSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnUIActivate() { return S_OK; }

STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) {
  if (frame != nullptr) {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    // The caller receives a counted reference to this same object as the frame.
    AddRef();
  }
  if (document != nullptr) *document = nullptr;
  RECT client{};
  // A failed GetClientRect falls back to an empty rectangle.
  if (HostWindow != nullptr && !GetClientRect(HostWindow, &client)) client = RECT{};
  // Position and clip both span the whole client area from its top-left corner, so the control
  // fills the pane window.
  if (position != nullptr) *position = RECT{0, 0, client.right, client.bottom};
  if (clip != nullptr) *clip = RECT{0, 0, client.right, client.bottom};
  if (frameInfo != nullptr) {
    frameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
    frameInfo->fMDIApp = FALSE;
    frameInfo->hwndFrame = HostWindow;
    frameInfo->haccel = nullptr;
    frameInfo->cAccelEntries = 0;
  }
  return S_OK;
}

STDMETHODIMP BrowserSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP BrowserSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnPosRectChange(LPCRECT) { return S_OK; }

STDMETHODIMP BrowserSite::GetBorder(LPRECT) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP BrowserSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

STDMETHODIMP BrowserSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  // Every name is reported unknown, and only the first id slot is written.
  if (ids != nullptr && count > 0) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP BrowserSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  // Every dispatch call is refused, so the site offers no properties or handlers to the control.
  return DISP_E_MEMBERNOTFOUND;
}

// --- the control ------------------------------------------------------------

namespace {

template <typename Interface>
Interface* Query(IUnknown* object, REFIID iid) {
  void* result = nullptr;
  // Null in, or a failed query, gives null. A non-null result carries a reference the caller must
  // release.
  if (object == nullptr || FAILED(object->QueryInterface(iid, &result))) return nullptr;
  return static_cast<Interface*>(result);
}

struct DocumentWait {
  IWebBrowser2* Browser;
  IDispatch* Document;
};

bool DocumentReady(void* context) {
  auto* wait = static_cast<DocumentWait*>(context);
  IDispatch* document = nullptr;
  // The wait keeps polling while the browser has no document yet.
  if (FAILED(wait->Browser->get_Document(&document)) || document == nullptr) return false;
  // The document reference is kept for WaitAndLoad, which releases it.
  wait->Document = document;
  return true;
}

// Gives the stream to the browser's document once the browser has one.
bool WaitAndLoad(IWebBrowser2* browser, IStream* stream) {
  DocumentWait wait{browser, nullptr};
  if (!WaitForBrowser(DocumentReady, &wait)) return false;
  auto* init = Query<IPersistStreamInit>(wait.Document, IID_IPersistStreamInit);
  // The document is released at once, since the persist interface holds its own reference.
  wait.Document->Release();
  if (init == nullptr) return false;
  // Load runs only after InitNew succeeded on the fresh document.
  bool loaded = SUCCEEDED(init->InitNew()) && SUCCEEDED(init->Load(stream));
  init->Release();
  return loaded;
}

void LoadHtml(TextPane& pane, const char* text) {
  if (pane.Browser == nullptr || text == nullptr) return;
  VARIANT empty;
  memset(&empty, 0, sizeof empty);
  empty.vt = VT_EMPTY;
  BSTR blank = SysAllocString(L"about:blank");
  if (blank == nullptr) return;
  // Navigating to about:blank gives the browser a document that WaitAndLoad can wait for and fill.
  pane.Browser->Navigate(blank, &empty, &empty, &empty, &empty);
  SysFreeString(blank);

  // Zero-initialised, so the bytes past the composed document are zeros.
  size_t size = HtmlBufferSize(strlen(text));
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (memory == nullptr) return;
  auto* bytes = static_cast<char*>(GlobalLock(memory));
  if (bytes == nullptr) {
    GlobalFree(memory);
    return;
  }
  size_t length = ComposeHtmlDocument(text, DocumentUsesUtf8(), bytes, size);
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  // With TRUE the stream frees the memory on its final release; only a failed creation frees it
  // here.
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return;
  }
  // The stream would otherwise carry the buffer's zero tail behind the
  // document, which a browser may show as characters.
  ULARGE_INTEGER streamSize;
  streamSize.QuadPart = length;
  stream->SetSize(streamSize);
  // Loaded turns true only when the document accepted the stream. Every early return leaves the
  // value ShowText set.
  pane.Loaded = WaitAndLoad(pane.Browser, stream);
  stream->Release();
}

// The browser control is a frame around the system's HTML document engine.
// Where the control is registered but the engine is missing or switched off
// (as under Wine without its browser engine), the control is made but never
// gets a document, and the pane would wait its full 10 seconds for nothing:
// an engine that cannot make a document counts as no browser at all.
bool HtmlEngineAvailable() {
  CLSID id;
  if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(L"{25336920-03F9-11CF-8FD0-00AA00686F13}"), &id))) return false;
  IUnknown* document = nullptr;
  if (FAILED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&document))) ||
      document == nullptr)
    return false;
  document->Release();
  return true;
}

void DoVerb(IOleObject* object, LONG verb, BrowserSite* site) {
  // Uses the site's PositionRect, which is all zero until the first WM_SIZE has reached
  // ResizeBrowser.
  object->DoVerb(verb, nullptr, static_cast<IOleClientSite*>(site), 0, site->HostWindow, &site->PositionRect);
}

}  // namespace

bool StartOle() {
  HRESULT result = OleInitialize(nullptr);
  // Common controls are initialised whatever OLE answered.
  InitCommonControls();
  // S_FALSE (already started on this thread) needs its OleUninitialize too; a
  // refusal does not.
  return SUCCEEDED(result);
}

void StopOle() { OleUninitialize(); }

void CreateBrowser(TextPane& pane, HWND window) {
  // The control needs an NT of version 5 or later; the older family goes on.
  int nt = WinNtVersion();
  if (nt >= 1 && nt <= 4) return;
  if (!HtmlEngineAvailable()) return;
  BrowserSite* site = BrowserSite::Create(window);
  if (site == nullptr) return;
  // The site is recorded before the control exists, so DestroyBrowser releases it even when
  // creation below fails.
  pane.Site = site;

  CLSID id;
  if (SUCCEEDED(CLSIDFromString(const_cast<LPOLESTR>(L"Shell.Explorer"), &id)) &&
      SUCCEEDED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                 reinterpret_cast<void**>(&site->Control)))) {
    if (auto* object = Query<IOleObject>(site->Control, IID_IOleObject)) {
      object->SetClientSite(static_cast<IOleClientSite*>(site));
      object->Release();
    }
    if (auto* init = Query<IPersistStreamInit>(site->Control, IID_IPersistStreamInit)) {
      init->InitNew();
      init->Release();
    }
  }
  // Query yields null when creation failed, so activation is skipped. The verbs run in order:
  // activate in place, show, then UI-activate.
  if (auto* object = Query<IOleObject>(site->Control, IID_IOleObject)) {
    DoVerb(object, OLEIVERB_INPLACEACTIVATE, site);
    DoVerb(object, OLEIVERB_SHOW, site);
    DoVerb(object, OLEIVERB_UIACTIVATE, site);
    object->Release();
  }
  pane.Browser = Query<IWebBrowser2>(site->Control, IID_IWebBrowser2);
  // Offline, so the document is not fetched over the network.
  if (pane.Browser != nullptr) pane.Browser->put_Offline(VARIANT_TRUE);
  // Text was set by ShowText before the window was created; when it is null, LoadHtml does
  // nothing.
  LoadHtml(pane, pane.Text);
}

void ResizeBrowser(TextPane& pane, int width, int height) {
  if (pane.Site == nullptr) return;
  // The stored rectangle is the one later DoVerb calls pass as the control's position.
  pane.Site->PositionRect = RECT{0, 0, width, height};
  if (auto* place = Query<IOleInPlaceObject>(pane.Site->Control, IID_IOleInPlaceObject)) {
    place->SetObjectRects(&pane.Site->PositionRect, &pane.Site->PositionRect);
    place->Release();
  }
}

void DestroyBrowser(TextPane& pane) {
  if (pane.Browser != nullptr) pane.Browser->Release();
  pane.Browser = nullptr;
  BrowserSite* site = pane.Site;
  if (site == nullptr) return;
  // The pane forgets the site before teardown, so a WM_SIZE arriving meanwhile finds no site in
  // ResizeBrowser.
  pane.Site = nullptr;
  if (site->Control != nullptr) {
    if (auto* object = Query<IOleObject>(site->Control, IID_IOleObject)) {
      object->Close(OLECLOSE_NOSAVE);
      // Detaching the client site stops the control from calling back into a site about to go.
      object->SetClientSite(nullptr);
      object->Release();
    }
    if (auto* place = Query<IOleInPlaceObject>(site->Control, IID_IOleInPlaceObject)) {
      place->UIDeactivate();
      place->InPlaceDeactivate();
      place->Release();
    }
    IUnknown* control = site->Control;
    // Control is cleared before the release, so the site's own Release does not release it again.
    site->Control = nullptr;
    control->Release();
  }
  // Drops the pane's initial reference; the site frees itself unless the control still holds one.
  site->Release();
}

#else  // no browser on POSIX: the pane shows its plain-text rendering

bool StartOle() {
  InitCommonControls();
  // Returning false means ReleasePane never calls StopOle here.
  return false;
}

void StopOle() {}
void CreateBrowser(TextPane&, HWND) {}
void ResizeBrowser(TextPane&, int, int) {}
void DestroyBrowser(TextPane&) {}

#endif
