// The control's event source: IConnectionPointContainer for _ISignEvents. Connection points are
// not built yet: FindConnectionPoint finds none and EnumConnectionPoints answers E_NOTIMPL.
#pragma once

#include <ocidl.h>

#include "face.h"

class CEventsFace final : public CFaceOf<IConnectionPointContainer> {
public:
    using CFaceOf::CFaceOf;
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;
};
