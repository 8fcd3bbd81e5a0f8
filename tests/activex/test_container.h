// A container of the tests' own: a top-level window and one site object that is the client
// site, the in-place site (offering windowless activation, or a plain IOleInPlaceSite only),
// the in-place frame, the control site and the source of ambient properties. It logs what the
// control tells it, in order, and counts the references the control holds on it.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleidl.h>

#include <string>
#include <vector>

namespace axtest {

// All five interfaces share one reference count, and Release never deletes. The object must
// outlive every pointer the control holds on it, which a test can check by Refs() falling back to
// zero.
class CTestContainer final : public IOleClientSite,
                             public IOleInPlaceSiteWindowless,
                             public IOleInPlaceFrame,
                             public IOleControlSite,
                             public IDispatch {
public:
    // Windowless answers IOleInPlaceSiteEx and IOleInPlaceSiteWindowless; Plain answers only
    // IOleInPlaceSite among the in-place sites.
    enum class Site { Windowless, Plain };
    explicit CTestContainer(Site kind = Site::Windowless);
    ~CTestContainer();
    // Copying is deleted because the window handle and the COM identity belong to one object; a
    // copy would destroy the same window twice.
    CTestContainer(const CTestContainer&) = delete;
    CTestContainer& operator=(const CTestContainer&) = delete;

    HWND Window() const { return m_window; }
    // References held by others (the container lives on the test's stack).
    LONG Refs() const { return m_refs; }
    // Calls received since the last Take, as "Name" or "Name(argument)".
    std::vector<std::string> Take();

    // Given to the control as its position by GetWindowContext, in the container window's client
    // coordinates. The default is 200 x 60 at (10,10), inside the 400 x 200 clip.
    RECT pos = {10, 10, 210, 70};
    RECT clip = {0, 0, 400, 200};
    // The value the UserMode ambient property reports.
    bool userMode = true;
    // Returned from CanInPlaceActivate after logging, so a test can refuse activation with S_FALSE
    // or an error code.
    HRESULT canInPlaceActivate = S_OK;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    // Both return the new count, and neither ever frees the object.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_refs); }
    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return Log("SaveObject"); }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override;
    HRESULT STDMETHODCALLTYPE ShowObject() override { return Log("ShowObject"); }
    // Accepted and not logged, so it never shows in Take.
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
    // IOleWindow (site and frame)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override;
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return Log("OnInPlaceActivate"); }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return Log("OnUIActivate"); }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT pos,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return Log("OnUIDeactivate"); }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return Log("OnInPlaceDeactivate"); }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }
    // IOleInPlaceSiteEx
    HRESULT STDMETHODCALLTYPE OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivateEx(BOOL) override { return Log("OnInPlaceDeactivateEx"); }
    // S_OK lets the control become UI active whenever it asks.
    HRESULT STDMETHODCALLTYPE RequestUIActivate() override { return S_OK; }
    // IOleInPlaceSiteWindowless: it would let the control go without a window.
    HRESULT STDMETHODCALLTYPE CanWindowlessActivate() override { return Log("CanWindowlessActivate"); }
    // S_FALSE reports that the site holds neither mouse capture nor focus for the control.
    HRESULT STDMETHODCALLTYPE GetCapture() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetCapture(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetFocus() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetFocus(BOOL) override { return S_OK; }
    // E_NOTIMPL here leaves a windowless control no device context from the site to draw through.
    HRESULT STDMETHODCALLTYPE GetDC(LPCRECT, DWORD, HDC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return E_NOTIMPL; }
    // Logged without the rectangle or region, so tests see only that an invalidation came.
    HRESULT STDMETHODCALLTYPE InvalidateRect(LPCRECT, BOOL) override { return Log("Site::InvalidateRect"); }
    HRESULT STDMETHODCALLTYPE InvalidateRgn(HRGN, BOOL) override { return Log("Site::InvalidateRgn"); }
    HRESULT STDMETHODCALLTYPE ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AdjustRect(LPRECT) override { return E_NOTIMPL; }
    // S_FALSE reports the message as not handled by default processing.
    HRESULT STDMETHODCALLTYPE OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) override { return S_FALSE; }
    // IOleInPlaceUIWindow, IOleInPlaceFrame
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override;
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // The frame's accelerator hook, told apart from the control site's by its WORD parameter. It
    // returns S_FALSE without logging, unlike the control-site one.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }
    // IOleControlSite
    HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, DWORD modifiers) override;
    HRESULT STDMETHODCALLTYPE OnFocus(BOOL gained) override;
    HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override { return E_NOTIMPL; }
    // IDispatch: the ambient properties (UserMode only).
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override;

private:
    // Records the call and passes hr through, so a logging method returns its result in a single
    // expression.
    HRESULT Log(const std::string& call, HRESULT hr = S_OK) {
        m_calls.push_back(call);
        return hr;
    }

    // Fixed at construction. m_window stays null if class registration or window creation failed,
    // which the destructor checks.
    Site m_kind;
    HWND m_window = nullptr;
    LONG m_refs = 0;
    std::vector<std::string> m_calls;
};

// The interface iid of object, or null.
template <class T>
T* Query(IUnknown* object, REFIID iid) {
    // On success the returned pointer carries a reference the caller must Release. The iid must
    // name interface T, since the cast trusts it.
    T* face = nullptr;
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&face)))) return nullptr;
    return face;
}

}  // namespace axtest
