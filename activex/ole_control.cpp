#include "ole_control.h"

#include "QuorvanLib.h"

HRESULT COleControlFace::GetUserClassID(CLSID* clsid) {
    if (clsid == nullptr) {
        return E_POINTER;
    }
    *clsid = CLSID_Sign;
    return S_OK;
}

HRESULT COleControlFace::GetMiscStatus(DWORD, DWORD* status) {
    if (status == nullptr) {
        return E_POINTER;
    }
    *status = kMiscStatus;
    return S_OK;
}

HRESULT COleControlFace::GetPages(CAUUID* pages) {
    if (pages == nullptr) {
        return E_POINTER;
    }
    pages->cElems = 0;
    pages->pElems = nullptr;
    return S_OK;
}
