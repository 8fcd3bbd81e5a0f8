#include "view.h"

#include "drawing.h"
#include "sign.h"

namespace {

bool IsPictureFormat(const FORMATETC& format) {
    return format.cfFormat == CF_METAFILEPICT && (format.tymed & TYMED_MFPICT) != 0;
}

}  // namespace

CViewFace::~CViewFace() {
    ReleaseViewSink();
    if (m_dataHolder != nullptr) {
        m_dataHolder->Release();
    }
}

void CViewFace::FireViewChange() {
    if (m_control.InPlace().Active() && m_control.ControlWindow() != nullptr) {
        InvalidateRect(m_control.ControlWindow(), nullptr, TRUE);
    } else if (m_viewSink != nullptr) {
        m_viewSink->OnViewChange(DVASPECT_CONTENT, -1);
    }
}

void CViewFace::SendDataChange() {
    if (m_dataHolder != nullptr) {
        m_dataHolder->SendOnDataChange(static_cast<IDataObject*>(this), 0, 0);
    }
}

void CViewFace::ReleaseViewSink() {
    if (m_viewSink != nullptr) {
        IAdviseSink* sink = m_viewSink;
        m_viewSink = nullptr;
        sink->Release();
    }
}

HRESULT CViewFace::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                        BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
    switch (aspect) {
    case DVASPECT_CONTENT:
    case DVASPECT_OPAQUE:
    case DVASPECT_TRANSPARENT:
        break;
    default:
        return DV_E_DVASPECT;
    }
    // A windowed control is always told where to draw.
    if (bounds == nullptr || dc == nullptr) {
        return E_INVALIDARG;
    }
    return SignDraw(dc, *bounds);
}

HRESULT CViewFace::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
    if (sink != nullptr) {
        sink->AddRef();
    }
    ReleaseViewSink();
    m_viewSink = sink;
    m_viewAspects = aspects;
    m_viewFlags = flags;
    return S_OK;
}

HRESULT CViewFace::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    if (aspects != nullptr) {
        *aspects = m_viewAspects;
    }
    if (flags != nullptr) {
        *flags = m_viewFlags;
    }
    if (sink != nullptr) {
        *sink = m_viewSink;
        if (m_viewSink != nullptr) {
            m_viewSink->AddRef();
        }
    }
    return S_OK;
}

HRESULT CViewFace::GetExtent(DWORD, LONG, DVTARGETDEVICE*, LPSIZEL size) {
    if (size == nullptr) {
        return E_POINTER;
    }
    *size = m_control.OleObject().Extent();
    return S_OK;
}

HRESULT CViewFace::GetViewStatus(DWORD* status) {
    if (status == nullptr) {
        return E_POINTER;
    }
    *status = kViewStatus;
    return S_OK;
}

HRESULT CViewFace::QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG, DWORD* result) {
    if (bounds == nullptr || result == nullptr) {
        return E_POINTER;
    }
    if (aspect != DVASPECT_CONTENT) {
        return E_FAIL;
    }
    // Opaque: every point of the rectangle is the control's.
    *result = PtInRect(bounds, location) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT CViewFace::QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG, DWORD* result) {
    if (bounds == nullptr || location == nullptr || result == nullptr) {
        return E_POINTER;
    }
    if (aspect != DVASPECT_CONTENT) {
        return E_FAIL;
    }
    RECT common;
    *result = IntersectRect(&common, bounds, location) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT CViewFace::GetNaturalExtent(DWORD aspect, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO* info, LPSIZEL size) {
    if (info == nullptr || size == nullptr) {
        return E_POINTER;
    }
    if (aspect != DVASPECT_CONTENT || info->dwExtentMode != DVEXTENT_CONTENT) {
        return E_FAIL;
    }
    // The picture has no size of its own: the natural extent is the default one.
    size->cx = COleControlFace::kDefaultExtent;
    size->cy = COleControlFace::kDefaultExtent;
    return S_OK;
}

HRESULT CViewFace::GetData(FORMATETC* format, STGMEDIUM* medium) {
    if (format == nullptr || medium == nullptr) {
        return E_POINTER;
    }
    ZeroMemory(medium, sizeof(*medium));
    if (!IsPictureFormat(*format)) {
        return DV_E_FORMATETC;
    }
    // The picture over the extent, in HIMETRIC units of an anisotropic metafile.
    const SIZEL extent = m_control.OleObject().Extent();
    HDC dc = CreateMetaFileW(nullptr);
    if (dc == nullptr) {
        return E_OUTOFMEMORY;
    }
    SetWindowOrgEx(dc, 0, 0, nullptr);
    SetWindowExtEx(dc, extent.cx, extent.cy, nullptr);
    const RECTL bounds = {0, 0, extent.cx, extent.cy};
    SignDraw(dc, bounds);
    HMETAFILE metafile = CloseMetaFile(dc);
    if (metafile == nullptr) {
        return E_UNEXPECTED;
    }
    HGLOBAL memory = GlobalAlloc(GMEM_SHARE | GMEM_MOVEABLE, sizeof(METAFILEPICT));
    auto* picture = memory != nullptr ? static_cast<METAFILEPICT*>(GlobalLock(memory)) : nullptr;
    if (picture == nullptr) {
        if (memory != nullptr) {
            GlobalFree(memory);
        }
        DeleteMetaFile(metafile);
        return STG_E_MEDIUMFULL;
    }
    picture->mm = MM_ANISOTROPIC;
    picture->xExt = extent.cx;
    picture->yExt = extent.cy;
    picture->hMF = metafile;
    GlobalUnlock(memory);
    medium->tymed = TYMED_MFPICT;
    medium->hMetaFilePict = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
}

HRESULT CViewFace::QueryGetData(FORMATETC* format) {
    if (format == nullptr) {
        return E_POINTER;
    }
    return IsPictureFormat(*format) ? S_OK : DV_E_FORMATETC;
}

HRESULT CViewFace::DataHolder(IDataAdviseHolder** holder) {
    if (m_dataHolder == nullptr) {
        const HRESULT hr = CreateDataAdviseHolder(&m_dataHolder);
        if (FAILED(hr)) {
            m_dataHolder = nullptr;
            return hr;
        }
    }
    *holder = m_dataHolder;
    return S_OK;
}

HRESULT CViewFace::DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) {
    if (connection == nullptr) {
        return E_POINTER;
    }
    *connection = 0;
    IDataAdviseHolder* holder = nullptr;
    const HRESULT hr = DataHolder(&holder);
    return FAILED(hr) ? hr : holder->Advise(static_cast<IDataObject*>(this), format, flags, sink, connection);
}

HRESULT CViewFace::DUnadvise(DWORD connection) {
    return m_dataHolder != nullptr ? m_dataHolder->Unadvise(connection) : OLE_E_NOCONNECTION;
}

HRESULT CViewFace::EnumDAdvise(IEnumSTATDATA** advises) {
    if (advises == nullptr) {
        return E_POINTER;
    }
    *advises = nullptr;
    IDataAdviseHolder* holder = nullptr;
    const HRESULT hr = DataHolder(&holder);
    return FAILED(hr) ? hr : holder->EnumAdvise(advises);
}
