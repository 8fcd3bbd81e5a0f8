// The control as an OLE object: IOleObject (client site, verbs, extent, advise sinks, misc
// status), IOleControl, IQuickActivate and ISpecifyPropertyPages (no pages).
#pragma once

#include <ocidl.h>
#include <oleidl.h>

#include "face.h"

class COleControlFace final : public CFaceOf<IOleObject, IOleControl, IQuickActivate, ISpecifyPropertyPages> {
public:
    // OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
    // OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST; also written to the registry.
    static constexpr DWORD kMiscStatus = 0x20191;
    // The extent of a control that nobody has sized: two inches square, in HIMETRIC (0.01 mm).
    static constexpr LONG kDefaultExtent = 2 * 2540;

    using CFaceOf::CFaceOf;
    ~COleControlFace();

    IOleClientSite* ClientSite() const { return m_site; }
    // The extent (HIMETRIC), the control's two persisted properties _cx and _cy.
    SIZEL Extent() const { return m_extent; }
    // A loaded extent: taken as it is, the control is then as saved.
    void LoadExtent(const SIZEL& extent) { m_extent = extent; }
    // Whether the client site gives ambient properties (IDispatch), and its UserMode: true
    // (user mode) when it cannot say.
    bool HasAmbientProperties() const;
    bool AmbientUserMode() const;

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* activeSite, LONG, HWND, LPCRECT) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override;
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* type) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advises) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
    // IOleControl: no mnemonics; ambient changes need nothing; events are not held back.
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override;
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL) override { return S_OK; }
    // IQuickActivate
    HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* container, QACONTROL* control) override;
    HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL size) override;
    HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL size) override;
    // ISpecifyPropertyPages: the control has none.
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

private:
    // A new extent: the control needs saving and is drawn anew (OLEMISC_RECOMPOSEONRESIZE).
    void ChangeExtent(const SIZEL& extent);
    HRESULT AdviseHolder(IOleAdviseHolder** holder);

    IOleClientSite* m_site = nullptr;
    IOleAdviseHolder* m_adviseHolder = nullptr;  // made on the first Advise
    SIZEL m_extent = {kDefaultExtent, kDefaultExtent};
};
