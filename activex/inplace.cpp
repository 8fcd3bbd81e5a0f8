/*
 * Runs the control's in-place activation against a container's site. Activate gets the in-place
 * site from the client site, tells it the control activates, creates or shows the window where the
 * site says, and for UI verbs also takes focus and becomes the frame's and document's active
 * object. UIDeactivate and InPlaceDeactivate undo these steps; m_active and m_uiActive record how
 * far activation went. The site, once negotiated, is kept until ReleaseSite.
 */
#include "inplace.h"

#include "automation.h"
#include "sign.h"

namespace {

// The key modifiers of IOleControlSite::TranslateAccelerator.
constexpr DWORD kKeyModShift = 0x1;
constexpr DWORD kKeyModControl = 0x2;
constexpr DWORD kKeyModAlt = 0x4;

}  // namespace

CInPlaceFace::~CInPlaceFace() {
    ReleaseSite();
}

void CInPlaceFace::ReleaseSite() {
    if (m_site != nullptr) {
        // m_site is cleared before Release, so a site calling back during Release finds none.
        IOleInPlaceSite* site = m_site;
        m_site = nullptr;
        m_siteEx = false;
        site->Release();
    }
}

HRESULT CInPlaceFace::NegotiateSite(IOleClientSite* client) {
    // A site once negotiated is kept: a later Activate reuses it without asking the client again.
    if (m_site != nullptr) {
        return S_OK;
    }
    // Windowed only: IOleInPlaceSiteWindowless is never asked for, so the site is not told
    // that the control could do without a window.
    IOleInPlaceSiteEx* siteEx = nullptr;
    if (SUCCEEDED(client->QueryInterface(IID_IOleInPlaceSiteEx, reinterpret_cast<void**>(&siteEx))) &&
        siteEx != nullptr) {
        // IOleInPlaceSiteEx derives from IOleInPlaceSite, so it is kept in m_site; m_siteEx
        // records that it may be cast back.
        m_site = siteEx;
        m_siteEx = true;
        return S_OK;
    }
    IOleInPlaceSite* site = nullptr;
    if (SUCCEEDED(client->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))) && site != nullptr) {
        m_site = site;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CInPlaceFace::Activate(LONG verb) {
    IOleClientSite* client = m_control.OleObject().ClientSite();
    if (client == nullptr) {
        return E_UNEXPECTED;
    }
    HRESULT hr = NegotiateSite(client);
    if (FAILED(hr)) {
        return hr;
    }
    // The container may drop its sites while it is called: keep both until the end.
    client->AddRef();
    IOleInPlaceSite* site = m_site;
    site->AddRef();
    // Tells below whether a failure undoes an activation made in this call or leaves an earlier
    // one standing.
    const bool wasActive = m_active;
    if (!m_active) {
        if (m_siteEx) {
            BOOL noRedraw = FALSE;
            hr = static_cast<IOleInPlaceSiteEx*>(site)->OnInPlaceActivateEx(&noRedraw, 0);
        } else {
            hr = site->CanInPlaceActivate();
            if (hr == S_OK) {
                hr = site->OnInPlaceActivate();
            } else if (SUCCEEDED(hr)) {
                hr = E_FAIL;  // S_FALSE: the container does not want it now
            }
        }
        m_active = SUCCEEDED(hr);
    }

    // Where the window goes: the container's window and the position in it.
    CInterfaceRef<IOleInPlaceFrame> frame;
    CInterfaceRef<IOleInPlaceUIWindow> document;
    if (m_active) {
        HWND parent = nullptr;
        RECT pos = {}, clip = {};
        OLEINPLACEFRAMEINFO frameInfo = {};
        frameInfo.cb = sizeof(frameInfo);
        hr = site->GetWindow(&parent);
        // A site with no window to hold the control counts as a failure.
        if (hr == S_OK && parent != nullptr) {
            hr = site->GetWindowContext(frame.Receive(), document.Receive(), &pos, &clip, &frameInfo);
        } else if (SUCCEEDED(hr)) {
            hr = E_FAIL;
        }
        if (SUCCEEDED(hr)) {
            // A window hidden by Hide is shown again; otherwise one is created under the
            // container's window at pos.
            if (m_window.Handle() != nullptr) {
                ShowWindow(m_window.Handle(), SW_SHOW);
            } else if (!m_window.Create(parent, pos)) {
                hr = E_FAIL;
            }
        }
        if (SUCCEEDED(hr)) {
            SetObjectRects(&pos, &clip);
        } else if (!wasActive) {
            // Without a window the control is not active: the site hears so at once.
            InPlaceDeactivate();
        }
    }

    if (SUCCEEDED(hr) && m_active) {
        // A container without ambient properties is an older OLE container: it expects every
        // activating verb to activate the user interface as well.
        const bool uiVerb = verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_PRIMARY ||
                            !m_control.OleObject().HasAmbientProperties();
        if (uiVerb) {
            hr = ActivateUi(site, frame.Get(), document.Get());
        }
        if (SUCCEEDED(hr)) {
            client->ShowObject();
        }
    }
    site->Release();
    client->Release();
    // Success codes such as S_FALSE are reported as S_OK.
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT CInPlaceFace::ActivateUi(IOleInPlaceSite* site, IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document) {
    if (m_uiActive) {
        return S_OK;
    }
    // Set before OnUIActivate so a re-entrant call returns at once; cleared if the site refuses.
    m_uiActive = true;
    const HRESULT hr = site->OnUIActivate();
    if (FAILED(hr)) {
        m_uiActive = false;
        return hr;
    }
    HWND window = m_window.Handle();
    if (window != nullptr && GetFocus() != window) {
        SetFocus(window);
    }
    IOleInPlaceActiveObject* self = this;
    if (frame != nullptr) {
        frame->SetActiveObject(self, nullptr);
    }
    if (document != nullptr) {
        document->SetActiveObject(self, nullptr);
    }
    // A null border request asks the frame and document for no toolbar space.
    if (frame != nullptr) {
        frame->SetBorderSpace(nullptr);
    }
    if (document != nullptr) {
        document->SetBorderSpace(nullptr);
    }
    return S_OK;
}

// Leaves the control in-place active with its window hidden, for Activate to show again.
void CInPlaceFace::Hide() {
    UIDeactivate();
    if (m_window.Handle() != nullptr) {
        ShowWindow(m_window.Handle(), SW_HIDE);
    }
}

HRESULT CInPlaceFace::GetWindow(HWND* window) {
    if (window == nullptr) {
        return E_POINTER;
    }
    *window = m_window.Handle();
    return *window != nullptr ? S_OK : E_FAIL;
}

HRESULT CInPlaceFace::InPlaceDeactivate() {
    if (!m_active) {
        return S_OK;
    }
    UIDeactivate();
    m_active = false;
    // The window goes before the site hears of it; the site is held across the call in case the
    // container releases it.
    m_window.Destroy();
    if (m_site != nullptr) {
        IOleInPlaceSite* site = m_site;
        site->AddRef();
        site->OnInPlaceDeactivate();
        site->Release();
    }
    return S_OK;
}

HRESULT CInPlaceFace::UIDeactivate() {
    if (!m_uiActive || m_site == nullptr) {
        m_uiActive = false;
        return S_OK;
    }
    IOleInPlaceSite* site = m_site;
    site->AddRef();
    HWND parent = nullptr;
    if (site->GetWindow(&parent) == S_OK) {
        CInterfaceRef<IOleInPlaceFrame> frame;
        CInterfaceRef<IOleInPlaceUIWindow> document;
        RECT pos = {}, clip = {};
        OLEINPLACEFRAMEINFO frameInfo = {};
        frameInfo.cb = sizeof(frameInfo);
        // The frame and document are asked for anew, since Activate does not keep them.
        site->GetWindowContext(frame.Receive(), document.Receive(), &pos, &clip, &frameInfo);
        if (document) {
            document.Get()->SetActiveObject(nullptr, nullptr);
        }
        if (frame) {
            frame.Get()->SetActiveObject(nullptr, nullptr);
        }
    }
    // Cleared before OnUIDeactivate, so a site calling back sees the control already UI-inactive.
    m_uiActive = false;
    site->OnUIDeactivate(FALSE);
    site->Release();
    return S_OK;
}

HRESULT CInPlaceFace::SetObjectRects(LPCRECT pos, LPCRECT clip) {
    if (pos == nullptr || clip == nullptr) {
        return E_POINTER;
    }
    // Kept even without a window, so OnMouseActivate can pass it to DoVerb.
    m_pos = *pos;
    HWND window = m_window.Handle();
    if (window == nullptr) {
        return S_OK;
    }
    // Clip only where the container cuts something off; the region is in window coordinates
    // and belongs to the window once set.
    RECT visible;
    HRGN region = nullptr;
    // Example: pos (10,10)-(110,60) and clip (0,0)-(80,100) give (10,10)-(80,60), offset to
    // (0,0)-(70,50); when clip covers pos, the null region removes any earlier one.
    if (IntersectRect(&visible, pos, clip) && !EqualRect(&visible, pos)) {
        OffsetRect(&visible, -pos->left, -pos->top);
        region = CreateRectRgnIndirect(&visible);
    }
    SetWindowRgn(window, region, TRUE);
    SetWindowPos(window, nullptr, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
}

HRESULT CInPlaceFace::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = 0;
    // S_FALSE with result 0: the control handles no message here.
    return S_FALSE;
}

HRESULT CInPlaceFace::GetDropTarget(IDropTarget** target) {
    if (target == nullptr) {
        return E_POINTER;
    }
    *target = nullptr;
    return E_NOTIMPL;
}

HRESULT CInPlaceFace::TranslateAccelerator(LPMSG message) {
    if (message == nullptr) {
        return E_POINTER;
    }
    // The control has no accelerators of its own: the container may have some for the key.
    IOleClientSite* client = m_control.OleObject().ClientSite();
    CInterfaceRef<IOleControlSite> site;
    if (client == nullptr || FAILED(client->QueryInterface(IID_IOleControlSite, site.ReceiveVoid())) || !site) {
        return S_FALSE;
    }
    // GetKeyState is negative while a key is down: Ctrl and Shift held give 0x3.
    DWORD modifiers = 0;
    if (GetKeyState(VK_SHIFT) < 0) modifiers |= kKeyModShift;
    if (GetKeyState(VK_CONTROL) < 0) modifiers |= kKeyModControl;
    if (GetKeyState(VK_MENU) < 0) modifiers |= kKeyModAlt;
    // Any other answer, failures included, becomes S_FALSE: the key was not used.
    return site.Get()->TranslateAccelerator(message, modifiers) == S_OK ? S_OK : S_FALSE;
}

HRESULT CInPlaceFace::OnDocWindowActivate(BOOL activate) {
    // Only losing the document window acts; regaining it does not restore the UI activation.
    if (!activate) {
        UIDeactivate();
    }
    return S_OK;
}

void CInPlaceFace::OnFocus(bool gained) {
    IOleClientSite* client = m_control.OleObject().ClientSite();
    CInterfaceRef<IOleControlSite> site;
    // Only an in-place active control reports focus, and only to a site with IOleControlSite.
    if (m_active && client != nullptr &&
        SUCCEEDED(client->QueryInterface(IID_IOleControlSite, site.ReceiveVoid())) && site) {
        site.Get()->OnFocus(gained ? TRUE : FALSE);
    }
}

void CInPlaceFace::OnMouseActivate() {
    // A click activates the user interface, except in a container's design mode.
    COleControlFace& ole = m_control.OleObject();
    // AmbientUserMode false means design mode; m_pos, the last rectangle given, goes with the
    // verb.
    if (m_active && ole.AmbientUserMode()) {
        ole.DoVerb(OLEIVERB_UIACTIVATE, nullptr, ole.ClientSite(), 0, m_window.Handle(), &m_pos);
    }
}
