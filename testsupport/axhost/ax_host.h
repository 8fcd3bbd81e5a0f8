// The platform's ATL control host (atl.dll), as a page developer's container would use it: the
// window class "AtlAxWin" creates the control named by its window text (a ProgID), embeds it in
// place and owns it until the window goes. With an event sink that records what a control
// fires. Used by the ActiveX tests and by the demo program axhost.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <string>
#include <vector>

namespace axhost {

// Loads atl.dll and registers its window class "AtlAxWin" (AtlAxWinInit), once per process;
// false when atl.dll or the class is missing. OLE must be initialised on the thread.
bool InitAtlHost();

// A top-level window without caption, painted kFrameColour, holding an AtlAxWin window that
// embeds the control named progId, margin pixels inside the frame.
class CHostFrame {
public:
    static constexpr COLORREF kFrameColour = RGB(0, 128, 128);

    CHostFrame() = default;
    ~CHostFrame() { Destroy(); }
    CHostFrame(const CHostFrame&) = delete;
    CHostFrame& operator=(const CHostFrame&) = delete;

    // False when a window cannot be made (the control may still be missing: see Control).
    bool Create(const wchar_t* progId, int x, int y, int width, int height, int margin = 10);
    HWND Frame() const { return m_frame; }
    HWND Host() const { return m_host; }
    // The control's own window, the host's child; null when there is none.
    HWND ControlWindow() const;
    // The hosted control's interface iid (AtlAxGetControl); E_FAIL when nothing is hosted.
    HRESULT Control(REFIID iid, void** object) const;
    // Resizes the host window, as a page resizing the object would.
    void ResizeHost(int width, int height);
    // Destroys the frame and the host with it, which deactivates and releases the control.
    void Destroy();

private:
    HWND m_frame = nullptr;
    HWND m_host = nullptr;
};

// Dispatches the thread's messages until done() answers true or timeoutMs have passed; gives
// done()'s last answer.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// A sink for a control's event dispinterface (given by its identifier) that writes each
// CallBack(PullOut) (DISPID 1) as "name(PullOut)" into a log shared with other sinks. A call
// it cannot read is logged as "name(?)". Created with one reference, freed by its last Release.
class CEventSink final : public IDispatch {
public:
    CEventSink(REFIID events, std::string name, std::vector<std::string>* log)
        : m_events(events), m_name(std::move(name)), m_log(log) {}

    // Run during each call after it is logged: to disconnect sinks, connect others, drop the
    // control. And what Invoke answers.
    std::function<void()> onCall;
    HRESULT answer = S_OK;
    DWORD cookie = 0;  // for the test's own bookkeeping

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override;

private:
    ~CEventSink() = default;

    volatile LONG m_refs = 1;
    IID m_events;
    std::string m_name;
    std::vector<std::string>* m_log;
};

// The control's default source interface as containers find it: from the coclass's type
// information (IProvideClassInfo), the implemented interface marked default and source.
HRESULT DefaultSourceInterface(IUnknown* control, IID* events);

// Connects sink to the control's connection point for events; its cookie is kept in the sink.
HRESULT Connect(IUnknown* control, REFIID events, CEventSink* sink);
HRESULT Disconnect(IUnknown* control, REFIID events, CEventSink* sink);

}  // namespace axhost
