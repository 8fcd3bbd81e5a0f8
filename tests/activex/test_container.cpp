/*
 * Implements the test container's single site object. One top-level window is created per
 * container, and the COM methods mostly append a call name to m_calls and return a fixed or
 * test-set result, which Take hands back in order. QueryInterface offers every site and frame
 * interface from the same object; the extended and windowless site interfaces are offered only for
 * the windowless kind. Reference counting only counts and never frees, since the container lives
 * on the test's stack. Ambient properties are answered through Invoke.
 */
#include "test_container.h"

#include <olectl.h>

namespace axtest {

namespace {

const wchar_t kContainerClass[] = L"QuorvanTestContainer";

// The window class is registered once per process, in a function-local static initialised on the
// first call. A failed registration is remembered, so later calls return null without trying
// again.
HWND MakeWindow() {
    static const bool registered = [] {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        // A system colour index plus one is how a class background names a system colour brush.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kContainerClass;
        return RegisterClassExW(&windowClass) != 0;
    }();
    if (!registered) return nullptr;
    // WS_CLIPCHILDREN keeps the container's painting off a child window the control may create.
    return CreateWindowExW(0, kContainerClass, L"test container", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 420,
                           240, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

CTestContainer::CTestContainer(Site kind) : m_kind(kind), m_window(MakeWindow()) {}

CTestContainer::~CTestContainer() {
    if (m_window != nullptr) DestroyWindow(m_window);
}

// Swapping with an empty vector hands over every call logged so far and leaves the log empty.
std::vector<std::string> CTestContainer::Take() {
    std::vector<std::string> calls;
    calls.swap(m_calls);
    return calls;
}

HRESULT CTestContainer::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // IUnknown maps to the same pointer as IOleClientSite, so every QueryInterface for IUnknown
    // returns one identity.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
        *object = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(riid, IID_IOleInPlaceSite)) {
        *object = static_cast<IOleInPlaceSite*>(static_cast<IOleInPlaceSiteWindowless*>(this));
    } else if (m_kind == Site::Windowless &&
               (IsEqualIID(riid, IID_IOleInPlaceSiteEx) || IsEqualIID(riid, IID_IOleInPlaceSiteWindowless))) {
        // Only these two requests are logged, so a test can see whether the control asked for
        // windowless activation. The plain kind answers them with E_NOINTERFACE.
        m_calls.push_back(IsEqualIID(riid, IID_IOleInPlaceSiteWindowless) ? "QI(IOleInPlaceSiteWindowless)"
                                                                           : "QI(IOleInPlaceSiteEx)");
        *object = static_cast<IOleInPlaceSiteWindowless*>(this);
    } else if (IsEqualIID(riid, IID_IOleInPlaceFrame) || IsEqualIID(riid, IID_IOleInPlaceUIWindow)) {
        *object = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(riid, IID_IOleControlSite)) {
        *object = static_cast<IOleControlSite*>(this);
    } else if (IsEqualIID(riid, IID_IDispatch)) {
        *object = static_cast<IDispatch*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // Each interface handed out carries a reference, so Refs() counts what the control still
    // holds.
    AddRef();
    return S_OK;
}

// No IOleContainer is offered; the out pointer is cleared before the error is returned.
HRESULT CTestContainer::GetContainer(IOleContainer** container) {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
}

HRESULT CTestContainer::GetWindow(HWND* window) {
    if (window == nullptr) return E_POINTER;
    *window = m_window;
    return S_OK;
}

HRESULT CTestContainer::CanInPlaceActivate() {
    return Log("CanInPlaceActivate", canInPlaceActivate);
}

// Gives this object as the frame, with a reference the control must release, and no document
// window. It copies the public pos and clip, so a test can change them before activation, and it
// gives no accelerator table.
HRESULT CTestContainer::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT posOut,
                                         LPRECT clipOut, LPOLEINPLACEFRAMEINFO info) {
    if (frame) {
        *frame = this;
        AddRef();
    }
    if (document) *document = nullptr;
    if (posOut) *posOut = pos;
    if (clipOut) *clipOut = clip;
    if (info) {
        info->fMDIApp = FALSE;
        info->hwndFrame = m_window;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
    }
    return S_OK;
}

HRESULT CTestContainer::OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) {
    // FALSE asks the control to redraw itself on activation; the flags are logged in decimal.
    if (noRedraw) *noRedraw = FALSE;
    return Log("OnInPlaceActivateEx(" + std::to_string(flags) + ")");
}

HRESULT CTestContainer::SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) {
    return Log(object != nullptr ? "SetActiveObject(control)" : "SetActiveObject(null)");
}

HRESULT CTestContainer::TranslateAccelerator(MSG* message, DWORD modifiers) {
    // Logs the message's wParam and the modifiers. S_FALSE tells the control that the container
    // did not handle the key.
    return Log("TranslateAccelerator(" + std::to_string(message ? message->wParam : 0) + "," +
                   std::to_string(modifiers) + ")",
               S_FALSE);
}

HRESULT CTestContainer::OnFocus(BOOL gained) {
    return Log(gained ? "OnFocus(1)" : "OnFocus(0)");
}

HRESULT CTestContainer::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CTestContainer::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    // Only the UserMode ambient is answered. Any other id, or a null result, gets
    // DISP_E_MEMBERNOTFOUND, which tells the control to use its default for that property.
    if (id != DISPID_AMBIENT_USERMODE || result == nullptr) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    V_VT(result) = VT_BOOL;
    V_BOOL(result) = userMode ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

}  // namespace axtest
