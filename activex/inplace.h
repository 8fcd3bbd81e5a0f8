// In-place activation: IOleInPlaceObjectWindowless (with IOleInPlaceObject and IOleWindow) and
// IOleInPlaceActiveObject. The control is windowed only: it never asks the container for
// windowless activation and always makes a child window of its own, which lives from
// activation to deactivation.
#pragma once

#include <ocidl.h>
#include <oleidl.h>

#include "face.h"
#include "window.h"

class CInPlaceFace final : public CFaceOf<IOleInPlaceObjectWindowless, IOleInPlaceActiveObject> {
public:
    explicit CInPlaceFace(CSign& control) : CFaceOf(control), m_window(control) {}
    ~CInPlaceFace();

    HWND Window() const { return m_window.Handle(); }
    bool Active() const { return m_active; }

    // The activating verbs of IOleObject::DoVerb (OLEIVERB_PRIMARY, _SHOW, _INPLACEACTIVATE,
    // _UIACTIVATE): in-place activation with the control's window, then user-interface
    // activation where the verb asks for it.
    HRESULT Activate(LONG verb);
    // OLEIVERB_HIDE: leaves the user interface and hides the window.
    void Hide();
    // Forgets the in-place site, so the next activation asks the client site anew.
    void ReleaseSite();

    // From the control's window.
    void OnFocus(bool gained);
    void OnMouseActivate();

    // IOleWindow (one implementation for both interfaces)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // IOleInPlaceObject
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE UIDeactivate() override;
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT pos, LPCRECT clip) override;
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
    // IOleInPlaceObjectWindowless: the control has a window of its own and takes no messages
    // this way.
    HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) override;
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** target) override;
    // IOleInPlaceActiveObject
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override;
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) override;
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

private:
    HRESULT NegotiateSite(IOleClientSite* client);
    HRESULT ActivateUi(IOleInPlaceSite* site, IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document);

    IOleInPlaceSite* m_site = nullptr;  // an IOleInPlaceSiteEx when m_siteEx
    bool m_siteEx = false;
    bool m_active = false;
    bool m_uiActive = false;
    RECT m_pos = {};
    CSignWindow m_window;
};
