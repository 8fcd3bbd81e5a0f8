// IObjectSafety of the control: safe for scripting and for initialisation from untrusted data
// on every interface it answers.
#pragma once

#include <objsafe.h>

#include "face.h"

class CSafetyFace final : public CFaceOf<IObjectSafety> {
public:
    // INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA
    static constexpr DWORD kSupported = 3;

    using CFaceOf::CFaceOf;
    HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override;
    HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override;

private:
    DWORD m_enabled = 0;  // one value for all interfaces
};
