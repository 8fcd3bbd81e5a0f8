/*
 * Implements the control's OLE object side. It holds one reference each to the client site and to
 * an advise holder made on first use, and passes the rest on to the other faces of the same
 * control. DoVerb, Close and SetClientSite drive the in-place face. An extent change marks the
 * persistence face dirty and has the view face notify its sinks. QuickActivate does in one call
 * what SetClientSite, the view's SetAdvise and an event connection would do separately.
 */
#include "ole_control.h"

#include <cstddef>

#include <olectl.h>

#include "QuorvanLib.h"
#include "automation.h"
#include "sign.h"

// Drops the references taken by AdviseHolder and SetClientSite.
COleControlFace::~COleControlFace() {
    if (m_adviseHolder != nullptr) {
        m_adviseHolder->Release();
    }
    if (m_site != nullptr) {
        m_site->Release();
    }
}

bool COleControlFace::HasAmbientProperties() const {
    CInterfaceRef<IDispatch> ambient;
    // False with no site, with a failed query, or with a query that succeeds but yields no
    // interface.
    return m_site != nullptr && SUCCEEDED(m_site->QueryInterface(IID_IDispatch, ambient.ReceiveVoid())) && ambient;
}

bool COleControlFace::AmbientUserMode() const {
    CInterfaceRef<IDispatch> ambient;
    if (m_site == nullptr || FAILED(m_site->QueryInterface(IID_IDispatch, ambient.ReceiveVoid())) || !ambient) {
        return true;
    }
    DISPPARAMS none = {};
    CVariant value;
    const HRESULT hr = ambient.Get()->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, LOCALE_USER_DEFAULT,
                                             DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    // Every failure (no site, no IDispatch, a failed Invoke, a value that is not VT_BOOL) counts
    // as user mode, and only an explicit VARIANT_FALSE means design mode; a VT_I4 of 0, for
    // example, still answers true.
    return FAILED(hr) || V_VT(&value) != VT_BOOL || V_BOOL(&value) != VARIANT_FALSE;
}

HRESULT COleControlFace::SetClientSite(IOleClientSite* site) {
    if (site != nullptr) {
        // The new site is AddRef'd before the old one is released, so that setting the same site
        // again cannot drop its last reference while it is still stored.
        site->AddRef();
    }
    IOleClientSite* old = m_site;
    m_site = site;
    // A new site is asked anew for its in-place side at the next activation.
    if (!m_control.InPlace().Active()) {
        m_control.InPlace().ReleaseSite();
    }
    if (old != nullptr) {
        old->Release();
    }
    return S_OK;
}

HRESULT COleControlFace::GetClientSite(IOleClientSite** site) {
    if (site == nullptr) {
        return E_POINTER;
    }
    *site = m_site;
    if (m_site != nullptr) {
        m_site->AddRef();
    }
    return S_OK;
}

HRESULT COleControlFace::Close(DWORD saveOption) {
    // Deactivation comes first; if it fails, Close stops there and the sites, sinks and dirty
    // state are left untouched.
    const HRESULT hr = m_control.InPlace().InPlaceDeactivate();
    if (FAILED(hr)) {
        return hr;
    }
    // OLECLOSE_NOSAVE skips saving, and so does a control that is not dirty; the result of
    // SaveObject is not checked.
    if ((saveOption == OLECLOSE_SAVEIFDIRTY || saveOption == OLECLOSE_PROMPTSAVE) && m_control.Persist().IsDirty() == S_OK) {
        if (m_site != nullptr) {
            m_site->SaveObject();
        }
        if (m_adviseHolder != nullptr) {
            m_adviseHolder->SendOnSave();
        }
    }
    // Only the in-place site and the view sink are dropped here; the client site stays until
    // SetClientSite replaces it.
    m_control.InPlace().ReleaseSite();
    m_control.View().ReleaseViewSink();
    return S_OK;
}

HRESULT COleControlFace::DoVerb(LONG verb, LPMSG, IOleClientSite* activeSite, LONG, HWND, LPCRECT) {
    // A container that names its site only here: the site is taken as the client site.
    if (m_site == nullptr && activeSite != nullptr) {
        SetClientSite(activeSite);
    }
    CInPlaceFace& inPlace = m_control.InPlace();
    switch (verb) {
    case OLEIVERB_PRIMARY:
        // In a container's design mode the primary verb shows the property pages: there are none.
        return AmbientUserMode() ? inPlace.Activate(verb) : S_OK;
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
        return inPlace.Activate(verb);
    case OLEIVERB_HIDE:
        inPlace.Hide();
        return S_OK;
    case OLEIVERB_OPEN:
    case OLEIVERB_DISCARDUNDOSTATE:
    case OLEIVERB_PROPERTIES:  // no property pages
        return S_OK;
    default:
        // A positive verb such as 5 runs the primary verb and then answers OLEOBJ_S_INVALIDVERB
        // unless activation failed; an unknown negative verb gets E_NOTIMPL.
        if (verb > 0) {
            // A verb the control does not know is taken as the primary verb.
            const HRESULT hr = DoVerb(OLEIVERB_PRIMARY, nullptr, nullptr, 0, nullptr, nullptr);
            return FAILED(hr) ? hr : OLEOBJ_S_INVALIDVERB;
        }
        return E_NOTIMPL;
    }
}

HRESULT COleControlFace::EnumVerbs(IEnumOLEVERB** verbs) {
    if (verbs == nullptr) {
        return E_POINTER;
    }
    *verbs = nullptr;
    // The verbs registered for the class: none, so OLEOBJ_E_NOVERBS. Wine answers that a class
    // without a "Verb" key with REGDB_E_KEYMISSING instead; Windows never does.
    const HRESULT hr = OleRegEnumVerbs(CLSID_Sign, verbs);
    return hr == REGDB_E_KEYMISSING ? OLEOBJ_E_NOVERBS : hr;
}

HRESULT COleControlFace::GetUserClassID(CLSID* clsid) {
    if (clsid == nullptr) {
        return E_POINTER;
    }
    *clsid = CLSID_Sign;
    return S_OK;
}

HRESULT COleControlFace::GetUserType(DWORD form, LPOLESTR* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    *type = nullptr;
    return OleRegGetUserType(CLSID_Sign, form, type);
}

HRESULT COleControlFace::SetExtent(DWORD aspect, SIZEL* size) {
    // The aspect is checked before the pointer, so a null size with another aspect answers E_FAIL.
    if (aspect != DVASPECT_CONTENT) {
        return E_FAIL;
    }
    if (size == nullptr) {
        return E_POINTER;
    }
    ChangeExtent(*size);
    return S_OK;
}

HRESULT COleControlFace::GetExtent(DWORD aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT) {
        return E_FAIL;
    }
    if (size == nullptr) {
        return E_POINTER;
    }
    *size = m_extent;
    return S_OK;
}

void COleControlFace::ChangeExtent(const SIZEL& extent) {
    // An unchanged extent sends nothing and leaves the dirty flag as it is; for example, 5080 by
    // 5080 on a fresh control is a no-op.
    if (extent.cx == m_extent.cx && extent.cy == m_extent.cy) {
        return;
    }
    m_extent = extent;
    m_control.Persist().SetDirty();
    m_control.View().SendDataChange();
    m_control.View().FireViewChange();
}

HRESULT COleControlFace::AdviseHolder(IOleAdviseHolder** holder) {
    // If creation fails, the member is reset to null so that the next call tries again; the caller
    // gets the stored pointer without an extra reference.
    if (m_adviseHolder == nullptr) {
        const HRESULT hr = CreateOleAdviseHolder(&m_adviseHolder);
        if (FAILED(hr)) {
            m_adviseHolder = nullptr;
            return hr;
        }
    }
    *holder = m_adviseHolder;
    return S_OK;
}

HRESULT COleControlFace::Advise(IAdviseSink* sink, DWORD* connection) {
    if (connection == nullptr) {
        return E_POINTER;
    }
    *connection = 0;
    IOleAdviseHolder* holder = nullptr;
    const HRESULT hr = AdviseHolder(&holder);
    return FAILED(hr) ? hr : holder->Advise(sink, connection);
}

HRESULT COleControlFace::Unadvise(DWORD connection) {
    // With no holder, no Advise has ever succeeded, so there is no connection to remove.
    return m_adviseHolder != nullptr ? m_adviseHolder->Unadvise(connection) : OLE_E_NOCONNECTION;
}

HRESULT COleControlFace::EnumAdvise(IEnumSTATDATA** advises) {
    if (advises == nullptr) {
        return E_POINTER;
    }
    *advises = nullptr;
    IOleAdviseHolder* holder = nullptr;
    const HRESULT hr = AdviseHolder(&holder);
    return FAILED(hr) ? hr : holder->EnumAdvise(advises);
}

HRESULT COleControlFace::GetMiscStatus(DWORD, DWORD* status) {
    if (status == nullptr) {
        return E_POINTER;
    }
    *status = kMiscStatus;
    return S_OK;
}

HRESULT COleControlFace::GetControlInfo(CONTROLINFO* info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}

HRESULT COleControlFace::QuickActivate(QACONTAINER* container, QACONTROL* control) {
    // Both structures must be present before either size is read.
    if (container == nullptr || control == nullptr) {
        return E_POINTER;
    }
    // Only what both sides declare is read or written: the container's interfaces up to its
    // event sink, and the control's answers.
    if (container->cbSize < offsetof(QACONTAINER, dwAmbientFlags) || control->cbSize < sizeof(QACONTROL)) {
        return E_INVALIDARG;
    }
    const ULONG size = control->cbSize;
    // Only sizeof(QACONTROL) bytes are cleared, even when the caller declares a larger structure;
    // the declared size is kept.
    ZeroMemory(control, sizeof(QACONTROL));
    control->cbSize = size;

    // A null pClientSite clears any site held before.
    SetClientSite(container->pClientSite);
    if (container->pAdviseSink != nullptr) {
        m_control.View().SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
    }
    // The container's sink for the default source interface, _ISignEvents. A failure leaves the
    // cookie 0, and the container connects through IConnectionPointContainer itself. The control
    // has no IPropertyNotifySink connection point.
    if (container->pUnkEventSink != nullptr) {
        // The result of Advise is not checked; the cookie written by it is what the container
        // gets.
        m_control.Events().Point().Advise(container->pUnkEventSink, &control->dwEventCookie);
    }
    control->dwMiscStatus = kMiscStatus;
    // The result of GetViewStatus is not checked.
    m_control.View().GetViewStatus(&control->dwViewStatus);
    return S_OK;
}

HRESULT COleControlFace::SetContentExtent(LPSIZEL size) {
    return SetExtent(DVASPECT_CONTENT, size);
}

HRESULT COleControlFace::GetContentExtent(LPSIZEL size) {
    return GetExtent(DVASPECT_CONTENT, size);
}

HRESULT COleControlFace::GetPages(CAUUID* pages) {
    if (pages == nullptr) {
        return E_POINTER;
    }
    // No pages: an empty array that the caller has nothing to free from.
    pages->cElems = 0;
    pages->pElems = nullptr;
    return S_OK;
}
