// CSign's identity and its IDispatch.
#include "sign.h"

#include <new>

#include "module.h"

HRESULT CSign::Create(IUnknown* outer, REFIID riid, void** object) {
    CSign* control = new (std::nothrow) CSign(outer);
    if (control == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The first reference is held only for the query: a failed query releases the control.
    control->m_inner.AddRef();
    const HRESULT hr = control->m_inner.QueryInterface(riid, object);
    control->m_inner.Release();
    return hr;
}

CSign::CSign(IUnknown* outer)
    : m_outer(outer),
      m_inner(*this),
      m_view(*this),
      m_inPlace(*this),
      m_oleControl(*this),
      m_persist(*this),
      m_events(*this),
      m_classInfo(*this),
      m_safety(*this) {
    QuorvanModule.Lock();
}

CSign::~CSign() {
    QuorvanModule.Unlock();
}

void* CSign::Find(REFIID riid) {
    const struct {
        const IID& iid;
        void* face;
    } table[] = {
        {IID_ISign, static_cast<ISign*>(this)},
        {IID_IDispatch, static_cast<ISign*>(this)},
        {IID_IViewObjectEx, static_cast<IViewObjectEx*>(&m_view)},
        {IID_IViewObject2, static_cast<IViewObject2*>(&m_view)},
        {IID_IViewObject, static_cast<IViewObject*>(&m_view)},
        {IID_IOleInPlaceObjectWindowless, static_cast<IOleInPlaceObjectWindowless*>(&m_inPlace)},
        {IID_IOleInPlaceObject, static_cast<IOleInPlaceObject*>(&m_inPlace)},
        {IID_IOleWindow, static_cast<IOleWindow*>(static_cast<IOleInPlaceObjectWindowless*>(&m_inPlace))},
        {IID_IOleInPlaceActiveObject, static_cast<IOleInPlaceActiveObject*>(&m_inPlace)},
        {IID_IOleControl, static_cast<IOleControl*>(&m_oleControl)},
        {IID_IOleObject, static_cast<IOleObject*>(&m_oleControl)},
        {IID_IPersistStreamInit, static_cast<IPersistStreamInit*>(&m_persist)},
        {IID_IPersist, static_cast<IPersist*>(static_cast<IPersistStreamInit*>(&m_persist))},
        {IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(&m_classInfo)},
        {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(&m_events)},
        {IID_ISpecifyPropertyPages, static_cast<ISpecifyPropertyPages*>(&m_oleControl)},
        {IID_IQuickActivate, static_cast<IQuickActivate*>(&m_oleControl)},
        {IID_IPersistStorage, static_cast<IPersistStorage*>(&m_persist)},
        {IID_IDataObject, static_cast<IDataObject*>(&m_view)},
        {IID_IProvideClassInfo, static_cast<IProvideClassInfo*>(&m_classInfo)},
        {IID_IProvideClassInfo2, static_cast<IProvideClassInfo2*>(&m_classInfo)},
        {IID_IObjectSafety, static_cast<IObjectSafety*>(&m_safety)},
    };
    for (const auto& entry : table) {
        if (IsEqualIID(riid, entry.iid)) {
            return entry.face;
        }
    }
    return nullptr;
}

HRESULT CSign::CInner::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown)) {
        *object = this;
        AddRef();
        return S_OK;
    }
    *object = m_control.Find(riid);
    if (*object == nullptr) {
        return E_NOINTERFACE;
    }
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

ULONG CSign::CInner::AddRef() {
    return ++m_control.m_refs;
}

ULONG CSign::CInner::Release() {
    const ULONG refs = --m_control.m_refs;
    if (refs == 0) {
        delete &m_control;
    }
    return refs;
}

HRESULT SignQueryInterface(CSign& control, REFIID riid, void** object) {
    return control.Controlling()->QueryInterface(riid, object);
}

ULONG SignAddRef(CSign& control) {
    return control.Controlling()->AddRef();
}

ULONG SignRelease(CSign& control) {
    return control.Controlling()->Release();
}

HRESULT CSign::QueryInterface(REFIID riid, void** object) {
    return SignQueryInterface(*this, riid, object);
}

ULONG CSign::AddRef() {
    return SignAddRef(*this);
}

ULONG CSign::Release() {
    return SignRelease(*this);
}

HRESULT CSign::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 1;
    return S_OK;
}

HRESULT CSign::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    if (index != 0) {
        return DISP_E_BADINDEX;
    }
    return QuorvanModule.GetTypeInfo(IID_ISign, info);
}

HRESULT CSign::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    ITypeInfo* info = nullptr;
    HRESULT hr = QuorvanModule.GetTypeInfo(IID_ISign, &info);
    if (SUCCEEDED(hr)) {
        hr = info->GetIDsOfNames(names, count, ids);
        info->Release();
    }
    return hr;
}

HRESULT CSign::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) {
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    ITypeInfo* info = nullptr;
    HRESULT hr = QuorvanModule.GetTypeInfo(IID_ISign, &info);
    if (SUCCEEDED(hr)) {
        // The type information converts the arguments, calls the method through the vtable and
        // hands back its [out, retval] parameter.
        hr = info->Invoke(static_cast<ISign*>(this), id, flags, params, result, exception, argError);
        info->Release();
    }
    return hr;
}
