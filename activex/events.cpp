#include "events.h"

#include <olectl.h>

HRESULT CEventsFace::FindConnectionPoint(REFIID, IConnectionPoint** point) {
    if (point == nullptr) {
        return E_POINTER;
    }
    *point = nullptr;
    return CONNECT_E_NOCONNECTION;
}
