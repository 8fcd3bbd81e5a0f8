// A face of the control: a small class that implements some of the control's interfaces and
// answers IUnknown for the control as a whole (its controlling unknown: the outer object's when
// the control is aggregated), so that every interface of the control has one identity.
#pragma once

#include <windows.h>
#include <unknwn.h>

class CSign;

// The control's controlling unknown.
HRESULT SignQueryInterface(CSign& control, REFIID riid, void** object);
ULONG SignAddRef(CSign& control);
ULONG SignRelease(CSign& control);

// Derive a face from CFaceOf<the interfaces it implements>; its IUnknown methods override those
// of every listed interface.
template <class... Interfaces>
class CFaceOf : public Interfaces... {
public:
    explicit CFaceOf(CSign& control) : m_control(control) {}
    CFaceOf(const CFaceOf&) = delete;
    CFaceOf& operator=(const CFaceOf&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return SignQueryInterface(m_control, riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return SignAddRef(m_control); }
    ULONG STDMETHODCALLTYPE Release() override { return SignRelease(m_control); }

protected:
    ~CFaceOf() = default;
    CSign& m_control;
};
