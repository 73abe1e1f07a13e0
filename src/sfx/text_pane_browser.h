// The browser side of the text pane: OLE, the web-browser control embedded in
// the pane window, and the control's container site. Real on Windows; the
// POSIX build has no browser, so there the operations make none and the pane
// always shows its plain-text rendering.
#pragma once

#include "platform/win.h"
#include "sfx/text_pane.h"

// OleInitialize and InitCommonControls; true when OLE must be ended later.
bool StartOle();
void StopOle();

// The pane window's WM_CREATE: makes the control (unless the system is an NT
// older than version 5), activates it in place, puts it offline and loads
// the pane's Text into it. Sets the pane's Site, Browser and Loaded.
void CreateBrowser(TextPane& pane, HWND window);
// WM_SIZE: the control follows the pane window's client area.
void ResizeBrowser(TextPane& pane, int width, int height);
// WM_DESTROY: closes and releases the control and the site.
void DestroyBrowser(TextPane& pane);

#ifdef _WIN32
#include <exdisp.h>
#include <ole2.h>

// The container site of one browser control: a client site, in-place site,
// in-place frame and a dispatch interface that answers nothing, sharing one
// reference count. It starts with one reference (the pane's) and destroys
// itself when the last one goes, releasing the control if it still holds it.
class BrowserSite : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, public IDispatch {
 public:
  // Null when the memory cannot be had.
  static BrowserSite* Create(HWND hostWindow);

  // IUnknown (all four interfaces)
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IOleClientSite
  STDMETHODIMP SaveObject() override;
  STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  STDMETHODIMP GetContainer(IOleContainer** container) override;
  STDMETHODIMP ShowObject() override;
  STDMETHODIMP OnShowWindow(BOOL show) override;
  STDMETHODIMP RequestNewObjectLayout() override;

  // IOleWindow (of the in-place site and of the frame)
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override;
  STDMETHODIMP OnInPlaceActivate() override;
  STDMETHODIMP OnUIActivate() override;
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) override;
  STDMETHODIMP Scroll(SIZE extent) override;
  STDMETHODIMP OnUIDeactivate(BOOL undoable) override;
  STDMETHODIMP OnInPlaceDeactivate() override;
  STDMETHODIMP DiscardUndoState() override;
  STDMETHODIMP DeactivateAndUndo() override;
  STDMETHODIMP OnPosRectChange(LPCRECT position) override;

  // IOleInPlaceUIWindow, IOleInPlaceFrame
  STDMETHODIMP GetBorder(LPRECT border) override;
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS widths) override;
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS widths) override;
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;
  STDMETHODIMP InsertMenus(HMENU shared, LPOLEMENUGROUPWIDTHS widths) override;
  STDMETHODIMP SetMenu(HMENU shared, HOLEMENU descriptor, HWND activeObject) override;
  STDMETHODIMP RemoveMenus(HMENU shared) override;
  STDMETHODIMP SetStatusText(LPCOLESTR text) override;
  STDMETHODIMP EnableModeless(BOOL enable) override;
  STDMETHODIMP TranslateAccelerator(LPMSG message, WORD id) override;

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argumentError) override;

  ULONG RefCount;
  // The pane window that hosts the control.
  HWND HostWindow;
  // The created control, or null.
  IUnknown* Control;
  // The control's place in the pane window; all 0 until the first WM_SIZE.
  RECT PositionRect;

 private:
  explicit BrowserSite(HWND hostWindow);
  ~BrowserSite() = default;
};
#endif
