// The DLL's entry point, the class factory and the COM exports DllCanUnloadNow and
// DllGetClassObject (registration is in registration.cpp).
#include "module.h"

#include <objbase.h>

#include "QuorvanLib.h"
#include "quorvan_ids.h"
#include "sign.h"

CQuorvanModule QuorvanModule;

bool CQuorvanModule::Init(HINSTANCE instance) {
    m_instance = instance;
    // Fails (FALSE) only on systems where the critical section cannot be set up (memory).
    m_lockReady = InitializeCriticalSectionAndSpinCount(&m_lock, 0) != FALSE;
    return m_lockReady;
}

void CQuorvanModule::Term() {
    if (m_lockReady) {
        DeleteCriticalSection(&m_lock);
        m_lockReady = false;
    }
}

std::wstring CQuorvanModule::Path() const {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(m_instance, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) {
            return std::wstring();
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);  // cut: try a larger buffer
    }
}

const wchar_t* CQuorvanModule::AppId() {
    return QUORVAN_APPID_TEXT;
}

HRESULT CQuorvanModule::GetTypeInfo(REFGUID guid, ITypeInfo** info) {
    *info = nullptr;
    if (!m_lockReady) {
        return E_UNEXPECTED;
    }
    EnterCriticalSection(&m_lock);
    HRESULT hr = S_OK;
    if (m_signInfo == nullptr) {
        ITypeLib* library = nullptr;
        hr = LoadRegTypeLib(LIBID_QuorvanLib, 1, 0, LANG_NEUTRAL, &library);
        if (SUCCEEDED(hr)) {
            hr = library->GetTypeInfoOfGuid(IID_ISign, &m_signInfo);
            if (SUCCEEDED(hr)) {
                hr = library->GetTypeInfoOfGuid(CLSID_Sign, &m_classInfo);
                if (FAILED(hr)) {
                    m_signInfo->Release();
                    m_signInfo = nullptr;
                }
            }
            library->Release();
        }
    }
    if (SUCCEEDED(hr)) {
        *info = IsEqualGUID(guid, CLSID_Sign) ? m_classInfo : m_signInfo;
        (*info)->AddRef();
    }
    LeaveCriticalSection(&m_lock);
    return hr;
}

void CQuorvanModule::ReleaseTypeInfo() {
    if (!m_lockReady) {
        return;
    }
    EnterCriticalSection(&m_lock);
    for (ITypeInfo** info : {&m_signInfo, &m_classInfo}) {
        if (*info != nullptr) {
            (*info)->Release();
            *info = nullptr;
        }
    }
    LeaveCriticalSection(&m_lock);
}

namespace {

// The one class factory, alive as long as the module. Each reference a client holds is a lock
// on the module.
class CSignFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        QuorvanModule.Lock();
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        QuorvanModule.Unlock();
        return 1;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // An aggregating outer object may ask only for the inner unknown.
        if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) {
            return CLASS_E_NOAGGREGATION;
        }
        return CSign::Create(outer, riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            QuorvanModule.Lock();
        } else {
            QuorvanModule.Unlock();
        }
        return S_OK;
    }
};

CSignFactory SignFactory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        return QuorvanModule.Init(instance) ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH) {
        // Unloaded by FreeLibrary (not at process exit): the controls' window class would
        // otherwise outlive its window procedure.
        if (reserved == nullptr) {
            CSignWindow::UnregisterWindowClass();
        }
        QuorvanModule.Term();
    }
    return TRUE;
}

STDAPI DllCanUnloadNow() {
    if (QuorvanModule.GetLockCount() != 0) {
        return S_FALSE;
    }
    // COM unloads the DLL after this answer: the type information it keeps goes first.
    QuorvanModule.ReleaseTypeInfo();
    return S_OK;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_Sign)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return SignFactory.QueryInterface(riid, object);
}
