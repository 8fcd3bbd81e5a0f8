#include "view.h"

HRESULT CViewFace::GetViewStatus(DWORD* status) {
    if (status == nullptr) {
        return E_POINTER;
    }
    *status = kViewStatus;
    return S_OK;
}
