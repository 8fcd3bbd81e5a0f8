/*
 * Hosts an ActiveX control in a window for tests: atl.dll is loaded at run time, and its AtlAxWin
 * class creates the control named by a ProgID inside a caption-less top-level frame.
 * CHostFrame::Create registers both window classes through InitAtlHost first, and Control reaches
 * the hosted object through AtlAxGetControl. PumpUntil runs the thread's message loop while a test
 * waits for an outcome. CEventSink logs the events a control fires once Connect has advised it on
 * the connection point for the interface DefaultSourceInterface reads from the control's type
 * information.
 */
#include "ax_host.h"

#include <ocidl.h>

namespace axhost {

namespace {

typedef BOOL(WINAPI* AtlAxWinInitFn)();
typedef HRESULT(WINAPI* AtlAxGetControlFn)(HWND, IUnknown**);

// Loaded once on first use and kept for the process; if atl.dll is missing, every call returns
// null without trying again.
HMODULE AtlModule() {
    static HMODULE atl = LoadLibraryW(L"atl.dll");
    return atl;
}

const wchar_t kFrameClass[] = L"QuorvanAxHostFrame";

}  // namespace

bool InitAtlHost() {
    // The lambda runs once per process; a failure is cached too, so later calls return false at
    // once.
    static const bool ready = [] {
        HMODULE atl = AtlModule();
        auto init = reinterpret_cast<AtlAxWinInitFn>(
            reinterpret_cast<void*>(atl != nullptr ? GetProcAddress(atl, "AtlAxWinInit") : nullptr));
        if (init == nullptr || !init()) {
            return false;
        }
        WNDCLASSEXW frameClass = {};
        frameClass.cbSize = sizeof(frameClass);
        frameClass.lpfnWndProc = DefWindowProcW;
        frameClass.hInstance = GetModuleHandleW(nullptr);
        frameClass.hbrBackground = CreateSolidBrush(CHostFrame::kFrameColour);
        frameClass.lpszClassName = kFrameClass;
        WNDCLASSEXW known = {};
        known.cbSize = sizeof(known);
        // Both must hold: the frame class registered, and AtlAxWin present after AtlAxWinInit.
        return RegisterClassExW(&frameClass) != 0 &&
               GetClassInfoExW(GetModuleHandleW(nullptr), L"AtlAxWin", &known) != FALSE;
    }();
    return ready;
}

bool CHostFrame::Create(const wchar_t* progId, int x, int y, int width, int height, int margin) {
    if (!InitAtlHost()) {
        return false;
    }
    // Topmost, so that screenshots of it are not covered by the windows of other programs.
    m_frame = CreateWindowExW(WS_EX_TOPMOST, kFrameClass, L"", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    if (m_frame == nullptr) {
        return false;
    }
    // The host creates and activates the control while it is created itself (WM_CREATE).
    m_host = CreateWindowExW(0, L"AtlAxWin", progId, WS_CHILD | WS_VISIBLE, margin, margin, width - 2 * margin,
                             height - 2 * margin, m_frame, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The frame stays when the host fails, so the caller gets false but Destroy still removes the
    // frame.
    UpdateWindow(m_frame);
    return m_host != nullptr;
}

HWND CHostFrame::ControlWindow() const {
    // The host's first child is the control's window; null when the host has no child.
    return m_host != nullptr ? GetWindow(m_host, GW_CHILD) : nullptr;
}

HRESULT CHostFrame::Control(REFIID iid, void** object) const {
    *object = nullptr;
    // The export is looked up on each call; a missing atl.dll or export gives E_FAIL, as an empty
    // host does.
    auto get = reinterpret_cast<AtlAxGetControlFn>(
        reinterpret_cast<void*>(AtlModule() != nullptr ? GetProcAddress(AtlModule(), "AtlAxGetControl") : nullptr));
    IUnknown* control = nullptr;
    if (m_host == nullptr || get == nullptr || FAILED(get(m_host, &control)) || control == nullptr) {
        return E_FAIL;
    }
    // AtlAxGetControl hands over a reference, released here once the requested interface holds its
    // own.
    const HRESULT hr = control->QueryInterface(iid, object);
    control->Release();
    return hr;
}

void CHostFrame::ResizeHost(int width, int height) {
    // SWP_NOMOVE keeps the host at its margin offset; only its size changes.
    SetWindowPos(m_host, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CHostFrame::Destroy() {
    if (m_frame != nullptr) {
        // Destroying the frame destroys its child host window too, so both handles are cleared.
        DestroyWindow(m_frame);
        m_frame = nullptr;
        m_host = nullptr;
    }
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) {
            return true;
        }
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps around.
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs) {
            // At the deadline done() is asked once more, so an outcome reached through the last
            // messages still counts.
            return done();
        }
        const DWORD wait = timeoutMs - spent;
        // Waits until a message arrives or at most 50 ms, so done() is polled even when no message
        // comes; with timeoutMs 120 and 100 spent, it waits 20.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, wait < 50 ? wait : 50, QS_ALLINPUT);
    }
}

HRESULT CEventSink::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // Answering m_events as well lets a source that asks for its event interface get this sink.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, m_events)) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CEventSink::Release() {
    // The sink deletes itself at zero, which is why its destructor is private and it must live on
    // the heap.
    const ULONG refs = InterlockedDecrement(&m_refs);
    if (refs == 0) {
        delete this;
    }
    return refs;
}

HRESULT CEventSink::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT CEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    AddRef();  // onCall may drop the test's reference
    std::string value = "?";
    if (id == 1 && params != nullptr && params->cArgs == 1 && params->cNamedArgs == 0 &&
        V_VT(&params->rgvarg[0]) == VT_I4) {
        value = std::to_string(V_I4(&params->rgvarg[0]));
    }
    m_log->push_back(m_name + "(" + value + ")");
    if (onCall) {
        onCall();
    }
    // answer is copied before Release, because that Release may delete the sink.
    const HRESULT hr = answer;
    Release();
    return hr;
}

HRESULT DefaultSourceInterface(IUnknown* control, IID* events) {
    IProvideClassInfo* provider = nullptr;
    HRESULT hr = control->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider));
    if (FAILED(hr)) {
        return hr;
    }
    ITypeInfo* coclass = nullptr;
    hr = provider->GetClassInfo(&coclass);
    provider->Release();
    if (FAILED(hr)) {
        return hr;
    }
    TYPEATTR* attributes = nullptr;
    hr = coclass->GetTypeAttr(&attributes);
    // When GetTypeAttr fails, count is 0, the loop is skipped and that failure is returned.
    const UINT count = SUCCEEDED(hr) ? attributes->cImplTypes : 0;
    if (SUCCEEDED(hr)) {
        coclass->ReleaseTypeAttr(attributes);
        // E_FAIL marks not found yet: the loop runs while hr is E_FAIL and stops at the first
        // match, and a coclass without one returns E_FAIL.
        hr = E_FAIL;
    }
    for (UINT i = 0; i < count && hr == E_FAIL; ++i) {
        INT flags = 0;
        HREFTYPE reference = 0;
        ITypeInfo* implemented = nullptr;
        // An interface is taken only when both flags are set; an entry whose lookup fails at any
        // step is skipped.
        if (FAILED(coclass->GetImplTypeFlags(i, &flags)) ||
            (flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE) ||
            FAILED(coclass->GetRefTypeOfImplType(i, &reference)) ||
            FAILED(coclass->GetRefTypeInfo(reference, &implemented))) {
            continue;
        }
        TYPEATTR* source = nullptr;
        if (SUCCEEDED(implemented->GetTypeAttr(&source))) {
            *events = source->guid;
            implemented->ReleaseTypeAttr(source);
            hr = S_OK;
        }
        implemented->Release();
    }
    coclass->Release();
    return hr;
}

namespace {

// The control's connection point for events, or its error.
HRESULT FindPoint(IUnknown* control, REFIID events, IConnectionPoint** point) {
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (SUCCEEDED(hr)) {
        hr = container->FindConnectionPoint(events, point);
        container->Release();
    }
    return hr;
}

}  // namespace

HRESULT Connect(IUnknown* control, REFIID events, CEventSink* sink) {
    IConnectionPoint* point = nullptr;
    HRESULT hr = FindPoint(control, events, &point);
    if (SUCCEEDED(hr)) {
        // Advise writes the connection's cookie into the sink, where Disconnect finds it.
        hr = point->Advise(static_cast<IDispatch*>(sink), &sink->cookie);
        point->Release();
    }
    return hr;
}

HRESULT Disconnect(IUnknown* control, REFIID events, CEventSink* sink) {
    IConnectionPoint* point = nullptr;
    HRESULT hr = FindPoint(control, events, &point);
    if (SUCCEEDED(hr)) {
        // Uses the cookie from Connect; the connection point is looked up again on each call.
        hr = point->Unadvise(sink->cookie);
        point->Release();
    }
    return hr;
}

}  // namespace axhost
