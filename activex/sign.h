// CSign, the ActiveX control Sign: its identity (reference count, aggregation, the interfaces
// QueryInterface answers, in order), its automation face ISign (dual: IDispatch through the
// registered type library, and the 21 methods in sign_methods.cpp), and its other faces, each a
// small class of its own.
#pragma once

#include <windows.h>

#include "QuorvanLib.h"
#include "class_info.h"
#include "events.h"
#include "inplace.h"
#include "ole_control.h"
#include "persist.h"
#include "safety.h"
#include "view.h"

class CSign final : public ISign {
public:
    // Creates a control and hands out its interface riid. With an outer unknown the control is
    // aggregated and riid must be IUnknown (the class factory checks it).
    static HRESULT Create(IUnknown* outer, REFIID riid, void** object);

    // IUnknown: the controlling unknown's.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

    // ISign, in dispatch identifier order.
    HRESULT STDMETHODCALLTYPE Base64Encode(VARIANT data, BSTR* result) override;
    HRESULT STDMETHODCALLTYPE Base64Decode(BSTR data, VARIANT* result) override;
    HRESULT STDMETHODCALLTYPE HashData(VARIANT data, LONG alg, BSTR* result) override;
    HRESULT STDMETHODCALLTYPE HashFile(BSTR fileName, LONG alg, BSTR* result) override;
    HRESULT STDMETHODCALLTYPE SignData(VARIANT data, LONG alg, BSTR* result) override;
    HRESULT STDMETHODCALLTYPE SignFile(BSTR fileName, LONG alg, BSTR* result) override;
    HRESULT STDMETHODCALLTYPE P7SignData(BSTR cn, VARIANT data, BSTR* result) override;
    HRESULT STDMETHODCALLTYPE GetCert(BSTR issuer, BSTR cn, BSTR* result) override;
    HRESULT STDMETHODCALLTYPE GetCertList(BSTR issuer, BSTR* result) override;
    HRESULT STDMETHODCALLTYPE GetCSPList(BSTR* result) override;
    HRESULT STDMETHODCALLTYPE ImportP12Cert(BSTR csp, BSTR container, BSTR cert, BSTR passwd, LONG* result) override;
    HRESULT STDMETHODCALLTYPE UpdateCert(BSTR csp, BSTR container, BSTR cert, LONG* result) override;
    HRESULT STDMETHODCALLTYPE DelCert(BSTR issuer, BSTR cn, LONG* result) override;
    HRESULT STDMETHODCALLTYPE GetLastErrorCode(LONG* code) override;
    HRESULT STDMETHODCALLTYPE GetLastErrorString(BSTR* message) override;
    HRESULT STDMETHODCALLTYPE DelContainer(BSTR csp, BSTR container, LONG* result) override;
    HRESULT STDMETHODCALLTYPE CreatePKCS10(BSTR county, BSTR province, BSTR locality, BSTR org, BSTR ou, BSTR email,
                                           BSTR name, BSTR csp, BSTR container, LONG keylen, BSTR* result) override;
    HRESULT STDMETHODCALLTYPE AcceptPKCS7(BSTR pkcs7, LONG* result) override;
    HRESULT STDMETHODCALLTYPE InstallPKCS7(BSTR pkcs7, LONG* result) override;
    HRESULT STDMETHODCALLTYPE Clear() override;
    HRESULT STDMETHODCALLTYPE StartUKeyMonitoring(VARIANT CallBack, LONG delay, BSTR dll) override;

    // The control's own window, the target of the key monitor's messages; it exists while the
    // control is in-place active.
    HWND ControlWindow() const { return m_inPlace.Window(); }

    // The faces, for one another: each concern keeps its own state.
    COleControlFace& OleObject() { return m_oleControl; }
    CInPlaceFace& InPlace() { return m_inPlace; }
    CViewFace& View() { return m_view; }
    CPersistFace& Persist() { return m_persist; }
    CEventsFace& Events() { return m_events; }

private:
    friend HRESULT SignQueryInterface(CSign& control, REFIID riid, void** object);
    friend ULONG SignAddRef(CSign& control);
    friend ULONG SignRelease(CSign& control);

    explicit CSign(IUnknown* outer);
    ~CSign();
    IUnknown* Controlling() { return m_outer != nullptr ? m_outer : &m_inner; }
    // The interface pointer for riid, or null when the control does not answer it.
    void* Find(REFIID riid);

    // The non-delegating unknown: the control's own identity, which an aggregating object holds.
    class CInner final : public IUnknown {
    public:
        explicit CInner(CSign& control) : m_control(control) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

    private:
        CSign& m_control;
    };

    // Apartment-threaded: the count is only touched on the control's thread.
    ULONG m_refs = 0;
    IUnknown* m_outer;
    CInner m_inner;

    CViewFace m_view;
    CInPlaceFace m_inPlace;
    COleControlFace m_oleControl;
    CPersistFace m_persist;
    CEventsFace m_events;
    CClassInfoFace m_classInfo;
    CSafetyFace m_safety;
};
