// The COM module of npQuorvan: the lock count that DllCanUnloadNow reads, the module's handle
// and path, and the type information of the registered type library, loaded once.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

class CQuorvanModule {
public:
    // At process attach; false when the critical section cannot be set up.
    bool Init(HINSTANCE instance);
    void Term();

    // Live controls, class factory references and LockServer locks; interlocked, as objects of
    // several apartments may live at once.
    LONG Lock() { return InterlockedIncrement(&m_locks); }
    LONG Unlock() { return InterlockedDecrement(&m_locks); }
    LONG GetLockCount() const { return m_locks; }

    HINSTANCE Instance() const { return m_instance; }
    // Full path of the DLL; empty when it cannot be had (or memory ran out).
    std::wstring Path() const;
    // The AppID in braced registry form (the registry scripts' %APPID%).
    static const wchar_t* AppId();

    // The type information of guid (ISign or the coclass Sign) from the type library as
    // registered, QuorvanLib 1.0. Loaded once under the module's lock and kept until
    // ReleaseTypeInfo; while the library is not registered every call fails with its error.
    HRESULT GetTypeInfo(REFGUID guid, ITypeInfo** info);
    void ReleaseTypeInfo();

private:
    volatile LONG m_locks = 0;
    HINSTANCE m_instance = nullptr;
    CRITICAL_SECTION m_lock{};
    bool m_lockReady = false;
    ITypeInfo* m_signInfo = nullptr;
    ITypeInfo* m_classInfo = nullptr;
};

extern CQuorvanModule QuorvanModule;

// Runs body, a callable answering an HRESULT, so that no exception leaves a COM entry point:
// the only exception the control's own code can raise is std::bad_alloc.
template <class Body>
HRESULT NoThrow(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
