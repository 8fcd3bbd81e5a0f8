#include "persist.h"

#include "QuorvanLib.h"

HRESULT CPersistFace::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) {
        return E_POINTER;
    }
    *clsid = CLSID_Sign;
    return S_OK;
}
