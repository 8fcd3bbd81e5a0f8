// Type information about the control: IProvideClassInfo2 (the coclass Sign from the registered
// type library; no default source identifier through GetGUID, containers find _ISignEvents as
// the coclass's default source) and ISupportErrorInfo (ISign only).
#pragma once

#include <ocidl.h>
#include <oaidl.h>

#include "face.h"

class CClassInfoFace final : public CFaceOf<IProvideClassInfo2, ISupportErrorInfo> {
public:
    using CFaceOf::CFaceOf;
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;
};
