#include "safety.h"

HRESULT CSafetyFace::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
    if (supported == nullptr || enabled == nullptr) {
        return E_POINTER;
    }
    IUnknown* face = nullptr;
    const HRESULT hr = QueryInterface(riid, reinterpret_cast<void**>(&face));
    if (FAILED(hr)) {
        *supported = 0;
        *enabled = 0;
        return hr;
    }
    face->Release();
    *supported = kSupported;
    *enabled = m_enabled;
    return S_OK;
}

HRESULT CSafetyFace::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
    IUnknown* face = nullptr;
    if (FAILED(QueryInterface(riid, reinterpret_cast<void**>(&face)))) {
        return E_NOINTERFACE;
    }
    face->Release();
    if ((mask & ~kSupported) != 0) {
        return E_FAIL;
    }
    m_enabled = (m_enabled & ~mask) | (mask & enabled);
    return S_OK;
}
