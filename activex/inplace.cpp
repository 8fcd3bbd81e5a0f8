#include "inplace.h"

#include "sign.h"

HRESULT CInPlaceFace::GetWindow(HWND* window) {
    if (window == nullptr) {
        return E_POINTER;
    }
    *window = m_control.ControlWindow();
    return *window != nullptr ? S_OK : E_FAIL;
}
